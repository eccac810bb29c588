/*
 * Builds a table of script functions once, in the constructor, and answers the engine's property
 * operations from it. The functions share one handler, so a page's call goes from the function
 * straight to the handler's Execute and does not come back through this object. Get and Enumerate
 * read the table, while Set, Query and Delete return false without touching it.
 */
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
        // The function carries the same name as its key, and Execute receives that name and looks
        // up the method by it, so the two must stay equal.
        m_functions[scriptName] = CefV8Value::CreateFunction(scriptName, handler.get());
    }
}

KJSAccountObject::~KJSAccountObject() = default;

bool KJSAccountObject::Get(const CefString& name, hostinterceptor::GetParam<0> /*object*/,
                           CefRefPtr<CefV8Value>& retval,
                           hostinterceptor::GetParam<2> /*exception*/) {
    const auto it = m_functions.find(name);
    if (it == m_functions.end()) {
        // retval stays as the caller passed it.
        return false;
    }
    retval = it->second;
    return true;
}

bool KJSAccountObject::Set(const CefString& /*name*/, hostinterceptor::SetParam<0> /*object*/,
                           hostinterceptor::SetParam<1> /*value*/,
                           hostinterceptor::SetParam<2> /*exception*/) {
    return false;
}

bool KJSAccountObject::Enumerate(hostinterceptor::EnumerateParam<0> /*object*/,
                                 CefRefPtr<CefListValue>& keys,
                                 hostinterceptor::EnumerateParam<2> /*exception*/) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    if (!list) {
        return false;
    }
    // Sized up front, so that index runs from 0 to size - 1 within the list.
    list->SetSize(m_functions.size());
    size_t index = 0;
    for (const auto& entry : m_functions) {
        list->SetString(index++, entry.first);
    }
    // Handed over only once filled; if Create fails, keys is left unchanged.
    keys = list;
    return true;
}

bool KJSAccountObject::Query(const CefString& /*name*/, hostinterceptor::QueryParam<0> /*object*/,
                             hostinterceptor::QueryParam<1> /*attributes*/,
                             hostinterceptor::QueryParam<2> /*exception*/) {
    return false;
}

bool KJSAccountObject::Delete(const CefString& /*name*/, hostinterceptor::DeleteParam<0> /*object*/,
                              hostinterceptor::DeleteParam<1> /*deleted*/,
                              hostinterceptor::DeleteParam<2> /*exception*/) {
    return false;
}
