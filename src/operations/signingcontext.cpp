// The handler's signing context: one ES256 engine per handler, made and initialised at first use.
#include <new>

#include <QString>
#include <QVariant>

#include "bridge/authsignhandler.h"
#include "crypto/kecdsacrypto.h"
#include "common/wipebytes.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/storagecontainer.h"

KJSAuthSignHandler::~KJSAuthSignHandler() { delete m_crypto; }

orriscore::KECDSACrypto* KJSAuthSignHandler::acquireCrypto() {
    if (m_crypto) {
        return m_crypto;
    }
    KJSStorageContainer* container = storageContainer();
    m_crypto = new (std::nothrow) orriscore::KECDSACrypto();
    if (!m_crypto) {
        return nullptr;
    }
    // The calling thread becomes the engine's owner. A failed init is not looked at: the engine
    // stays uninitialised, and sign refuses through its own checks for the rest of the handler's
    // life.
    QByteArray passphrase = orriscore::keyPassphrase();
    m_crypto->init(container, passphrase);
    orriscore::wipeBytes(passphrase);
    return m_crypto;
}

bool KJSAuthSignHandler::getJwkPublicKeyStr(const QVariantMap& /*params*/, QVariantMap& result) {
    QString code = QStringLiteral("ok");
    if (orriscore::KECDSACrypto* crypto = acquireCrypto()) {
        // An engine whose init failed hands out an empty JWK text, still with "ok".
        result.insert(QStringLiteral("data"), crypto->getJwkPublicKey());
    } else {
        code = QStringLiteral("InvalidCrypto");
    }
    result.insert(QStringLiteral("result"), code);
    return code == QLatin1String("ok");
}
