#include "bridge/authsignhandler.h"

#include <QVariant>

#include "sharedstate/accountsyncstate.h"
#include "sharedstate/storagecontainer.h"

bool KJSAuthSignHandler::dispatchMethod(const QString& method, const QVariantMap& params,
                                        const ResultCallback& callback) {
    QVariantMap result;
    bool ok = false;
    if (method == QStringLiteral("signPopToken")) {
        ok = signPopToken(params, result);
    } else if (method == QStringLiteral("signLoginData")) {
        ok = signLoginData(params, result);
    } else if (method == QStringLiteral("getJwkPublicKeyStr")) {
        ok = getJwkPublicKeyStr(params, result);
    } else if (method == QStringLiteral("generatePKCEParam")) {
        ok = generatePKCEParam(params, result);
    } else if (method == QStringLiteral("syncData")) {
        // Either part may be absent from the parameters; the page is answered "ok" regardless.
        accountSyncState()->updateFromParams(params);
        storageContainer()->updateFromParams(params);
        result.insert(QStringLiteral("result"), QStringLiteral("ok"));
        ok = true;
    }
    callback(result);
    return ok;
}

QStringList KJSAuthSignHandler::methodNames() {
    return {QStringLiteral("signPopToken"), QStringLiteral("signLoginData"),
            QStringLiteral("getJwkPublicKeyStr"), QStringLiteral("generatePKCEParam"),
            QStringLiteral("syncData")};
}
