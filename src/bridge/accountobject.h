#pragma once

#include <map>

#include "bridge/refcount.h"
#include "include/cef_v8.h"
#include "include/cef_v8_interceptor_ex.h"

// The object a sign-in page sees as its account object: it answers reads of its method names with
// the handler's script functions, lists those names, and refuses every write and delete.
class KJSAccountObject : public CefV8InterceptorEx, public KRefCounted {
public:
    // Creates one KJSAuthSignHandler and one script function per method name, all sharing it.
    KJSAccountObject();

    KJSAccountObject(const KJSAccountObject&) = delete;
    KJSAccountObject& operator=(const KJSAccountObject&) = delete;

    // A method name gives its function (the same value on every read); any other name is not
    // answered.
    bool Get(const CefString& name, const CefRefPtr<CefV8Value> object,
             CefRefPtr<CefV8Value>& retval, CefString& exception) override;
    // Refused: the table never changes.
    bool Set(const CefString& name, const CefRefPtr<CefV8Value> object,
             const CefRefPtr<CefV8Value> value, CefString& exception) override;
    // The method names in table order.
    bool Enumerate(const CefRefPtr<CefV8Value> object, CefRefPtr<CefListValue>& keys,
                   CefString& exception) override;
    bool Query(const CefString& name, const CefRefPtr<CefV8Value> object, uint32_t& attributes,
               CefString& exception) override;
    bool Delete(const CefString& name, const CefRefPtr<CefV8Value> object, bool& deleted,
                CefString& exception) override;

protected:
    ~KJSAccountObject() override;

private:
    // Ordered by UTF-16 code units, the empty name first; filled by the constructor only.
    std::map<CefString, CefRefPtr<CefV8Value>> m_functions;
};
