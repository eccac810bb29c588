#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include "common/sslptr.h"
#include "crypto/ies256crypto.h"

namespace orriscore {

class IStorageContainer;

// The ES256 engine. It takes its key pair from a storage container at init (or generates one when
// the container can keep it) and from then on signs and verifies only on the thread that ran init.
class KECDSACrypto : public IES256Crypto {
public:
    KECDSACrypto() = default;
    ~KECDSACrypto() override;
    KECDSACrypto(const KECDSACrypto&) = delete;
    KECDSACrypto& operator=(const KECDSACrypto&) = delete;

    // The engine takes its key pair from a storage container only: always false.
    bool init(const QVariantMap& params) override;
    // The container is borrowed for the call only; the passphrase is neither kept nor copied.
    bool init(IStorageContainer* container, const QByteArray& passphrase) override;
    // signature: Base64url of r || s (kSigningCurve.signatureTextLength() characters); untouched on
    // failure.
    bool sign(const QByteArray& data, QByteArray& signature) override;
    bool verify(const QByteArray& data, const QByteArray& signature) override;
    // jwk: the JWK JSON in standard Base64; x and y inside it in Base64url.
    bool verifyWithJwk(const QByteArray& jwk, const QByteArray& data,
                       const QByteArray& signature) override;
    void uninit() override;
    // Base64url of the compact JWK JSON; kept across uninit.
    QByteArray getJwkPublicKey() override;
    QString algorithm() override;
    QString lastError() override;

    // Why the last init failed. KeyPair: the container holds no key pair the engine can use, which
    // every later init would meet again. Resource: memory or an OpenSSL call failed on the way,
    // which a later engine may not meet; such an engine is not worth keeping.
    enum class InitFailure { None, KeyPair, Resource };
    InitFailure initFailure() const { return m_initFailure; }
    bool initialized() const { return m_initialized; }

private:
    bool loadKeyPair(IStorageContainer* container, const QByteArray& passphrase);
    bool generateKeyPair(IStorageContainer* container, const QByteArray& passphrase);
    // Keeps the JWK text of the key's public point; "convert to jwk failed" when there is none or
    // when the key's public PEM could not be made.
    bool adoptJwk(const QByteArray& publicPem, const EC_KEY* key);
    bool checkEnv();

    bool fail(InitFailure failure, const QString& error);

    bool m_initialized = false;
    InitFailure m_initFailure = InitFailure::None;
    Qt::HANDLE m_ownerThread = nullptr;
    EcKeyPtr m_key;
    QByteArray m_jwk;
    QString m_lastError;
};

}  // namespace orriscore
