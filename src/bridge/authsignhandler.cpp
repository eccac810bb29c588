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
    if (m_crypto && m_crypto->initialized()) {
        return m_crypto.get();
    }
    // An engine whose init failed is not kept: each use makes and initialises a new one, so a fault
    // met once (memory, an OpenSSL call) does not stay with the handler, and a key pair the host
    // writes later is found.
    m_crypto.reset();
    KJSStorageContainer* container = storageContainer();
    std::unique_ptr<orriscore::KECDSACrypto> engine =
        orriscore::makeUniqueNoThrow<orriscore::KECDSACrypto>();
    if (!engine) {
        return nullptr;
    }
    // The calling thread becomes the engine's owner.
    QByteArray passphrase = orriscore::keyPassphrase();
    const bool ready = engine->init(container, passphrase);
    orriscore::wipeBytes(passphrase);
    // No engine can be had when a resource failed. A container without a usable key pair gets the
    // uninitialised engine for this call: sign refuses through its own checks and the JWK text
    // stays empty.
    if (!ready && (engine->initFailure() == orriscore::KECDSACrypto::InitFailure::Resource ||
                   container->lastExportFaulted())) {
        return nullptr;
    }
    m_crypto = std::move(engine);
    return m_crypto.get();
}
