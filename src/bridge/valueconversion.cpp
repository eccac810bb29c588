#include "bridge/valueconversion.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace {

// What one conversion has spent so far; shared by its whole recursion.
struct Budget {
    int propertiesLeft = kMaxConversionProperties;
};

// Script text as a QString: its UTF-8 bytes up to the first zero byte.
QString scriptText(const CefString& text) {
    const std::string utf8 = text.ToString();
    return QString::fromUtf8(utf8.c_str(), -1);
}

// The script string of a text or byte-array variant: its UTF-8 bytes up to the first zero byte.
CefString textOfVariant(const QVariant& value) {
    const QByteArray utf8 = value.toString().toUtf8();
    const size_t length = std::strlen(utf8.constData());
    if (length == 0) {
        return CefString();
    }
    return CefString(std::string(utf8.constData(), length));
}

// A map key as a property name: all of its UTF-8 bytes, zero bytes included.
CefString propertyName(const QString& key) {
    const QByteArray utf8 = key.toUtf8();
    if (utf8.isEmpty()) {
        return CefString();
    }
    return CefString(std::string(utf8.constData(), static_cast<size_t>(utf8.size())));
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

QVariant objectToMap(const CefRefPtr<CefV8Value>& object, int depth, Budget& budget) {
    if (depth > kMaxConversionDepth || budget.propertiesLeft <= 0) {
        return QVariant();
    }
    std::vector<CefString> names;
    object->GetKeys(names);  // a failed listing leaves no names
    // Paid for before any is converted, as in mapToObject.
    const size_t listed = std::min(names.size(), static_cast<size_t>(budget.propertiesLeft));
    budget.propertiesLeft -= static_cast<int>(listed);
    QVariantMap map;
    for (size_t i = 0; i < listed; ++i) {
        const CefString& name = names[i];
        // A property whose read fails (a throwing getter or proxy trap) gives no value.
        const CefRefPtr<CefV8Value> property = object->GetValue(name);
        QVariant converted = property ? toVariant(property, depth + 1, budget) : QVariant();
        map.insert(scriptText(name), converted);
    }
    return map;
}

QVariant toVariant(const CefRefPtr<CefV8Value>& value, int depth, Budget& budget) {
    if (!value) {
        return QVariant();
    }
    if (value->IsInt()) {
        return QVariant(static_cast<int>(value->GetIntValue()));
    }
    if (value->IsString()) {
        return QVariant(scriptText(value->GetStringValue()));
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

CefRefPtr<CefV8Value> variantToV8Value(QVariant value) {
    Budget budget;
    return toV8(value, 1, budget);
}

QVariant v8ValueToVariant(const CefRefPtr<CefV8Value>& value) {
    Budget budget;
    return toVariant(value, 1, budget);
}
