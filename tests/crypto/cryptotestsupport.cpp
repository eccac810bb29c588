#include "crypto/cryptotestsupport.h"

#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <QFile>
#include <QJsonDocument>
#include "common/biobytes.h"
#include "crypto/curve.h"
#include "crypto/kecdsacrypto.h"

namespace cryptotest {

using namespace orriscore;

bool MemoryContainer::importKeyPair(const QByteArray& publicKeyPem,
                                    const QByteArray& privateKeyPem) {
    imports.append({publicKeyPem, privateKeyPem});
    if (!importSucceeds) return false;
    publicPem = publicKeyPem;
    privatePem = privateKeyPem;
    return true;
}

bool MemoryContainer::exportKeyPair(QByteArray& publicKeyPem, QByteArray& privateKeyPem) {
    ++exports;
    if (!exportSucceeds) return false;
    publicKeyPem = publicPem;
    privateKeyPem = privatePem;
    return true;
}

QByteArray toBase64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray fromBase64Url(const QByteArray& text) {
    return QByteArray::fromBase64(text, QByteArray::Base64UrlEncoding);
}

EcKeyPtr newSigningKey() {
    EcKeyPtr key(EC_KEY_new_by_curve_name(kSigningCurve.nid));
    if (!key || EC_KEY_generate_key(key.get()) != 1) return nullptr;
    return key;
}

EcKeyPtr p256KeyFromScalar(const QByteArray& d) {
    EcKeyPtr key(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
    BignumPtr scalar(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(d.constData()), d.size(), nullptr));
    if (!key || !scalar) return nullptr;
    const EC_GROUP* group = EC_KEY_get0_group(key.get());
    EcPointPtr point(EC_POINT_new(group));
    if (!point || EC_POINT_mul(group, point.get(), scalar.get(), nullptr, nullptr, nullptr) != 1 ||
        EC_KEY_set_private_key(key.get(), scalar.get()) != 1 ||
        EC_KEY_set_public_key(key.get(), point.get()) != 1) {
        return nullptr;
    }
    return key;
}

QPair<QByteArray, QByteArray> coordinates(const EC_KEY* key) {
    BignumPtr x(BN_new()), y(BN_new());
    const int size = kSigningCurve.fieldBytes;
    QByteArray xb(size, '\0'), yb(size, '\0');
    if (EC_POINT_get_affine_coordinates_GFp(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key),
                                            x.get(), y.get(), nullptr) != 1 ||
        BN_bn2binpad(x.get(), reinterpret_cast<unsigned char*>(xb.data()), size) != size ||
        BN_bn2binpad(y.get(), reinterpret_cast<unsigned char*>(yb.data()), size) != size) {
        return {};
    }
    return {xb, yb};
}

QByteArray publicPemOf(EC_KEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_EC_PUBKEY(bio.get(), key) != 1) return QByteArray();
    return memoryBioBytes(bio.get());
}

QByteArray encryptedPrivatePemOf(EC_KEY* key, const QByteArray& passphrase) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    QByteArray pass = passphrase;
    if (PEM_write_bio_ECPrivateKey(bio.get(), key, EVP_aes_256_cbc(),
                                   reinterpret_cast<unsigned char*>(pass.data()), pass.size(),
                                   nullptr, nullptr) != 1) {
        return QByteArray();
    }
    return memoryBioBytes(bio.get());
}

EcKeyPtr readPrivatePem(const QByteArray& pem, const QByteArray& passphrase) {
    BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    QByteArray pass = passphrase;  // OpenSSL's default callback takes the text up to its NUL
    return EcKeyPtr(PEM_read_bio_ECPrivateKey(bio.get(), nullptr, nullptr, pass.data()));
}

EcKeyPtr readPublicPem(const QByteArray& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    return EcKeyPtr(PEM_read_bio_EC_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

QByteArray jwkTextForVerify(const QByteArray& xText, const QByteArray& yText) {
    QJsonObject jwk;
    jwk.insert(QStringLiteral("kty"), QStringLiteral("EC"));
    jwk.insert(QStringLiteral("crv"), QLatin1String(kSigningCurve.jwkCurve));
    jwk.insert(QStringLiteral("x"), QString::fromLatin1(xText));
    jwk.insert(QStringLiteral("y"), QString::fromLatin1(yText));
    return QJsonDocument(jwk).toJson(QJsonDocument::Compact).toBase64();
}

QByteArray engineJwkForVerify(const QByteArray& engineJwkText) {
    return fromBase64Url(engineJwkText).toBase64();
}

QJsonObject engineJwkMembers(const QByteArray& engineJwkText) {
    return QJsonDocument::fromJson(fromBase64Url(engineJwkText)).object();
}

QJsonObject readVectorFile(const QString& name) {
    // The vectors live in a wycheproof/ folder beside their licence.
    QFile file(QStringLiteral(ORRIS_TEST_DATA_DIR "/wycheproof/") + name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool signUntilZeroLed(KECDSACrypto& engine, ZeroLed part, QByteArray& data, QByteArray& signature,
                      int bound) {
    const int offset = part == ZeroLed::R ? 0 : kSigningCurve.fieldBytes;
    for (int i = 0; i < bound; ++i) {
        data = "message " + QByteArray::number(i);
        if (!engine.sign(data, signature)) return false;
        const QByteArray raw = fromBase64Url(signature);
        if (raw.size() == kSigningCurve.signatureBytes() && raw.at(offset) == '\0') return true;
    }
    return false;
}

bool initUntilZeroLedCoordinate(KECDSACrypto& engine, MemoryContainer& container,
                                const QByteArray& passphrase, int bound) {
    for (int i = 0; i < bound; ++i) {
        engine.uninit();
        container.exportSucceeds = false;  // nothing stored: the engine generates
        if (!engine.init(&container, passphrase)) return false;
        const QJsonObject members = engineJwkMembers(engine.getJwkPublicKey());
        for (const char* name : {"x", "y"}) {
            const QByteArray bytes =
                fromBase64Url(members.value(QLatin1String(name)).toString().toLatin1());
            if (bytes.size() == kSigningCurve.fieldBytes && bytes.at(0) == '\0') return true;
        }
    }
    return false;
}

}  // namespace cryptotest
