// The curve descriptor against what the engine makes and takes: a signature the engine makes must
// verify under the descriptor's curve and digest as OpenSSL computes them, and one OpenSSL makes
// that way must verify in the engine, through both of its verify calls. Signing and verifying that
// came to disagree on the curve or the digest fail here.
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <QFile>
#include <QJsonObject>

#include "crypto/cryptotestsupport.h"
#include "crypto/curve.h"
#include "crypto/kecdsacrypto.h"

namespace {

using orriscore::kSigningCurve;

const QByteArray kPassphrase = QByteArrayLiteral("curve-test-passphrase");
const QByteArray kData = QByteArrayLiteral("header.claims");

// The digest of data as OpenSSL's EVP interface computes it for the descriptor's digest size:
// independent of the descriptor's own digest function.
QByteArray evpDigest(const QByteArray& data) {
    const EVP_MD* md = kSigningCurve.digestBytes == 32   ? EVP_sha256()
                       : kSigningCurve.digestBytes == 48 ? EVP_sha384()
                                                         : EVP_sha512();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, &size, md, nullptr) !=
        1) {
        return QByteArray();
    }
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(size));
}

class CurveDescriptor : public ::testing::Test {
protected:
    void SetUp() override {
        key = cryptotest::newSigningKey();
        ASSERT_TRUE(key);
        container.privatePem = cryptotest::encryptedPrivatePemOf(key.get(), kPassphrase);
        ASSERT_TRUE(engine.init(&container, kPassphrase)) << engine.lastError().toStdString();
    }

    cryptotest::MemoryContainer container{true};
    orriscore::EcKeyPtr key;
    orriscore::KECDSACrypto engine;
};

TEST_F(CurveDescriptor, EngineSignaturesVerifyUnderTheDescriptorsCurveAndDigest) {
    EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(key.get())), kSigningCurve.nid);
    QByteArray text;
    ASSERT_TRUE(engine.sign(kData, text));
    EXPECT_EQ(text.size(), kSigningCurve.signatureTextLength());
    const QByteArray raw = cryptotest::fromBase64Url(text);
    ASSERT_EQ(raw.size(), kSigningCurve.signatureBytes());
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
    orriscore::EcdsaSigPtr sig(ECDSA_SIG_new());
    ASSERT_TRUE(sig);
    ASSERT_EQ(ECDSA_SIG_set0(
                  sig.get(), BN_bin2bn(bytes, kSigningCurve.fieldBytes, nullptr),
                  BN_bin2bn(bytes + kSigningCurve.fieldBytes, kSigningCurve.fieldBytes, nullptr)),
              1);
    const QByteArray digest = evpDigest(kData);
    ASSERT_EQ(digest.size(), kSigningCurve.digestBytes);
    EXPECT_EQ(ECDSA_do_verify(reinterpret_cast<const unsigned char*>(digest.constData()),
                              digest.size(), sig.get(), key.get()),
              1);
}

TEST_F(CurveDescriptor, SignaturesMadeUnderTheDescriptorVerifyInTheEngine) {
    const QByteArray digest = evpDigest(kData);
    orriscore::EcdsaSigPtr sig(ECDSA_do_sign(
        reinterpret_cast<const unsigned char*>(digest.constData()), digest.size(), key.get()));
    ASSERT_TRUE(sig);
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    QByteArray raw(kSigningCurve.signatureBytes(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    ASSERT_EQ(BN_bn2binpad(r, out, kSigningCurve.fieldBytes), kSigningCurve.fieldBytes);
    ASSERT_EQ(BN_bn2binpad(s, out + kSigningCurve.fieldBytes, kSigningCurve.fieldBytes),
              kSigningCurve.fieldBytes);
    const QByteArray text = cryptotest::toBase64Url(raw);

    EXPECT_TRUE(engine.verify(kData, text));
    EXPECT_TRUE(engine.verifyWithJwk(cryptotest::engineJwkForVerify(engine.getJwkPublicKey()),
                                     kData, text));
    EXPECT_FALSE(engine.verify(kData + 'x', text));
}

TEST_F(CurveDescriptor, JwkAndAlgorithmNameTheDescriptorsCurve) {
    // ES256 as RFC 7518 names it, written as the standard writes it rather than taken from the
    // descriptor under test.
    const QJsonObject jwk = cryptotest::engineJwkMembers(engine.getJwkPublicKey());
    EXPECT_EQ(jwk.value(QStringLiteral("crv")).toString(), QStringLiteral("P-256"));
    EXPECT_EQ(
        cryptotest::fromBase64Url(jwk.value(QStringLiteral("x")).toString().toLatin1()).size(), 32);
    EXPECT_EQ(engine.algorithm(), QStringLiteral("ES256"));
    // The signature's text length that the other tests take from the descriptor: r || s, 64 bytes,
    // as 86 Base64url characters.
    EXPECT_EQ(kSigningCurve.signatureTextLength(), 86);
}

QString sourceFile(const char* relativePath) {
    QFile file(QStringLiteral(ORRIS_SOURCE_DIR "/") + QLatin1String(relativePath));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// What the page reference, the kit's and the support tool's pages say of the signatures, the JWK,
// the token header and the host's key, against the descriptor: a curve changed in one place leaves
// none of these stale.
TEST(CurveDocuments, ReferencePagesDescribeTheDescriptorsCurve) {
    const QString crv = QLatin1String(kSigningCurve.jwkCurve);
    const QString alg = QLatin1String(kSigningCurve.jwsAlgorithm);
    const QString header = QStringLiteral("{\"alg\":\"%1\",\"typ\":\"JWT\"}").arg(alg);
    const QString characters = QString::number(kSigningCurve.signatureTextLength());
    const struct {
        const char* file;
        QString text;
    } rows[] = {
        {"types/orrisauth.d.ts", QStringLiteral("PEM of a %1 public key").arg(crv)},
        {"types/orrisauth.d.ts", QStringLiteral("{\"crv\":\"%1\",\"kty\":\"EC\",").arg(crv)},
        {"types/orrisauth.d.ts",
         QStringLiteral("An %1 signature of the login data: Base64url (no padding) of the %2-byte "
                        "r || s\n         * over SHA-%3 of its UTF-8 bytes (%4 characters)")
             .arg(alg)
             .arg(kSigningCurve.signatureBytes())
             .arg(kSigningCurve.digestBytes * 8)
             .arg(characters)},
        {"types/orrisauth.d.ts", QStringLiteral("a compact JWS (%1) with the header").arg(alg)},
        {"types/orrisauth.d.ts", header},
        {"docs/pages.md",
         QStringLiteral("the signature text is %1 Base64url characters").arg(characters)},
        {"docs/pages.md", header},
        {"README.md", QStringLiteral("an %1 signature (`r || s`, Base64url)").arg(alg)},
        {"docs/kit.md",
         QStringLiteral("`pub`: the %1 public key as SubjectPublicKeyInfo PEM").arg(crv)},
        {"docs/kit.md", QStringLiteral("The key must be on %1:").arg(crv)},
        {"docs/support.md", QStringLiteral("| private key | `usable` | %1, decrypts").arg(crv)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.file) + ": " + row.text.toStdString());
        const QString text = sourceFile(row.file);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_TRUE(text.contains(row.text));
    }
}

}  // namespace
