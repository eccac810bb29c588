#pragma once

#include <cstddef>

#include "include/cef_base.h"
#include "include/internal/cef_string.h"

// A list of texts handed across the script API (the key listing of an intercepted object).
class CefListValue : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefListValue> Create();

    virtual bool SetSize(size_t size) = 0;
    virtual size_t GetSize() = 0;
    virtual bool SetString(size_t index, const CefString& value) = 0;
    virtual CefString GetString(size_t index) = 0;
};
