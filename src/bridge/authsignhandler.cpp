#include "bridge/authsignhandler.h"

#include <QVariant>

#include "bridge/methodtable.h"
#include "common/nothrownew.h"
#include "common/wipebytes.h"
#include "crypto/kecdsacrypto.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/storagecontainer.h"

KJSAuthSignHandler::KJSAuthSignHandler() = default;

KJSAuthSignHandler::~KJSAuthSignHandler() = default;

bool KJSAuthSignHandler::dispatchMethod(const QString& method, const QVariantMap& params,
                                        const ResultCallback& callback) {
    QVariantMap result;
    bool ok = false;
    if (const AccountMethod* row = findAccountMethod(method)) {
        // The operations ask for the engine only once their own checks allow it.
        const orriscore::EngineSource engine = [this]() -> orriscore::IES256Crypto* {
            return acquireCrypto();
        };
        ok = row->run(MethodCall{engine, params, result});
    }
    // A name outside the table gets the empty map.
    callback(result);
    return ok;
}

QStringList KJSAuthSignHandler::methodNames() { return accountMethodNames(); }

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
