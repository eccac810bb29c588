#pragma once

#include <utility>

#include <QVariantMap>

#include "include/cef_v8.h"

// The answer path of one script call: takes the result map and returns nothing. Made around the
// page's callback function, it converts the map into a plain script object and calls the function
// with it at once. Copies share the function by reference count. An empty callback does nothing.
class ResultCallback {
public:
    ResultCallback() = default;
    explicit ResultCallback(CefRefPtr<CefV8Value> function) : m_function(std::move(function)) {}

    void operator()(const QVariantMap& result) const;

private:
    // Held directly rather than in a std::function: every call is answered through here.
    CefRefPtr<CefV8Value> m_function;
};
