// The key-file module on its own: what it writes, what it reads back, and the JWK it builds.
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>

#include "crypto/cryptotestsupport.h"
#include "crypto/keyfile.h"
#include "crypto/p256jwk.h"

namespace {

const QByteArray kPassphrase = QByteArrayLiteral("key-file-test-passphrase");

QByteArray scalarOf(const EC_KEY* key) {
    QByteArray d(32, '\0');
    const BIGNUM* scalar = key ? EC_KEY_get0_private_key(key) : nullptr;
    if (!scalar || BN_bn2binpad(scalar, reinterpret_cast<unsigned char*>(d.data()), 32) != 32) {
        return QByteArray();
    }
    return d;
}

TEST(KeyFile, WrittenPemsReadBackAsTheSameKey) {
    orriscore::EcKeyPtr key = orriscore::generateP256Key();
    ASSERT_TRUE(key);
    const QByteArray priv = orriscore::privateKeyPem(key.get(), kPassphrase);
    EXPECT_TRUE(priv.startsWith("-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"));
    EXPECT_TRUE(priv.contains("\nDEK-Info: AES-256-CBC,"));

    orriscore::EcKeyPtr read = orriscore::readPrivateKeyPem(priv, kPassphrase);
    ASSERT_TRUE(read);
    EXPECT_EQ(scalarOf(read.get()), scalarOf(key.get()));
    EXPECT_EQ(cryptotest::coordinates(read.get()), cryptotest::coordinates(key.get()));
    EXPECT_FALSE(orriscore::readPrivateKeyPem(priv, kPassphrase + "x"));
    // Another reader opens it too.
    EXPECT_EQ(scalarOf(cryptotest::readPrivatePem(priv, kPassphrase).get()), scalarOf(key.get()));

    // The public PEM is OpenSSL's own, uncompressed whatever form the key was read in.
    const QByteArray pub = orriscore::publicKeyPem(key.get());
    EXPECT_EQ(pub, cryptotest::publicPemOf(key.get()));
    EC_KEY_set_conv_form(read.get(), POINT_CONVERSION_COMPRESSED);
    EXPECT_EQ(orriscore::publicKeyPem(read.get()), pub);

    // The passphrase and its NUL must fit OpenSSL's 1024-byte buffer, when written as when read.
    struct Case {
        const char* name;
        QByteArray passphrase;
        bool written;
    } cases[] = {
        {"empty", QByteArray(), false},
        {"1023 bytes", QByteArray(1023, 'p'), true},
        {"1024 bytes", QByteArray(1024, 'p'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray pem = orriscore::privateKeyPem(key.get(), c.passphrase);
        EXPECT_EQ(!pem.isEmpty(), c.written);
        if (c.written) {
            EXPECT_EQ(scalarOf(orriscore::readPrivateKeyPem(pem, c.passphrase).get()),
                      scalarOf(key.get()));
        }
    }
    EXPECT_TRUE(orriscore::privateKeyPem(nullptr, kPassphrase).isEmpty());
    EXPECT_TRUE(orriscore::publicKeyPem(nullptr).isEmpty());
}

// RFC 7515 Appendix A.3 and RFC 7517 Appendix A.1: d, and the JWK's x and y.
TEST(KeyFile, JwkJsonOfTheRfcKeys) {
    struct Case {
        const char* name;
        QByteArray d, x, y;
    } cases[] = {
        {"RFC 7515 A.3", "jpsQnnGQmL-YBIffH1136cspYG6-0iY7X1fCE9-E9LI",
         "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU",
         "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"},
        {"RFC 7517 A.1", "870MB6gfuTJ4HtUnUvYMyJpr5eUZNP4Bk43bVdj3eAE",
         "MKBCTNIcKUSDii11ySs3526iDZ8AiTo7Tu6KPAqv7D4",
         "4Etl6SRW2YiLUrN5vfvVHuhp7x8PxltmWWlbbM4IFyM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orriscore::EcKeyPtr key = cryptotest::p256KeyFromScalar(cryptotest::fromBase64Url(c.d));
        ASSERT_TRUE(key);
        EXPECT_EQ(orriscore::p256JwkJson(key.get()),
                  "{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"" + c.x + "\",\"y\":\"" + c.y + "\"}");
        EXPECT_TRUE(orriscore::isUsableP256KeyPair(key.get()));
    }
    orriscore::EcKeyPtr k1(EC_KEY_new_by_curve_name(NID_secp256k1));
    ASSERT_TRUE(k1 && EC_KEY_generate_key(k1.get()) == 1);
    EXPECT_TRUE(orriscore::p256JwkJson(k1.get()).isEmpty());
    EXPECT_FALSE(orriscore::isUsableP256KeyPair(k1.get()));
    orriscore::EcKeyPtr noPoint(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
    EXPECT_TRUE(orriscore::p256JwkJson(noPoint.get()).isEmpty());
    EXPECT_FALSE(orriscore::isUsableP256KeyPair(noPoint.get()));
    EXPECT_TRUE(orriscore::p256JwkJson(nullptr).isEmpty());
    EXPECT_FALSE(orriscore::isUsableP256KeyPair(nullptr));
}

}  // namespace
