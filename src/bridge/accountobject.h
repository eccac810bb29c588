#pragma once

#include <map>

#include "bridge/hostinterceptor.h"
#include "bridge/refcount.h"
#include "include/cef_v8.h"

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
    // The parameters the object never reads have the types of the host's declaration
    // (bridge/hostinterceptor.h): the object it is asked about, the value written, the attributes
    // and the deletion asked for, the exception.
    bool Get(const CefString& name, hostinterceptor::GetParam<0> object,
             CefRefPtr<CefV8Value>& retval, hostinterceptor::GetParam<2> exception) override;
    // Refused: the table never changes.
    bool Set(const CefString& name, hostinterceptor::SetParam<0> object,
             hostinterceptor::SetParam<1> value, hostinterceptor::SetParam<2> exception) override;
    // The method names in table order.
    bool Enumerate(hostinterceptor::EnumerateParam<0> object, CefRefPtr<CefListValue>& keys,
                   hostinterceptor::EnumerateParam<2> exception) override;
    bool Query(const CefString& name, hostinterceptor::QueryParam<0> object,
               hostinterceptor::QueryParam<1> attributes,
               hostinterceptor::QueryParam<2> exception) override;
    bool Delete(const CefString& name, hostinterceptor::DeleteParam<0> object,
                hostinterceptor::DeleteParam<1> deleted,
                hostinterceptor::DeleteParam<2> exception) override;

protected:
    ~KJSAccountObject() override;

private:
    // Ordered by UTF-16 code units, the empty name first; filled by the constructor only.
    std::map<CefString, CefRefPtr<CefV8Value>> m_functions;
};
