#include "bridge/accountobject.h"

#include <string>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "bridge/authsignhandler.h"

KJSAccountObject::KJSAccountObject() {
    // This reference keeps the handler alive until the functions hold theirs.
    const CefRefPtr<KJSAuthSignHandler> handler(new KJSAuthSignHandler());
    const QStringList names = handler->methodNames();
    for (const QString& name : names) {
        const QByteArray utf8 = name.toUtf8();
        const CefString scriptName(std::string(utf8.constData(), static_cast<size_t>(utf8.size())));
        m_functions[scriptName] = CefV8Value::CreateFunction(scriptName, handler.get());
    }
}

KJSAccountObject::~KJSAccountObject() = default;

bool KJSAccountObject::Get(const CefString& name, const CefRefPtr<CefV8Value> /*object*/,
                           CefRefPtr<CefV8Value>& retval, CefString& /*exception*/) {
    const auto it = m_functions.find(name);
    if (it == m_functions.end()) {
        return false;
    }
    retval = it->second;
    return true;
}

bool KJSAccountObject::Set(const CefString& /*name*/, const CefRefPtr<CefV8Value> /*object*/,
                           const CefRefPtr<CefV8Value> /*value*/, CefString& /*exception*/) {
    return false;
}

bool KJSAccountObject::Enumerate(const CefRefPtr<CefV8Value> /*object*/,
                                 CefRefPtr<CefListValue>& keys, CefString& /*exception*/) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    if (!list) {
        return false;
    }
    list->SetSize(m_functions.size());
    size_t index = 0;
    for (const auto& entry : m_functions) {
        list->SetString(index++, entry.first);
    }
    keys = list;
    return true;
}

bool KJSAccountObject::Query(const CefString& /*name*/, const CefRefPtr<CefV8Value> /*object*/,
                             uint32_t& /*attributes*/, CefString& /*exception*/) {
    return false;
}

bool KJSAccountObject::Delete(const CefString& /*name*/, const CefRefPtr<CefV8Value> /*object*/,
                              bool& /*deleted*/, CefString& /*exception*/) {
    return false;
}
