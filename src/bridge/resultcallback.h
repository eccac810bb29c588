#pragma once

#include <utility>

#include <QVariantMap>

#include "include/cef_v8.h"

// The answer path of one script call: takes the result map and returns nothing. Made around the
// page's callback function, it converts the map into a plain script object and calls the function
// with it at once. Copies share the function by reference count, and the answered flag when one is
// given: it is set once the map is converted, just before the function is called. An empty callback
// does nothing.
class ResultCallback {
public:
    ResultCallback() = default;
    explicit ResultCallback(CefRefPtr<CefV8Value> function, bool* answered = nullptr)
        : m_function(std::move(function)), m_answered(answered) {}

    void operator()(const QVariantMap& result) const;

private:
    // Held directly rather than in a std::function: every call is answered through here.
    CefRefPtr<CefV8Value> m_function;
    bool* m_answered = nullptr;
};
