#include "fuzzpage.h"

#include <cmath>
#include <cstdio>

#include <v8.h>
#include <QVariantList>
#include <QVariantMap>

#include "pagescript.h"
#include "sharedstate/deploymentvalues.h"

namespace orrisfuzz {

orriscef::PageContext& page() {
    // Lives until exit: V8 cannot be set up twice in one process.
    static orriscef::PageContext* context = [] {
        // Interpreter only. Code that V8 compiles for each input's new script sits at new
        // addresses, so every allocation made below it has a stack ASan has not seen, and ASan
        // keeps each new stack for good: the fuzzer grew by gigabytes within minutes. The builtins
        // the interpreter runs on have fixed addresses. The library sees the same script API either
        // way.
        static const char kFlags[] = "--jitless --max-old-space-size=256";
        v8::V8::SetFlagsFromString(kFlags, sizeof kFlags - 1);
        auto* made = new orriscef::PageContext;
        made->setConsole([](const std::string&) {});
        const std::string names =
            "globalThis.SYNC = " + jsStringLiteral(orriscore::syncRegionValue().toStdString()) +
            "; globalThis.KEYPAIR = " +
            jsStringLiteral(orriscore::keyPairRegionName().toStdString()) + ";";
        check(made->run(names).ok, "binding the entry names");
        return made;
    }();
    return *context;
}

std::string pageScript(const uint8_t* data, size_t size, const std::string& body) {
    return "(function () {\nconst v = [];\nfor (let k = 0; k < " + std::to_string(kSlots) +
           "; ++k) v.push({});\n" + valueBuildingScript(data, size) + body + "\n})();";
}

int countEntries(const QVariant& value) {
    if (value.userType() != QMetaType::QVariantMap) {
        return 0;
    }
    const QVariantMap map = value.toMap();
    int n = map.size();
    for (const QVariant& v : map) {
        n += countEntries(v);
    }
    return n;
}

bool sameVariant(const QVariant& a, const QVariant& b) {
    if (a.userType() != b.userType()) {
        return false;
    }
    switch (a.userType()) {
        case QMetaType::QVariantMap: {
            const QVariantMap x = a.toMap();
            const QVariantMap y = b.toMap();
            if (x.size() != y.size()) {
                return false;
            }
            for (auto i = x.constBegin(), j = y.constBegin(); i != x.constEnd(); ++i, ++j) {
                if (i.key() != j.key() || !sameVariant(i.value(), j.value())) {
                    return false;
                }
            }
            return true;
        }
        case QMetaType::Double: {
            const double x = a.toDouble();
            const double y = b.toDouble();
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        default:
            return a == b;
    }
}

namespace {

std::string describe(const QVariant& value) {
    if (value.userType() == QMetaType::QVariantMap) {
        std::string out = "map{";
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            out += jsStringLiteral(it.key().toStdString()) + " ";
        }
        return out + "}";
    }
    return std::string(value.typeName() ? value.typeName() : "invalid") + "(" +
           value.toString().toStdString() + ")";
}

}  // namespace

std::string firstDifference(const QVariant& a, const QVariant& b) {
    if (a.userType() == QMetaType::QVariantMap && b.userType() == QMetaType::QVariantMap) {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        if (x.keys() == y.keys()) {
            for (auto i = x.constBegin(), j = y.constBegin(); i != x.constEnd(); ++i, ++j) {
                if (!sameVariant(i.value(), j.value())) {
                    return jsStringLiteral(i.key().toStdString()) + " / " +
                           firstDifference(i.value(), j.value());
                }
            }
        }
    }
    return describe(a) + " <> " + describe(b);
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        __builtin_trap();
    }
}

}  // namespace orrisfuzz
