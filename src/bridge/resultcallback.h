#pragma once

#include <functional>

#include <QVariantMap>

#include "include/cef_v8.h"

// The answer path of one script call: takes the result map and returns nothing. Made around the
// page's callback function, it converts the map into a plain script object and calls the function
// with it at once. Copies share the function by reference count. An empty callback does nothing.
class ResultCallback {
public:
    ResultCallback() = default;
    explicit ResultCallback(CefRefPtr<CefV8Value> function);

    void operator()(const QVariantMap& result) const;

private:
    std::function<void(const QVariantMap&)> m_receiver;
};
