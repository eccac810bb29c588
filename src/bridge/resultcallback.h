#pragma once

#include <utility>

#include <QVariantMap>

#include "include/cef_v8.h"

// What became of a call's answer.
enum class AnswerState {
    NotGiven,
    Given,
    // The engine could not make the answer into a script object (it ran out of memory), so the
    // function was not called.
    Unmade,
};

// The answer path of one script call: takes the result map and returns nothing. Made around the
// page's callback function, it converts the map into a plain script object and calls the function
// with it at once. Copies share the function by reference count, and the answer's state when one is
// given: Given once the map is converted, just before the function is called, Unmade when it could
// not be. An empty callback does nothing.
class ResultCallback {
public:
    ResultCallback() = default;
    explicit ResultCallback(CefRefPtr<CefV8Value> function, AnswerState* state = nullptr)
        : m_function(std::move(function)), m_state(state) {}

    void operator()(const QVariantMap& result) const;

private:
    // Held directly rather than in a std::function: every call is answered through here.
    CefRefPtr<CefV8Value> m_function;
    AnswerState* m_state = nullptr;
};
