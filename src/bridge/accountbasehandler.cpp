#include "bridge/accountbasehandler.h"

#include <QVariant>

#include "bridge/valueconversion.h"
#include "sharedstate/accountsyncstate.h"

bool KJSAccountBaseV8Handler::Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/,
                                      const CefV8ValueList& arguments,
                                      CefRefPtr<CefV8Value>& /*retval*/, CefString& /*exception*/) {
    if (arguments.size() != 2) {
        return false;
    }
    const CefRefPtr<CefV8Value>& paramObject = arguments[0];
    const CefRefPtr<CefV8Value>& function = arguments[1];
    if (!paramObject || !function || !paramObject->IsObject() || !function->IsFunction()) {
        return false;
    }
    // The page's callback may drop the last function that holds this handler; stay alive until the
    // call is answered.
    const CefRefPtr<KJSAccountBaseV8Handler> self(this);

    const QString method = scriptTextToQString(name);
    const QVariantMap params = v8ValueToVariant(paramObject).toMap();
    const ResultCallback callback(function);
    if (!checkKwtId(method, params, callback)) {
        return false;
    }
    return dispatchMethod(method, params, callback);
}

bool KJSAccountBaseV8Handler::dispatchMethod(const QString& /*method*/,
                                             const QVariantMap& /*params*/,
                                             const ResultCallback& /*callback*/) {
    return false;
}

QStringList KJSAccountBaseV8Handler::methodNames() { return QStringList(); }

bool KJSAccountBaseV8Handler::checkKwtId(const QString& method, const QVariantMap& params,
                                         const ResultCallback& callback) {
    const QString kwtid = params.value(QStringLiteral("kwtid")).toString();
    if (kwtid.isEmpty()) {
        callback(QVariantMap{{QStringLiteral("result"), QStringLiteral("EmptyKwtId")}});
        return false;
    }
    // syncData brings the kwtId itself: it needs one, not a matching one.
    if (method == QStringLiteral("syncData")) {
        return true;
    }
    if (accountSyncState()->isCurrentKwtId(kwtid)) {
        return true;
    }
    callback(QVariantMap{{QStringLiteral("result"), QStringLiteral("InvalidKwtId")}});
    return false;
}
