#include "crypto/kecdsacrypto.h"

#include <openssl/err.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include "common/base64url.h"
#include "common/istoragecontainer.h"
#include "crypto/curve.h"
#include "crypto/keyfile.h"
#include "crypto/p256jwk.h"
#include "crypto/p256point.h"

namespace orriscore {

namespace {

const QByteArray::Base64Options kBase64Url =
    QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// A signature component as the curve's field size big-endian, left-filled with zeros. A scalar is
// never zero and never needs more bytes than that; any other value is refused rather than
// producing a signature of the wrong size.
bool scalarBytes(const BIGNUM* value, unsigned char* bytes) {
    if (!value || BN_is_zero(value)) return false;
    return BN_bn2binpad(value, bytes, kSigningCurve.fieldBytes) == kSigningCurve.fieldBytes;
}

// Checks r || s against the curve's digest of the data. The signature is split into two halves of
// equal length (a last odd byte is ignored), each read as a big-endian integer.
bool verifyDigest(EC_KEY* key, const QByteArray& digest, const QByteArray& signature) {
    if (!key || digest.isEmpty() || signature.isEmpty()) return false;
    const int half = signature.size() / 2;
    if (half == 0) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(signature.constData());
    BignumPtr r(BN_bin2bn(bytes, half, nullptr));
    BignumPtr s(BN_bin2bn(bytes + half, half, nullptr));
    EcdsaSigPtr sig(ECDSA_SIG_new());
    if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return false;
    // The signature object owns r and s now.
    r.release();
    s.release();
    const int verified = ECDSA_do_verify(reinterpret_cast<const unsigned char*>(digest.constData()),
                                         digest.size(), sig.get(), key);
    return verified == 1;
}

// The curve's digest of the data, written to digest (kSigningCurve.digestBytes). False when
// OpenSSL fails.
bool digestInto(const QByteArray& data, unsigned char* digest) {
    return kSigningCurve.digest(data.constData(), static_cast<size_t>(data.size()), digest);
}

// The same as a byte array; empty when OpenSSL fails, which verify refuses.
QByteArray digestOf(const QByteArray& data) {
    QByteArray digest(kSigningCurve.digestBytes, '\0');
    if (!digestInto(data, reinterpret_cast<unsigned char*>(digest.data()))) return QByteArray();
    return digest;
}

}  // namespace

KECDSACrypto::~KECDSACrypto() { uninit(); }

bool KECDSACrypto::init(const QVariantMap&) { return false; }

bool KECDSACrypto::init(IStorageContainer* container, const QByteArray& passphrase) {
    if (!container || m_initialized) return false;
    m_initialized = true;
    m_initFailure = InitFailure::None;
    m_ownerThread = QThread::currentThreadId();
    bool ready = loadKeyPair(container, passphrase);
    // A resource fault while loading is not taken for a missing key pair: generating one instead
    // would replace a sound pair the container holds.
    if (!ready && m_initFailure != InitFailure::Resource) {
        m_initFailure = InitFailure::None;
        ready = generateKeyPair(container, passphrase);
    }
    // A failed PEM read or a refused container leaves reasons in OpenSSL's per-thread queue that
    // belong to no later caller.
    ERR_clear_error();
    if (ready) return true;
    uninit();
    return false;
}

bool KECDSACrypto::fail(InitFailure failure, const QString& error) {
    m_initFailure = failure;
    m_lastError = error;
    return false;
}

bool KECDSACrypto::loadKeyPair(IStorageContainer* container, const QByteArray& passphrase) {
    if (!container) {
        return fail(InitFailure::KeyPair, QStringLiteral("keyStroge is nullptr"));
    }
    QByteArray publicPem;
    QByteArray privatePem;
    if (!container->exportKeyPair(publicPem, privatePem)) {
        return fail(InitFailure::KeyPair, QStringLiteral("exportKeyPair failed"));
    }
    // Only the private key counts: the public PEM is derived from it below.
    if (privatePem.isEmpty()) {
        return fail(InitFailure::KeyPair, QStringLiteral("pubkey or privkey not found"));
    }
    bool resourceFault = false;
    m_key = readPrivateKeyPem(privatePem, passphrase, &resourceFault);
    if (!m_key) {
        return fail(resourceFault ? InitFailure::Resource : InitFailure::KeyPair,
                    QStringLiteral("convert privkey failed"));
    }
    // A stored public PEM that is empty or belongs to another key is replaced by the one derived
    // from the private key; whether the container keeps it does not matter to this engine. The key
    // is usable here, so a derived PEM can be missing only for want of resources.
    const QByteArray derivedPem = publicKeyPem(m_key.get());
    if (derivedPem.isEmpty()) {
        return fail(InitFailure::Resource, QStringLiteral("convert to jwk failed"));
    }
    if (derivedPem != publicPem) {
        publicPem = derivedPem;
        container->importKeyPair(publicPem, privatePem);
    }
    return adoptJwk(publicPem, m_key.get());
}

bool KECDSACrypto::adoptJwk(const QByteArray& publicPem, const EC_KEY* key) {
    const QByteArray jwkJson = publicPem.isEmpty() ? QByteArray() : p256JwkJson(key);
    // Only a usable P-256 key gets here, so a missing JWK is a resource fault.
    if (jwkJson.isEmpty()) {
        return fail(InitFailure::Resource, QStringLiteral("convert to jwk failed"));
    }
    // The JWK text: Base64url of the compact JWK JSON.
    m_jwk = jwkJson.toBase64(kBase64Url);
    return true;
}

bool KECDSACrypto::generateKeyPair(IStorageContainer* container, const QByteArray& passphrase) {
    if (!container) {
        return fail(InitFailure::KeyPair, QStringLiteral("keyStroge is nullptr"));
    }
    if (container->isReadOnly()) {
        return fail(InitFailure::KeyPair, QStringLiteral("keyStroge is read only"));
    }
    EcKeyPtr key = generateP256Key();
    if (!key) {
        m_key.reset();
        return fail(InitFailure::Resource, QStringLiteral("generate failed"));
    }
    m_key = std::move(key);
    const QByteArray publicPem = publicKeyPem(m_key.get());
    const QByteArray privatePem = privateKeyPem(m_key.get(), passphrase);
    if (publicPem.isEmpty() || privatePem.isEmpty()) {
        // privateKeyPem refuses an empty passphrase, which no later init changes.
        return fail(passphrase.isEmpty() ? InitFailure::KeyPair : InitFailure::Resource,
                    QStringLiteral("convert failed"));
    }
    if (!container->importKeyPair(publicPem, privatePem)) {
        return fail(InitFailure::KeyPair, QStringLiteral("importKeyPair failed"));
    }
    return adoptJwk(publicPem, m_key.get());
}

// Sign and verify run only on a ready engine and on the thread that initialised it; either refusal
// leaves the one text "check env failed".
bool KECDSACrypto::checkEnv() {
    if (m_initialized && m_key && QThread::currentThreadId() == m_ownerThread) return true;
    m_lastError = QStringLiteral("check env failed");
    return false;
}

bool KECDSACrypto::sign(const QByteArray& data, QByteArray& signature) {
    if (!checkEnv()) return false;
    // Digest and r || s stay on the stack: one allocation per signature, for its text.
    unsigned char digest[kMaxDigestBytes];
    if (!digestInto(data, digest)) {
        m_lastError = QStringLiteral("sign failed");
        return false;
    }
    EcdsaSigPtr sig(ECDSA_do_sign(digest, kSigningCurve.digestBytes, m_key.get()));
    // Every failed step of signing leaves the one text "sign failed"; OpenSSL's reasons are cleared
    // so they reach no later caller.
    if (!sig) {
        ERR_clear_error();
        m_lastError = QStringLiteral("sign failed");
        return false;
    }
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    // r || s, each left-padded with zero bytes to the field size: the JWS form of an ECDSA
    // signature.
    unsigned char raw[kSigningCurve.signatureBytes()];
    if (!scalarBytes(r, raw) || !scalarBytes(s, raw + kSigningCurve.fieldBytes)) {
        ERR_clear_error();
        m_lastError = QStringLiteral("sign failed");
        return false;
    }
    // A signature made after OpenSSL got round a failed step of its own (an allocation it
    // retried) leaves that reason behind; it belongs to no later caller. Looked at first: a clear
    // queue, the usual case, costs a signature no more than the look.
    if (ERR_peek_error() != 0) {
        ERR_clear_error();
    }
    signature = base64Url(reinterpret_cast<const char*>(raw), sizeof raw);
    return true;
}

bool KECDSACrypto::verify(const QByteArray& data, const QByteArray& signature) {
    if (!checkEnv()) return false;
    if (verifyDigest(m_key.get(), digestOf(data), QByteArray::fromBase64(signature, kBase64Url))) {
        return true;
    }
    ERR_clear_error();
    m_lastError = QStringLiteral("verify failed");
    return false;
}

bool KECDSACrypto::verifyWithJwk(const QByteArray& jwk, const QByteArray& data,
                                 const QByteArray& signature) {
    if (!checkEnv()) return false;
    // The JWK JSON comes in the standard Base64 alphabet; the decoder skips characters outside it.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromBase64(jwk));
    if (!document.isObject()) return false;
    const QJsonObject members = document.object();
    const QByteArray x =
        QByteArray::fromBase64(members.value(QStringLiteral("x")).toString().toUtf8(), kBase64Url);
    const QByteArray y =
        QByteArray::fromBase64(members.value(QStringLiteral("y")).toString().toUtf8(), kBase64Url);
    EcKeyPtr key = p256PublicKeyFromCoordinates(x, y);
    const bool valid = key && verifyDigest(key.get(), digestOf(data),
                                           QByteArray::fromBase64(signature, kBase64Url));
    if (!valid) ERR_clear_error();
    return valid;
}

void KECDSACrypto::uninit() {
    if (!m_initialized) return;
    m_initialized = false;
    m_key.reset();
}

QByteArray KECDSACrypto::getJwkPublicKey() { return m_jwk; }

QString KECDSACrypto::algorithm() { return QLatin1String(kSigningCurve.jwsAlgorithm); }

QString KECDSACrypto::lastError() { return m_lastError; }

}  // namespace orriscore
