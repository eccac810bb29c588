#include "bridge/resultcallback.h"

#include "bridge/valueconversion.h"

void ResultCallback::operator()(const QVariantMap& result) const {
    if (!m_function) {
        return;
    }
    // An answer the engine could not make whole is not given: a page never reads "ok" without its
    // data.
    const CefRefPtr<CefV8Value> answer = variantMapToV8Value(result);
    if (!answer) {
        if (m_state) {
            *m_state = AnswerState::Unmade;
        }
        return;
    }
    // The argument list is made before the answer counts as given: an allocation that fails here
    // leaves the call to be refused instead of unanswered.
    const CefV8ValueList arguments{answer};
    if (m_state) {
        *m_state = AnswerState::Given;
    }
    // Called with an undefined receiver; what the function returns or throws stays with the page.
    m_function->ExecuteFunction(nullptr, arguments);
}
