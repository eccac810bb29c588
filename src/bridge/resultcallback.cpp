#include "bridge/resultcallback.h"

#include "bridge/valueconversion.h"

void ResultCallback::operator()(const QVariantMap& result) const {
    if (!m_function) {
        return;
    }
    // An answer the engine could not make whole is not given: a page never reads "ok" without its
    // data.
    const CefRefPtr<CefV8Value> answer = variantMapToV8Value(result);
    if (m_state) {
        *m_state = answer ? AnswerState::Given : AnswerState::Unmade;
    }
    if (!answer) {
        return;
    }
    // Called with an undefined receiver; what the function returns or throws stays with the page.
    m_function->ExecuteFunction(nullptr, CefV8ValueList{answer});
}
