#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "bridge/valueconversion.h"
#include "orriscef/refcounted.h"
#include "support/cefunits.h"
#include "support/pagefixture.h"

namespace {

using orristest::cefStringOf;
using orristest::unitsOf;

// Describes a script value as text: kind and JSON form, objects by their keys in property order.
const char* const kDescribe = R"JS(
(function describe(v) {
  if (v === undefined) return 'undefined';
  if (v === null) return 'null';
  if (typeof v === 'object')
    return '{' + Object.keys(v).map(k => JSON.stringify(k) + ':' + describe(v[k])).join(',') + '}';
  return typeof v + ':' + JSON.stringify(v);
})
)JS";

class ValueConversion : public ::testing::Test {
protected:
    QString describe(const CefRefPtr<CefV8Value>& value) {
        if (!m_describe) {
            m_describe = page.eval(QString::fromUtf8(kDescribe));
        }
        const CefRefPtr<CefV8Value> text = m_describe->ExecuteFunction(nullptr, {value});
        return text && text->IsString() ? QString::fromStdString(text->GetStringValue().ToString())
                                        : QStringLiteral("<no answer>");
    }

    QVariant fromScript(const char* expression) {
        return v8ValueToVariant(page.eval(QString::fromUtf8(expression)));
    }

    PageFixture page;
    CefRefPtr<CefV8Value> m_describe;
};

QVariantMap mapOf(std::initializer_list<std::pair<QString, QVariant>> entries) {
    QVariantMap map;
    for (const auto& e : entries) map.insert(e.first, e.second);
    return map;
}

// A map nested `levels` deep: each level holds its child under "c", the innermost holds "leaf".
QVariantMap nestedMap(int levels) {
    QVariantMap map{{QStringLiteral("leaf"), 1}};
    for (int i = 1; i < levels; ++i) map = QVariantMap{{QStringLiteral("c"), map}};
    return map;
}

// How many maps are nested through "c", and what lies below the last one.
int mapLevels(QVariant v, QVariant* below = nullptr) {
    int levels = 0;
    while (v.type() == QVariant::Map) {
        ++levels;
        const QVariantMap m = v.toMap();
        if (!m.contains(QStringLiteral("c"))) {
            if (below) *below = QStringLiteral("end");
            return levels;
        }
        v = m.value(QStringLiteral("c"));
    }
    if (below) *below = v;
    return levels;
}

TEST_F(ValueConversion, VariantsBecomeTheScriptValuesOfTheirKind) {
    struct Case {
        const char* name;
        QVariant value;
        const char* expected;
    };
    const Case cases[] = {
        {"string", QStringLiteral("abc"), "string:\"abc\""},
        {"utf8 text", QString::fromUtf8("\xc3\xa9\xe2\x82\xac"), "string:\"\xc3\xa9\xe2\x82\xac\""},
        {"byte array as utf8", QByteArray("x\xc3\xa9"), "string:\"x\xc3\xa9\""},
        // Decoded as UTF-8, not widened byte by byte.
        {"byte array with a lone continuation byte", QByteArray("a\x80"),
         "string:\"a\xef\xbf\xbd\""},
        {"empty string", QString(QLatin1String("")), "string:\"\""},
        {"empty byte array", QByteArray(), "string:\"\""},
        {"text cut at zero", QString::fromUtf8("ab\0cd", 5), "string:\"ab\""},
        {"text starting with zero", QByteArray("\0cd", 3), "string:\"\""},
        {"int", QVariant(-7), "number:-7"},
        {"uint", QVariant(3000000000u), "number:3000000000"},
        {"bool", QVariant(true), "boolean:true"},
        {"double", QVariant(1.5), "number:1.5"},
        {"invalid", QVariant(), "undefined"},
        {"longlong", QVariant(qlonglong(5)), "undefined"},
        {"ulonglong", QVariant(qulonglong(5)), "undefined"},
        {"char", QVariant(QChar(u'x')), "undefined"},
        {"list", QVariantList{1, 2}, "undefined"},
        {"string list", QStringList{QStringLiteral("a")}, "undefined"},
        {"date", QDateTime::currentDateTime(), "undefined"},
        {"empty map", QVariantMap(), "{}"},
        {"map keeps undefined members",
         mapOf({{QStringLiteral("n"), qlonglong(1)}, {QStringLiteral("v"), QVariantList{}}}),
         "{\"n\":undefined,\"v\":undefined}"},
        {"keys keep zero characters, values are cut",
         mapOf({{QString::fromUtf8("k\0ey", 4), QString::fromUtf8("v\0al", 4)}, {QString(), 1}}),
         "{\"\":number:1,\"k\\u0000ey\":string:\"v\"}"},
        {"nested map", mapOf({{QStringLiteral("data"), mapOf({{QStringLiteral("x"), 2}})}}),
         "{\"data\":{\"x\":number:2}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(variantToV8Value(c.value)), QString::fromUtf8(c.expected));
    }
}

TEST_F(ValueConversion, PropertiesAreCreatedInAscendingKeyOrder) {
    QVariantMap map;
    // Inserted out of order; code-unit order puts upper case first and non-ASCII last.
    for (const char* key : {"zeta", "\xc3\xa9t\xc3\xa9", "alpha", "Mid", "result", "data"}) {
        map.insert(QString::fromUtf8(key), 0);
    }
    const CefRefPtr<CefV8Value> object = variantToV8Value(map);
    const CefRefPtr<CefV8Value> keys = page.eval(QStringLiteral("(o) => Object.keys(o).join(',')"))
                                           ->ExecuteFunction(nullptr, {object});
    ASSERT_TRUE(keys && keys->IsString());
    EXPECT_EQ(keys->GetStringValue().ToString(), "Mid,alpha,data,result,zeta,\xc3\xa9t\xc3\xa9");
}

TEST_F(ValueConversion, ScriptValuesBecomeVariantsByPredicateOrder) {
    struct Case {
        const char* name;
        const char* expression;
        int type;
        QVariant expected;
    };
    const Case cases[] = {
        {"small integer is Int", "5", QVariant::Int, 5},
        {"negative integer is Int", "-1", QVariant::Int, -1},
        {"unsigned beyond int is Double, not UInt", "3000000000", QVariant::Double, 3e9},
        {"fraction is Double", "1.5", QVariant::Double, 1.5},
        {"negative zero is Double", "-0", QVariant::Double, 0.0},
        {"string", "'abc'", QVariant::String, QStringLiteral("abc")},
        {"empty string is a string", "''", QVariant::String, QStringLiteral("")},
        {"string cut at zero", "'ab\\0cd'", QVariant::String, QStringLiteral("ab")},
        {"utf16 text", "'\\u00e9\\u20ac\\ud83d\\ude00'", QVariant::String,
         QString::fromUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")},
        {"true", "true", QVariant::Bool, true},
        {"false", "false", QVariant::Bool, false},
        {"null", "null", QVariant::Invalid, QVariant()},
        {"undefined", "undefined", QVariant::Invalid, QVariant()},
        {"symbol", "Symbol('s')", QVariant::Invalid, QVariant()},
        {"bigint", "10n", QVariant::Invalid, QVariant()},
        {"empty object", "({})", QVariant::Map, QVariantMap()},
        {"function without properties", "(function f(a) {})", QVariant::Map, QVariantMap()},
        {"function with a property", "Object.assign(function () {}, {p: 1})", QVariant::Map,
         mapOf({{QStringLiteral("p"), 1}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariant v = fromScript(c.expression);
        EXPECT_EQ(static_cast<int>(v.type()), c.type);
        EXPECT_EQ(v, c.expected);
    }
}

// Text is copied as it stands where a UTF-8 round trip would not change it; every other text must
// still come out exactly as its UTF-8 form gives it (cut at a zero, surrogates replaced, a leading
// byte order mark dropped), in both directions and for property names.
TEST_F(ValueConversion, TextComesOutAsItsUtf8FormGivesIt) {
    const std::u16string texts[] = {
        u"plain ascii ~\x7f",
        u"\x01 control",
        u"\u00f6\u0080\u07ff\u0800",
        u"last before surrogates \ud7ff",
        u"\ue000 after surrogates",
        std::u16string(1, u'\ufeff') + u"leading byte order mark",
        u"middle \ufeff mark",
        u"\ufffe leading non-character",
        u"\uffff",
        u"pair \U0001F600",
        std::u16string(1, char16_t(0xD800)) + u" lone high",
        u"lone low " + std::u16string(1, char16_t(0xDC00)),
        std::u16string(u"a\0b", 3),
        std::u16string(u"\0", 1),
        u"",
    };
    for (const std::u16string& units : texts) {
        const QString text = QString::fromUtf16(units.data(), static_cast<int>(units.size()));
        SCOPED_TRACE(text.toUtf8().toHex().toStdString());
        const CefString script = cefStringOf(units);
        const std::string viaUtf8 = script.ToString();
        // Inbound: the script string's UTF-8 up to the first zero byte.
        const QString expectedIn = QString::fromUtf8(viaUtf8.c_str(), -1);
        EXPECT_EQ(v8ValueToVariant(CefV8Value::CreateString(script)).toString(), expectedIn);
        EXPECT_EQ(scriptTextToQString(script), expectedIn);
        // Outbound values: the variant's UTF-8 up to the first zero byte, as text and as bytes.
        const QByteArray utf8 = text.toUtf8();
        const std::u16string expectedOut = unitsOf(CefString(std::string(utf8.constData())));
        for (const QVariant& value : {QVariant(text), QVariant(utf8)}) {
            const CefRefPtr<CefV8Value> made = variantToV8Value(value);
            ASSERT_TRUE(made && made->IsString());
            EXPECT_EQ(unitsOf(made->GetStringValue()), expectedOut);
        }
        // Property names: all of the key's UTF-8 bytes.
        const CefString expectedName(
            std::string(utf8.constData(), static_cast<size_t>(utf8.size())));
        std::vector<CefString> names;
        ASSERT_TRUE(variantToV8Value(QVariantMap{{text, 1}})->GetKeys(names));
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(unitsOf(names[0]), unitsOf(expectedName));
    }
}

TEST_F(ValueConversion, ObjectsBecomeMapsOrderedByName) {
    const QVariantMap map =
        fromScript("({z: 1, b: 'two', a: {n: null, u: undefined, t: true}, 'k\\0ey': 2.5})")
            .toMap();
    EXPECT_EQ(map.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b"),
                                       QStringLiteral("k"), QStringLiteral("z")}));
    EXPECT_EQ(map.value(QStringLiteral("b")), QVariant(QStringLiteral("two")));
    EXPECT_EQ(map.value(QStringLiteral("k")), QVariant(2.5));
    const QVariantMap inner = map.value(QStringLiteral("a")).toMap();
    // null and undefined stay present, as invalid variants whose text is empty.
    ASSERT_TRUE(inner.contains(QStringLiteral("n")));
    ASSERT_TRUE(inner.contains(QStringLiteral("u")));
    EXPECT_FALSE(inner.value(QStringLiteral("n")).isValid());
    EXPECT_FALSE(inner.value(QStringLiteral("u")).isValid());
    EXPECT_TRUE(inner.value(QStringLiteral("n")).toString().isEmpty());
    EXPECT_EQ(inner.value(QStringLiteral("t")), QVariant(true));
}

// The call path converts the parameter object and the result map without a variant around them;
// what comes out is what the variant forms give, bounds and non-objects included.
TEST_F(ValueConversion, MapFormsGiveWhatTheVariantFormsGive) {
    const char* inbound[] = {
        "({kwtid: 'k', signData: 'd', n: 5, f: 1.5, b: false, u: undefined, o: {x: [1]}})",
        "(() => { const o = {a: 1}; o.self = o; return o; })()",
        "(() => { const o = {}; for (let i = 0; i < 3000; i++) o['p' + i] = {v: i}; return o; })()",
        "[1, 'two']",
        "(function f() {})",
        "'text'",
        "7",
        "2.5",
        "true",
        "null",
    };
    for (const char* expression : inbound) {
        SCOPED_TRACE(expression);
        const CefRefPtr<CefV8Value> value = page.eval(QString::fromUtf8(expression));
        EXPECT_EQ(v8ValueToVariantMap(value), v8ValueToVariant(value).toMap());
    }
    const QVariantMap outbound[] = {
        {},
        mapOf({{QStringLiteral("result"), QStringLiteral("ok")},
               {QStringLiteral("data"), QByteArray("token")}}),
        mapOf({{QStringLiteral("list"), QVariantList{1}}, {QStringLiteral("n"), nestedMap(70)}}),
    };
    for (const QVariantMap& map : outbound) {
        EXPECT_EQ(describe(variantMapToV8Value(map)), describe(variantToV8Value(QVariant(map))));
    }
}

TEST_F(ValueConversion, NamesEqualAfterTheCutKeepTheLaterValue) {
    const QVariantMap map = fromScript("({'a\\0x': 1, 'a\\0y': 2})").toMap();
    EXPECT_EQ(map, mapOf({{QStringLiteral("a"), 2}}));
}

TEST_F(ValueConversion, ArraysBecomeMapsOverTheirIndices) {
    const QVariantMap map = fromScript("[10, 'x', [true]]").toMap();
    EXPECT_EQ(map, mapOf({{QStringLiteral("0"), 10},
                          {QStringLiteral("1"), QStringLiteral("x")},
                          {QStringLiteral("2"), mapOf({{QStringLiteral("0"), true}})}}));
}

TEST_F(ValueConversion, NestingRoundTripsUpToTheDepthBound) {
    for (int levels : {2, 10, kMaxConversionDepth}) {
        SCOPED_TRACE(levels);
        const QVariantMap original = nestedMap(levels);
        EXPECT_EQ(v8ValueToVariant(variantToV8Value(original)).toMap(), original);
    }
}

TEST_F(ValueConversion, MapsBeyondTheDepthBoundBecomeUndefined) {
    const CefRefPtr<CefV8Value> object = variantToV8Value(nestedMap(kMaxConversionDepth + 5));
    const CefRefPtr<CefV8Value> depth =
        page.eval(
                QStringLiteral("(o) => { let n = 0; let last;"
                               "  while (typeof o === 'object') { n++; last = 'c' in o; o = o.c; }"
                               "  return n + ',' + last + ',' + typeof o; }"))
            ->ExecuteFunction(nullptr, {object});
    ASSERT_TRUE(depth && depth->IsString());
    // The last object still has its "c" property, whose value is undefined.
    EXPECT_EQ(depth->GetStringValue().ToString(),
              std::to_string(kMaxConversionDepth) + ",true,undefined");
}

TEST_F(ValueConversion, ScriptNestingBeyondTheDepthBoundIsCutOff) {
    for (int wraps : {kMaxConversionDepth - 1, kMaxConversionDepth, 100000}) {
        SCOPED_TRACE(wraps);
        const QVariant v = v8ValueToVariant(page.eval(
            QStringLiteral("(() => { let o = {leaf: 1}; for (let i = 0; i < %1; i++) o = {c: o};"
                           " return o; })()")
                .arg(wraps)));
        QVariant below;
        const int levels = mapLevels(v, &below);
        if (wraps + 1 <= kMaxConversionDepth) {
            EXPECT_EQ(levels, wraps + 1);
            EXPECT_EQ(below, QVariant(QStringLiteral("end")));
        } else {
            EXPECT_EQ(levels, kMaxConversionDepth);
            EXPECT_FALSE(below.isValid());
        }
    }
}

TEST_F(ValueConversion, HostileObjectsGiveBoundedMaps) {
    {
        SCOPED_TRACE("self-containing object");
        const QVariant v = fromScript("(() => { const o = {a: 1}; o.self = o; return o; })()");
        EXPECT_EQ(v.toMap().value(QStringLiteral("a")), QVariant(1));
        // Follow "self" instead of "c": each level holds the same two names.
        int levels = 0;
        for (QVariant at = v; at.type() == QVariant::Map;
             at = at.toMap().value(QStringLiteral("self"))) {
            ++levels;
        }
        EXPECT_EQ(levels, kMaxConversionDepth);
    }
    {
        SCOPED_TRACE("object reachable twice at every level");
        // Without a bound on the work this would visit 2^64 properties.
        const QVariant v = fromScript("(() => { const o = {}; o.x = o; o.y = o; return o; })()");
        EXPECT_EQ(v.toMap().keys(), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    }
    {
        SCOPED_TRACE("proxy whose traps all throw");
        const QVariant v = fromScript(
            "new Proxy({}, {ownKeys() { throw 1; }, get() { throw 2; },"
            " getOwnPropertyDescriptor() { throw 3; }, has() { throw 4; }})");
        EXPECT_EQ(v.type(), QVariant::Map);
        EXPECT_TRUE(v.toMap().isEmpty());
    }
    {
        SCOPED_TRACE("proxy that lists a name and throws on reading it");
        const QVariant v = fromScript(
            "new Proxy({}, {ownKeys() { return ['a']; }, get() { throw new Error('no'); },"
            " getOwnPropertyDescriptor() { return {value: 1, enumerable: true,"
            " configurable: true}; }})");
        const QVariantMap map = v.toMap();
        ASSERT_TRUE(map.contains(QStringLiteral("a")));
        EXPECT_FALSE(map.value(QStringLiteral("a")).isValid());
    }
    {
        SCOPED_TRACE("getter that throws");
        const QVariantMap map =
            fromScript("({ok: 1, get bad() { throw new Error('x'); }, after: 2})").toMap();
        EXPECT_EQ(map.value(QStringLiteral("ok")), QVariant(1));
        EXPECT_EQ(map.value(QStringLiteral("after")), QVariant(2));
        ASSERT_TRUE(map.contains(QStringLiteral("bad")));
        EXPECT_FALSE(map.value(QStringLiteral("bad")).isValid());
    }
    // The page stays usable after all of it.
    EXPECT_EQ(fromScript("1 + 1"), QVariant(2));
}

TEST_F(ValueConversion, WorkPerConversionIsBounded) {
    const QVariantMap inbound = fromScript("new Array(150000).fill(7)").toMap();
    EXPECT_EQ(inbound.size(), kMaxConversionProperties);
    EXPECT_EQ(inbound.value(QStringLiteral("0")), QVariant(7));

    QVariantMap outbound;
    for (int i = 0; i < kMaxConversionProperties + 10; ++i) {
        outbound.insert(QStringLiteral("k%1").arg(i, 6, 10, QLatin1Char('0')), i);
    }
    const CefRefPtr<CefV8Value> count =
        page.eval(QStringLiteral("(o) => Object.keys(o).length"))
            ->ExecuteFunction(nullptr, {variantToV8Value(outbound)});
    ASSERT_TRUE(count && count->IsInt());
    EXPECT_EQ(count->GetIntValue(), kMaxConversionProperties);
}

// An object's names are paid for when it is listed, out of one budget for the whole conversion: a
// nested object's names leave that much less for its siblings, and an object met once nothing is
// left is not converted at all (an invalid variant or undefined, never an empty object).
TEST_F(ValueConversion, PropertyBudgetIsSharedByAllLevels) {
    struct Case {
        const char* name;
        int innerNames;  // of "a", beside the outer object's two names "a" and "b"
        const char* b;   // the value of "b": an object literal or a number
        int innerKept;
        const char* bSeen;  // "map", "invalid" or "1"
    };
    const int last =
        kMaxConversionProperties - 2;  // what "a" can have once the outer names are paid
    const Case cases[] = {
        {"one name left for b's object", last - 1, "{}", last - 1, "map"},
        {"b's object met with nothing left", last, "{}", last, "invalid"},
        {"a's names beyond the budget are cut", last + 1, "1", last, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed row ends here; the rows after it still run.
        [&] {
            const QVariantMap map =
                fromScript(QStringLiteral("(() => { const a = {};"
                                          " for (let i = 0; i < %1; i++) a['p' + i] = i;"
                                          " return {a, b: %2}; })()")
                               .arg(c.innerNames)
                               .arg(QString::fromUtf8(c.b))
                               .toUtf8()
                               .constData())
                    .toMap();
            EXPECT_EQ(map.value(QStringLiteral("a")).toMap().size(), c.innerKept);
            ASSERT_TRUE(map.contains(QStringLiteral("b")));
            const QVariant b = map.value(QStringLiteral("b"));
            const std::string seen = b.type() == QVariant::Map ? "map"
                                     : !b.isValid()            ? "invalid"
                                                               : b.toString().toStdString();
            EXPECT_EQ(seen, c.bSeen);
        }();
    }

    // The same bound outbound: "b" is an object while one entry is left, undefined once none is.
    for (const int innerNames : {last - 1, last}) {
        SCOPED_TRACE(innerNames);
        QVariantMap inner;
        for (int i = 0; i < innerNames; ++i) inner.insert(QStringLiteral("p%1").arg(i), i);
        const CefRefPtr<CefV8Value> seen =
            page.eval(QStringLiteral("(o) => Object.keys(o.a).length + ',' + typeof o.b"))
                ->ExecuteFunction(
                    nullptr, {variantToV8Value(mapOf({{QStringLiteral("a"), inner},
                                                      {QStringLiteral("b"), QVariantMap()}}))});
        ASSERT_TRUE(seen && seen->IsString());
        EXPECT_EQ(seen->GetStringValue().ToString(),
                  std::to_string(innerNames) + (innerNames < last ? ",object" : ",undefined"));
    }
}

// A script value that forwards to the layer's and adds up, for itself and every value read through
// it, the names that listings gave.
class ListingCounter final : public CefV8Value, public orriscef::RefCounted {
public:
    ListingCounter(CefRefPtr<CefV8Value> inner, std::shared_ptr<size_t> listed)
        : m_inner(std::move(inner)), m_listed(std::move(listed)) {}

    bool IsValid() override { return m_inner->IsValid(); }
    bool IsUndefined() override { return m_inner->IsUndefined(); }
    bool IsNull() override { return m_inner->IsNull(); }
    bool IsBool() override { return m_inner->IsBool(); }
    bool IsInt() override { return m_inner->IsInt(); }
    bool IsUInt() override { return m_inner->IsUInt(); }
    bool IsDouble() override { return m_inner->IsDouble(); }
    bool IsString() override { return m_inner->IsString(); }
    bool IsObject() override { return m_inner->IsObject(); }
    bool IsArray() override { return m_inner->IsArray(); }
    bool IsFunction() override { return m_inner->IsFunction(); }
    bool GetBoolValue() override { return m_inner->GetBoolValue(); }
    int32_t GetIntValue() override { return m_inner->GetIntValue(); }
    uint32_t GetUIntValue() override { return m_inner->GetUIntValue(); }
    double GetDoubleValue() override { return m_inner->GetDoubleValue(); }
    CefString GetStringValue() override { return m_inner->GetStringValue(); }
    bool GetKeys(std::vector<CefString>& keys) override {
        const size_t before = keys.size();
        const bool listed = m_inner->GetKeys(keys);
        *m_listed += keys.size() - before;
        return listed;
    }
    CefRefPtr<CefV8Value> GetValue(const CefString& key) override {
        const CefRefPtr<CefV8Value> value = m_inner->GetValue(key);
        return value ? new ListingCounter(value, m_listed) : nullptr;
    }
    bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                  PropertyAttribute attribute) override {
        return m_inner->SetValue(key, value, attribute);
    }
    CefRefPtr<CefV8Handler> GetFunctionHandler() override { return m_inner->GetFunctionHandler(); }
    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                          const CefV8ValueList& arguments) override {
        return m_inner->ExecuteFunction(object, arguments);
    }

private:
    CefRefPtr<CefV8Value> m_inner;
    std::shared_ptr<size_t> m_listed;
};

// An element-holding object with more elements than the names left is converted by index without
// being listed: a million elements cost no more than the bound. Other objects are listed as ever.
TEST_F(ValueConversion, ElementsBeyondTheBoundAreNotListed) {
    struct Case {
        const char* name;
        const char* x;  // the value of "x", beside "kwtid"
        int entries;    // that x's map holds
        const char* name0;
        QVariant value0;  // what x holds under name0
        size_t listed;    // names listed, the outer object's two included
    };
    const int left = kMaxConversionProperties - 2;
    const Case cases[] = {
        {"typed array", "new Uint8Array(1000000).fill(7)", left, "0", 7, 2},
        {"array", "new Array(1000000).fill('a')", left, "2045", QStringLiteral("a"), 2},
        {"String object", "new String('s'.repeat(1000000))", left, "0", QStringLiteral("s"), 2},
        {"arguments", "(function () { return arguments; }).apply(null, new Array(5000).fill(1))",
         left, "0", 1, 2},
        {"short array", "[4, 5]", 2, "1", 5, 4},
        {"length without element 0", "({length: 1e9, a: 1})", 2, "a", 1, 4},
        {"array with one far element", "(() => { const a = []; a[5000] = 3; return a; })()", 1,
         "5000", 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto listed = std::make_shared<size_t>(0);
        const CefRefPtr<CefV8Value> params(new ListingCounter(
            page.eval(QStringLiteral("({kwtid: 'k', x: %1})").arg(QString::fromUtf8(c.x))),
            listed));
        const QVariantMap map = v8ValueToVariantMap(params);
        EXPECT_EQ(map.value(QStringLiteral("kwtid")), QVariant(QStringLiteral("k")));
        const QVariantMap x = map.value(QStringLiteral("x")).toMap();
        EXPECT_EQ(x.size(), c.entries);
        EXPECT_EQ(x.value(QString::fromUtf8(c.name0)), c.value0);
        EXPECT_EQ(*listed, c.listed);
    }
}

}  // namespace
