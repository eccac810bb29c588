#include "bridge/authsignhandler.h"

#include <QVariant>

#include "common/nothrownew.h"
#include "common/wipebytes.h"
#include "crypto/kecdsacrypto.h"
#include "operations/jwk.h"
#include "operations/logindata.h"
#include "operations/pkce.h"
#include "operations/poptoken.h"
#include "sharedstate/accountsyncstate.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/storagecontainer.h"

KJSAuthSignHandler::KJSAuthSignHandler() = default;

KJSAuthSignHandler::~KJSAuthSignHandler() = default;

bool KJSAuthSignHandler::dispatchMethod(const QString& method, const QVariantMap& params,
                                        const ResultCallback& callback) {
    // The operations ask for the engine only once their own checks allow it.
    const orriscore::EngineSource engine = [this]() -> orriscore::IES256Crypto* {
        return acquireCrypto();
    };
    QVariantMap result;
    bool ok = false;
    if (method == QStringLiteral("signPopToken")) {
        ok = orriscore::signPopToken(
            engine, [] { return accountSyncState()->currentValues().first; }, params, result);
    } else if (method == QStringLiteral("signLoginData")) {
        ok = orriscore::signLoginData(engine, params, result);
    } else if (method == QStringLiteral("getJwkPublicKeyStr")) {
        ok = orriscore::getJwkPublicKeyStr(engine, result);
    } else if (method == QStringLiteral("generatePKCEParam")) {
        ok = orriscore::generatePKCEParam(params, result);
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

orriscore::KECDSACrypto* KJSAuthSignHandler::acquireCrypto() {
    if (m_crypto) {
        return m_crypto.get();
    }
    KJSStorageContainer* container = storageContainer();
    m_crypto = orriscore::makeUniqueNoThrow<orriscore::KECDSACrypto>();
    if (!m_crypto) {
        return nullptr;
    }
    // The calling thread becomes the engine's owner. A failed init leaves the engine uninitialised:
    // sign refuses through its own checks for the rest of the handler's life, and the JWK text
    // stays empty.
    QByteArray passphrase = orriscore::keyPassphrase();
    m_crypto->init(container, passphrase);
    orriscore::wipeBytes(passphrase);
    return m_crypto.get();
}
