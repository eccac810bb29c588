#include "crypto/kecdsacrypto.h"

#include <cstring>

#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include "common/istoragecontainer.h"
#include "crypto/p256point.h"
#include "crypto/pemcipher.h"

namespace orriscore {

namespace {

constexpr int kCoordinateBytes = 32;
constexpr int kScalarBytes = 32;

const QByteArray::Base64Options kBase64Url =
    QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// OpenSSL's password callback for reading and writing the private key PEM. The passphrase goes
// straight from the caller's array into OpenSSL's buffer, which OpenSSL wipes after use, so no copy
// of it is left with us. It must fit with its NUL; otherwise the PEM operation fails.
int passphraseCallback(char* buf, int size, int /*rwflag*/, void* userdata) {
    const auto* passphrase = static_cast<const QByteArray*>(userdata);
    if (!passphrase || buf == nullptr || passphrase->size() >= size) return 0;
    std::memcpy(buf, passphrase->constData(), static_cast<size_t>(passphrase->size()));
    buf[passphrase->size()] = '\0';
    return passphrase->size();
}

QByteArray memoryBioBytes(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    if (size <= 0 || data == nullptr) return QByteArray();
    return QByteArray(data, static_cast<int>(size));
}

// ES256 is ECDSA on P-256 alone. A key on another curve, even one of 256 bits (secp256k1,
// brainpoolP256r1), would sign, and its JWK would claim P-256 for a point that is not on it.
// Explicit parameters are named by the decoder when they are exactly a known curve's, so the name
// decides for them too.
bool isP256(const EC_KEY* key) {
    const EC_GROUP* group = key ? EC_KEY_get0_group(key) : nullptr;
    return group && EC_GROUP_get_curve_name(group) == NID_X9_62_prime256v1;
}

// The public point a private key carries is d*G: otherwise its JWK would name a key that did not
// make the signatures.
bool publicPointMatches(const EC_KEY* key) {
    const EC_GROUP* group = EC_KEY_get0_group(key);
    const EC_POINT* point = EC_KEY_get0_public_key(key);
    const BIGNUM* d = EC_KEY_get0_private_key(key);
    if (!group || !point || !d) return false;
    EcPointPtr derived(EC_POINT_new(group));
    BnCtxPtr ctx(BN_CTX_new());
    return derived && ctx &&
           EC_POINT_mul(group, derived.get(), d, nullptr, nullptr, ctx.get()) == 1 &&
           EC_POINT_cmp(group, derived.get(), point, ctx.get()) == 0;
}

// What PEM_bytes_read_bio hands out: the block's name and its DER, which is wiped before it is
// freed, as it holds the private key once the block is decrypted.
struct PemBlock {
    char* name = nullptr;
    unsigned char* der = nullptr;
    long size = 0;
    ~PemBlock() {
        OPENSSL_clear_free(der, static_cast<size_t>(size));
        OPENSSL_free(name);
    }
};

// The EC key of a PKCS#8 PrivateKeyInfo; null for another algorithm's key.
EcKeyPtr ecKeyOf(const PKCS8_PRIV_KEY_INFO* info) {
    EvpPkeyPtr pkey(info ? EVP_PKCS82PKEY(info) : nullptr);
    return EcKeyPtr(pkey ? EVP_PKEY_get1_EC_KEY(pkey.get()) : nullptr);
}

// The private key PEM read as OpenSSL 1.1's PEM_read_bio_ECPrivateKey reads it, on 1.1 and 3
// alike: the first block named as a private key decides. "EC PRIVATE KEY" is SEC 1 ECPrivateKey
// DER, decrypted by PEM_bytes_read_bio with the passphrase when its Proc-Type and DEK-Info headers
// say so (and, failing SEC 1, PKCS#8 in the same bytes, as 1.1 tries); "PRIVATE KEY" is PKCS#8;
// "ENCRYPTED PRIVATE KEY" is PKCS#8 under a password-based cipher. OpenSSL 3's own reader builds a
// decoder chain on every call, some 280 us against 10 us here: most of a sign-in's first call.
EcKeyPtr readPrivateKey(const QByteArray& pem, const QByteArray& passphrase) {
    // The PEM text up to its first NUL byte (QByteArray always ends in one).
    BioPtr bio(BIO_new_mem_buf(pem.constData(), -1));
    PemBlock block;
    if (!bio ||
        PEM_bytes_read_bio(&block.der, &block.size, &block.name, PEM_STRING_EVP_PKEY, bio.get(),
                           passphraseCallback, const_cast<QByteArray*>(&passphrase)) != 1) {
        return nullptr;
    }
    const unsigned char* p = block.der;
    if (std::strcmp(block.name, PEM_STRING_ECPRIVATEKEY) == 0) {
        if (EcKeyPtr key{d2i_ECPrivateKey(nullptr, &p, block.size)}) return key;
        p = block.der;
        const Pkcs8InfoPtr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, block.size));
        return ecKeyOf(info.get());
    }
    if (std::strcmp(block.name, PEM_STRING_PKCS8INF) == 0) {
        const Pkcs8InfoPtr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, block.size));
        return ecKeyOf(info.get());
    }
    if (std::strcmp(block.name, PEM_STRING_PKCS8) == 0) {
        const X509SigPtr sealed(d2i_X509_SIG(nullptr, &p, block.size));
        if (!sealed) return nullptr;
        char buffer[PEM_BUFSIZE];
        const int length =
            passphraseCallback(buffer, sizeof buffer, 0, const_cast<QByteArray*>(&passphrase));
        const Pkcs8InfoPtr info(PKCS8_decrypt(sealed.get(), buffer, length));
        OPENSSL_cleanse(buffer, sizeof buffer);
        return ecKeyOf(info.get());
    }
    // Another algorithm's key ("RSA PRIVATE KEY"...).
    return nullptr;
}

// SubjectPublicKeyInfo PEM ("PUBLIC KEY") of the key, the bytes PEM_write_bio_EC_PUBKEY writes but
// without OpenSSL 3's encoder set-up; empty when the public point is missing or OpenSSL fails.
// Always the uncompressed point, as the host writes it: a key read from a PEM that stores its point
// compressed keeps that form, and its public PEM would not match the host's.
QByteArray publicKeyPem(EC_KEY* key) {
    if (!key || !EC_KEY_get0_public_key(key)) return QByteArray();
    EC_KEY_set_conv_form(key, POINT_CONVERSION_UNCOMPRESSED);
    unsigned char* der = nullptr;
    const int size = i2d_EC_PUBKEY(key, &der);
    const SslBytesPtr held(der);
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (size <= 0 || !bio || PEM_write_bio(bio.get(), PEM_STRING_PUBLIC, "", der, size) <= 0) {
        return QByteArray();
    }
    return memoryBioBytes(bio.get());
}

// Traditional SEC 1 EC private key PEM, AES-256-CBC under the passphrase (DEK-Info header);
// empty on failure.
QByteArray privateKeyPem(EC_KEY* key, const QByteArray& passphrase) {
    if (!key) return QByteArray();
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_ECPrivateKey(bio.get(), key, EVP_aes_256_cbc(), nullptr, 0,
                                   passphraseCallback, const_cast<QByteArray*>(&passphrase)) != 1) {
        return QByteArray();
    }
    return memoryBioBytes(bio.get());
}

// A coordinate as 32 bytes big-endian, left-filled with zeros, in Base64url (43 characters).
bool coordinateText(const BIGNUM* value, QByteArray& text) {
    unsigned char bytes[kCoordinateBytes];
    if (BN_bn2binpad(value, bytes, kCoordinateBytes) != kCoordinateBytes) return false;
    text = QByteArray(reinterpret_cast<const char*>(bytes), kCoordinateBytes).toBase64(kBase64Url);
    return true;
}

// The JWK JSON of the key's public point: {"crv":"P-256","kty":"EC","x":...,"y":...}, compact,
// members in ascending key order. Only a P-256 key has one.
bool convertToJwk(const EC_KEY* key, QByteArray& jwkJson) {
    if (!isP256(key)) return false;
    const EC_GROUP* group = EC_KEY_get0_group(key);
    const EC_POINT* point = EC_KEY_get0_public_key(key);
    if (!group || !point) return false;
    BignumPtr x(BN_new()), y(BN_new());
    BnCtxPtr ctx(BN_CTX_new());
    if (!x || !y || !ctx ||
        EC_POINT_get_affine_coordinates_GFp(group, point, x.get(), y.get(), ctx.get()) != 1) {
        return false;
    }
    QByteArray xText, yText;
    if (!coordinateText(x.get(), xText) || !coordinateText(y.get(), yText)) return false;

    QJsonObject jwk;
    jwk.insert(QStringLiteral("kty"), QStringLiteral("EC"));
    jwk.insert(QStringLiteral("crv"), QStringLiteral("P-256"));
    jwk.insert(QStringLiteral("x"), QString::fromLatin1(xText));
    jwk.insert(QStringLiteral("y"), QString::fromLatin1(yText));
    jwkJson = QJsonDocument(jwk).toJson(QJsonDocument::Compact);
    return true;
}

// A signature component as 32 bytes big-endian, left-filled with zeros. A P-256 scalar is never
// zero and never needs more than 32 bytes; any other value is refused rather than producing a
// signature of the wrong size.
bool scalarBytes(const BIGNUM* value, unsigned char* bytes) {
    if (!value || BN_is_zero(value)) return false;
    return BN_bn2binpad(value, bytes, kScalarBytes) == kScalarBytes;
}

// Checks r || s against a SHA-256 digest. The signature is split into two halves of equal length
// (a last odd byte is ignored), each read as a big-endian integer.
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

// SHA-256 through OpenSSL's digest: the same 32 bytes as QCryptographicHash at a fraction of the
// cost, which counts beside the ECDSA operation on every signature. False when OpenSSL fails.
bool sha256Into(const QByteArray& data, unsigned char* digest) {
    SHA256_CTX ctx;
    return SHA256_Init(&ctx) == 1 &&
           SHA256_Update(&ctx, data.constData(), static_cast<size_t>(data.size())) == 1 &&
           SHA256_Final(digest, &ctx) == 1;
}

// The same as a byte array; empty when OpenSSL fails, which verify refuses.
QByteArray sha256(const QByteArray& data) {
    QByteArray digest(SHA256_DIGEST_LENGTH, '\0');
    if (!sha256Into(data, reinterpret_cast<unsigned char*>(digest.data()))) return QByteArray();
    return digest;
}

}  // namespace

KECDSACrypto::~KECDSACrypto() { uninit(); }

bool KECDSACrypto::init(const QVariantMap&) { return false; }

bool KECDSACrypto::init(IStorageContainer* container, const QByteArray& passphrase) {
    if (!container || m_initialized) return false;
    m_initialized = true;
    m_ownerThread = QThread::currentThreadId();
    const bool ready = loadKeyPair(container, passphrase) || generateKeyPair(container, passphrase);
    // A failed PEM read or a refused container leaves reasons in OpenSSL's per-thread queue that
    // belong to no later caller.
    ERR_clear_error();
    if (ready) return true;
    uninit();
    return false;
}

bool KECDSACrypto::loadKeyPair(IStorageContainer* container, const QByteArray& passphrase) {
    if (!container) {
        m_lastError = QStringLiteral("keyStroge is nullptr");
        return false;
    }
    QByteArray publicPem;
    QByteArray privatePem;
    if (!container->exportKeyPair(publicPem, privatePem)) {
        m_lastError = QStringLiteral("exportKeyPair failed");
        return false;
    }
    // Only the private key counts: the public PEM is derived from it below.
    if (privatePem.isEmpty()) {
        m_lastError = QStringLiteral("pubkey or privkey not found");
        return false;
    }
    if (!pemNeedsNoLegacyAlgorithm(privatePem)) {
        m_lastError = QStringLiteral("convert privkey failed");
        return false;
    }
    m_key = readPrivateKey(privatePem, passphrase);
    if (!m_key || !isP256(m_key.get()) || !publicPointMatches(m_key.get())) {
        m_key.reset();
        m_lastError = QStringLiteral("convert privkey failed");
        return false;
    }
    // A stored public PEM that is empty or belongs to another key is replaced by the one derived
    // from the private key; whether the container keeps it does not matter to this engine.
    const QByteArray derivedPem = publicKeyPem(m_key.get());
    if (derivedPem != publicPem) {
        publicPem = derivedPem;
        container->importKeyPair(publicPem, privatePem);
    }
    return adoptJwk(publicPem, m_key.get());
}

bool KECDSACrypto::adoptJwk(const QByteArray& publicPem, const EC_KEY* key) {
    QByteArray jwkJson;
    if (publicPem.isEmpty() || !convertToJwk(key, jwkJson)) {
        m_lastError = QStringLiteral("convert to jwk failed");
        return false;
    }
    // The JWK text: Base64url of the compact JWK JSON.
    m_jwk = jwkJson.toBase64(kBase64Url);
    return true;
}

bool KECDSACrypto::generateKeyPair(IStorageContainer* container, const QByteArray& passphrase) {
    if (!container) {
        m_lastError = QStringLiteral("keyStroge is nullptr");
        return false;
    }
    if (container->isReadOnly()) {
        m_lastError = QStringLiteral("keyStroge is read only");
        return false;
    }
    EcKeyPtr key(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
    if (!key || EC_KEY_generate_key(key.get()) != 1) {
        m_key.reset();
        m_lastError = QStringLiteral("generate failed");
        return false;
    }
    m_key = std::move(key);
    const QByteArray publicPem = publicKeyPem(m_key.get());
    const QByteArray privatePem = privateKeyPem(m_key.get(), passphrase);
    if (publicPem.isEmpty() || privatePem.isEmpty()) {
        m_lastError = QStringLiteral("convert failed");
        return false;
    }
    if (!container->importKeyPair(publicPem, privatePem)) {
        m_lastError = QStringLiteral("importKeyPair failed");
        return false;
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
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (!sha256Into(data, digest)) {
        m_lastError = QStringLiteral("sign failed");
        return false;
    }
    EcdsaSigPtr sig(ECDSA_do_sign(digest, SHA256_DIGEST_LENGTH, m_key.get()));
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
    // r || s, each left-padded with zero bytes to 32 bytes: the JWS form of an ES256 signature.
    unsigned char raw[2 * kScalarBytes];
    if (!scalarBytes(r, raw) || !scalarBytes(s, raw + kScalarBytes)) {
        m_lastError = QStringLiteral("sign failed");
        return false;
    }
    signature = QByteArray::fromRawData(reinterpret_cast<const char*>(raw), sizeof raw)
                    .toBase64(kBase64Url);
    return true;
}

bool KECDSACrypto::verify(const QByteArray& data, const QByteArray& signature) {
    if (!checkEnv()) return false;
    if (verifyDigest(m_key.get(), sha256(data), QByteArray::fromBase64(signature, kBase64Url))) {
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
    const bool valid =
        key && verifyDigest(key.get(), sha256(data), QByteArray::fromBase64(signature, kBase64Url));
    if (!valid) ERR_clear_error();
    return valid;
}

void KECDSACrypto::uninit() {
    if (!m_initialized) return;
    m_initialized = false;
    m_key.reset();
}

QByteArray KECDSACrypto::getJwkPublicKey() { return m_jwk; }

QString KECDSACrypto::algorithm() { return QStringLiteral("ES256"); }

QString KECDSACrypto::lastError() { return m_lastError; }

}  // namespace orriscore
