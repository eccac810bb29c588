#include "bridge/valueconversion.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <QThread>
#include <QVariantMap>

namespace {

// What one conversion has spent so far; shared by its whole recursion.
struct Budget {
    int propertiesLeft = kMaxConversionProperties;
};

using Unit = CefString::char_type;
// CefString's own UTF-16 string, which it is made from: std::u16string, or the old branches'
// string16 (whose units need not be char_type: from 4472 to 5735 they are char16_t while char_type
// is unsigned short).
using String16 = decltype(std::declval<const CefString&>().ToString16());

// Units are copied as they stand only where CefString holds unsigned 16-bit units, as QString does:
// char16_t in today's CEF, wchar_t on Windows and unsigned short elsewhere in older branches. With
// any other unit type, and in the test build of that path (ORRIS_TEXT_THROUGH_UTF8), all text goes
// through UTF-8.
#if defined(ORRIS_TEXT_THROUGH_UTF8)
constexpr bool kCopiesUnits = false;
#else
constexpr bool kCopiesUnits = sizeof(Unit) == 2 && std::is_unsigned<Unit>::value;
#endif

// Whether UTF-16 text comes out of a UTF-8 round trip (CefString's encoder and decoder on one side,
// Qt's on the other) unit for unit: true for units from U+0001 to U+D7FF. Zero bytes cut the text
// short, surrogates may be replaced and a leading U+FEFF is dropped as a byte order mark, so text
// with any other unit takes the UTF-8 path, which decides those cases.
template <class U>
bool crossesUnchanged(const U* units, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (units[i] == 0 || units[i] >= 0xD800) {
            return false;
        }
    }
    return true;
}

// The same for the one-byte text of a byte array: ASCII without zero bytes.
bool crossesUnchanged(const QByteArray& bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte >= 0x80) {
            return false;
        }
    }
    return true;
}

// Text that crosses unchanged, unit for unit (only called where kCopiesUnits holds).
CefString copiedUnits(const QString& text) {
    if (text.isEmpty()) {
        return CefString();
    }
    return CefString(reinterpret_cast<const Unit*>(text.utf16()), static_cast<size_t>(text.size()),
                     true);
}

// A byte array's ASCII as script text, one unit a byte.
CefString widened(const QByteArray& ascii) {
    if (ascii.isEmpty()) {
        return CefString();
    }
    String16 units(static_cast<size_t>(ascii.size()), 0);
    std::copy(ascii.constBegin(), ascii.constEnd(), units.begin());
    return CefString(std::move(units));
}

// UTF-8 bytes as script text; CefString decodes them.
CefString decodedUtf8(const char* bytes, size_t length) {
    if (length == 0) {
        return CefString();
    }
    return CefString(std::string(bytes, length));
}

// The script string of a text or byte-array variant: its UTF-8 bytes up to the first zero byte.
CefString textOfVariant(const QVariant& value) {
    // Text that crosses unchanged is copied as it stands; the rest goes through UTF-8.
    if (kCopiesUnits && value.type() == QVariant::String) {
        const QString text = value.toString();
        if (crossesUnchanged(text.utf16(), static_cast<size_t>(text.size()))) {
            return copiedUnits(text);
        }
    } else if (kCopiesUnits && value.type() == QVariant::ByteArray) {
        const QByteArray bytes = value.toByteArray();
        if (crossesUnchanged(bytes)) {
            return widened(bytes);
        }
    }
    const QByteArray utf8 = value.toString().toUtf8();
    return decodedUtf8(utf8.constData(), std::strlen(utf8.constData()));
}

// A map key as a property name: all of its UTF-8 bytes, zero bytes included.
CefString propertyName(const QString& key) {
    if (kCopiesUnits && crossesUnchanged(key.utf16(), static_cast<size_t>(key.size()))) {
        return copiedUnits(key);
    }
    const QByteArray utf8 = key.toUtf8();
    return decodedUtf8(utf8.constData(), static_cast<size_t>(utf8.size()));
}

CefRefPtr<CefV8Value> toV8(const QVariant& value, int depth, Budget& budget);

CefRefPtr<CefV8Value> mapToObject(const QVariantMap& map, int depth, Budget& budget) {
    if (depth > kMaxConversionDepth || budget.propertiesLeft <= 0) {
        return CefV8Value::CreateUndefined();
    }
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
    if (!object) {
        return CefV8Value::CreateUndefined();
    }
    // An object's entries are paid for before any of them is converted, so a deep sibling cannot
    // crowd out the names of the levels above it; entries that do not fit are left out.
    int entries = std::min(map.size(), budget.propertiesLeft);
    budget.propertiesLeft -= entries;
    // QVariantMap iterates in ascending key order, so properties are created in that order.
    for (auto it = map.constBegin(); entries > 0; ++it, --entries) {
        object->SetValue(propertyName(it.key()), toV8(it.value(), depth + 1, budget),
                         V8_PROPERTY_ATTRIBUTE_NONE);
    }
    return object;
}

CefRefPtr<CefV8Value> toV8(const QVariant& value, int depth, Budget& budget) {
    CefRefPtr<CefV8Value> made;
    switch (static_cast<int>(value.type())) {
        case QVariant::String:
        case QVariant::ByteArray:
            made = CefV8Value::CreateString(textOfVariant(value));
            break;
        case QVariant::Int:
            made = CefV8Value::CreateInt(value.toInt());
            break;
        case QVariant::UInt:
            made = CefV8Value::CreateUInt(value.toUInt());
            break;
        case QVariant::Bool:
            made = CefV8Value::CreateBool(value.toBool());
            break;
        case QVariant::Double:
            made = CefV8Value::CreateDouble(value.toDouble());
            break;
        case QVariant::Map:
            return mapToObject(value.toMap(), depth, budget);
        default:
            break;
    }
    // A creator that yields nothing still leaves the caller a value.
    return made ? made : CefV8Value::CreateUndefined();
}

QVariant toVariant(const CefRefPtr<CefV8Value>& value, int depth, Budget& budget);

// Fills `map` from the object's properties; false (and nothing filled) where the bounds end the
// conversion.
bool fillMap(const CefRefPtr<CefV8Value>& object, int depth, Budget& budget, QVariantMap& map) {
    if (depth > kMaxConversionDepth || budget.propertiesLeft <= 0) {
        return false;
    }
    std::vector<CefString> names;
    object->GetKeys(names);  // a failed listing leaves no names
    // Paid for before any is converted, as in mapToObject.
    const size_t listed = std::min(names.size(), static_cast<size_t>(budget.propertiesLeft));
    budget.propertiesLeft -= static_cast<int>(listed);
    for (size_t i = 0; i < listed; ++i) {
        const CefString& name = names[i];
        // A property whose read fails (a throwing getter or proxy trap) gives no value.
        const CefRefPtr<CefV8Value> property = object->GetValue(name);
        QVariant converted = property ? toVariant(property, depth + 1, budget) : QVariant();
        // Moved in rather than copied; a later equal name still replaces the earlier entry.
        map[scriptNameToQString(name)] = std::move(converted);
    }
    return true;
}

QVariant objectToMap(const CefRefPtr<CefV8Value>& object, int depth, Budget& budget) {
    QVariantMap map;
    return fillMap(object, depth, budget, map) ? QVariant(map) : QVariant();
}

QVariant toVariant(const CefRefPtr<CefV8Value>& value, int depth, Budget& budget) {
    if (!value) {
        return QVariant();
    }
    if (value->IsInt()) {
        return QVariant(static_cast<int>(value->GetIntValue()));
    }
    if (value->IsString()) {
        return QVariant(scriptTextToQString(value->GetStringValue()));
    }
    if (value->IsDouble()) {
        return QVariant(value->GetDoubleValue());
    }
    if (value->IsBool()) {
        return QVariant(value->GetBoolValue());
    }
    if (value->IsUInt()) {
        return QVariant(static_cast<uint>(value->GetUIntValue()));
    }
    if (value->IsObject()) {
        return objectToMap(value, depth, budget);
    }
    return QVariant();
}

}  // namespace

QString scriptTextToQString(const CefString& text) {
    // c_str() is null for empty text; the result is empty text all the same, never a null QString.
    const size_t length = text.length();
    if (length == 0) {
        return QString(QLatin1String(""));
    }
    if (kCopiesUnits && crossesUnchanged(text.c_str(), length)) {
        return QString(reinterpret_cast<const QChar*>(text.c_str()), static_cast<int>(length));
    }
    const std::string utf8 = text.ToString();
    return QString::fromUtf8(utf8.c_str(), -1);
}

QString scriptNameToQString(const CefString& name) {
    // Sign-in pages pass the same few names on every call (kwtid, signData, method, uri; the
    // function names), so the QStrings of the last few short names are kept and shared instead of
    // allocated anew for each call; only names, never values, are kept. Names are compared unit
    // for unit in place: CefString's ToString16() makes a copy.
    constexpr size_t kKept = 16;
    constexpr size_t kLongestKept = 24;
    struct Kept {
        std::vector<Unit> units;
        QString key;
    };
    // The kept names belong to the first thread that converts one, the renderer thread on which
    // every call arrives; any other thread converts without them. Not thread_local: the C library
    // registers a thread_local's destructor on its first use with an allocation, and ends the
    // process when that allocation fails.
    static std::atomic<Qt::HANDLE> owner{nullptr};
    const Qt::HANDLE self = QThread::currentThreadId();
    Qt::HANDLE expected = nullptr;
    const size_t length = name.length();
    if (length == 0 || length > kLongestKept ||
        (!owner.compare_exchange_strong(expected, self) && expected != self)) {
        return scriptTextToQString(name);
    }
    static std::array<Kept, kKept> kept;
    static size_t nextSlot = 0;
    const Unit* units = name.c_str();
    for (const Kept& k : kept) {
        if (k.units.size() == length && std::equal(units, units + length, k.units.begin())) {
            return k.key;
        }
    }
    QString key = scriptTextToQString(name);
    kept[nextSlot] = Kept{std::vector<Unit>(units, units + length), key};
    nextSlot = (nextSlot + 1) % kKept;
    return key;
}

CefRefPtr<CefV8Value> variantToV8Value(QVariant value) {
    Budget budget;
    return toV8(value, 1, budget);
}

QVariant v8ValueToVariant(const CefRefPtr<CefV8Value>& value) {
    Budget budget;
    return toVariant(value, 1, budget);
}

CefRefPtr<CefV8Value> variantMapToV8Value(const QVariantMap& map) {
    Budget budget;
    return mapToObject(map, 1, budget);
}

QVariantMap v8ValueToVariantMap(const CefRefPtr<CefV8Value>& value) {
    // The predicates toVariant asks before it reaches IsObject, in its order: any of them holding
    // gives a variant that is no map.
    QVariantMap map;
    if (value && !value->IsInt() && !value->IsString() && !value->IsDouble() && !value->IsBool() &&
        !value->IsUInt() && value->IsObject()) {
        Budget budget;
        fillMap(value, 1, budget, map);
    }
    return map;
}
