#include "bridge/resultcallback.h"

#include "bridge/valueconversion.h"

void ResultCallback::operator()(const QVariantMap& result) const {
    if (!m_function) {
        return;
    }
    const CefV8ValueList arguments{variantMapToV8Value(result)};
    if (m_answered) {
        *m_answered = true;
    }
    // Called with an undefined receiver; what the function returns or throws stays with the page.
    m_function->ExecuteFunction(nullptr, arguments);
}
