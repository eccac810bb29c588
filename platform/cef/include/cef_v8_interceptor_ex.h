#pragma once

#include <cstdint>

#include "include/cef_v8.h"
#include "include/cef_values.h"

// The host's named-property interceptor for objects it binds into pages. Each operation answers whether
// it handled the property; false lets the engine go on as if there were no interceptor.
class CefV8InterceptorEx : public virtual CefBaseRefCounted {
public:
    // Named read.
    virtual bool Get(const CefString& name, const CefRefPtr<CefV8Value> object,
                     CefRefPtr<CefV8Value>& retval, CefString& exception) = 0;
    // Named write.
    virtual bool Set(const CefString& name, const CefRefPtr<CefV8Value> object,
                     const CefRefPtr<CefV8Value> value, CefString& exception) = 0;
    // Key listing: the names the object answers for.
    virtual bool Enumerate(const CefRefPtr<CefV8Value> object, CefRefPtr<CefListValue>& keys,
                           CefString& exception) = 0;
    // Attribute query of a named property.
    virtual bool Query(const CefString& name, const CefRefPtr<CefV8Value> object,
                       uint32_t& attributes, CefString& exception) = 0;
    // Named delete.
    virtual bool Delete(const CefString& name, const CefRefPtr<CefV8Value> object, bool& deleted,
                        CefString& exception) = 0;
};
