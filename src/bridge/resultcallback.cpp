#include "bridge/resultcallback.h"

#include <QVariant>

#include "bridge/valueconversion.h"

ResultCallback::ResultCallback(CefRefPtr<CefV8Value> function) {
    if (!function) {
        return;
    }
    m_receiver = [function](const QVariantMap& result) {
        CefV8ValueList arguments;
        arguments.push_back(variantToV8Value(QVariant(result)));
        // Called with an undefined receiver; what the function returns or throws stays with the
        // page.
        function->ExecuteFunction(nullptr, arguments);
    };
}

void ResultCallback::operator()(const QVariantMap& result) const {
    if (m_receiver) {
        m_receiver(result);
    }
}
