// The key-file module on its own: what it writes, what it reads back, and the JWK it builds.
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include "common/biobytes.h"
#include "crypto/cryptotestsupport.h"
#include "crypto/kecdsacrypto.h"
#include "crypto/keyfile.h"
#include "crypto/p256jwk.h"

namespace {

using cryptotest::MemoryContainer;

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
        // A failed row ends here; the rows after it still run.
        [&] {
            orriscore::EcKeyPtr key = cryptotest::p256KeyFromScalar(cryptotest::fromBase64Url(c.d));
            ASSERT_TRUE(key);
            EXPECT_EQ(
                orriscore::p256JwkJson(key.get()),
                "{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"" + c.x + "\",\"y\":\"" + c.y + "\"}");
            EXPECT_TRUE(orriscore::isUsableP256KeyPair(key.get()));
        }();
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

// DER of a length and its contents, as one tag's body.
QByteArray derOf(char tag, const QByteArray& contents) {
    QByteArray out(1, tag);
    const int size = contents.size();
    if (size < 0x80) {
        out += static_cast<char>(size);
    } else {
        out += '\x82';
        out += static_cast<char>(size >> 8);
        out += static_cast<char>(size & 0xff);
    }
    return out + contents;
}

// What the ECPrivateKey below carries as its public key.
enum class PublicPart { Derived, LeftOut, Infinity };

// An unencrypted "EC PRIVATE KEY" PEM (SEC 1 ECPrivateKey, named curve P-256) whose private key
// octets are exactly scalar and whose public point is (scalar mod n)*G: a key OpenSSL's decoder
// takes whatever the scalar's size. Empty when that point is at infinity (scalar n). With LeftOut
// the optional public key is missing (the decoder derives it), with Infinity it is the point at
// infinity's encoding, the single octet 00.
QByteArray pemWithScalar(const QByteArray& scalar, PublicPart part = PublicPart::Derived) {
    orriscore::EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    orriscore::BignumPtr d(BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.constData()),
                                     scalar.size(), nullptr));
    orriscore::BignumPtr reduced(BN_new());
    orriscore::BnCtxPtr ctx(BN_CTX_new());
    orriscore::EcPointPtr point(group ? EC_POINT_new(group.get()) : nullptr);
    QByteArray encoded(65, '\0');
    if (part != PublicPart::Derived) {
        encoded = part == PublicPart::Infinity ? QByteArray(1, '\0') : QByteArray();
    } else if (!point || !d || !reduced || !ctx ||
               BN_nnmod(reduced.get(), d.get(), EC_GROUP_get0_order(group.get()), ctx.get()) != 1 ||
               EC_POINT_mul(group.get(), point.get(), reduced.get(), nullptr, nullptr, ctx.get()) !=
                   1 ||
               EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                                  reinterpret_cast<unsigned char*>(encoded.data()), 65,
                                  ctx.get()) != 65) {
        return QByteArray();
    }
    const QByteArray p256Oid = QByteArray::fromHex("06082a8648ce3d030107");
    const QByteArray publicKey = part == PublicPart::LeftOut
                                     ? QByteArray()
                                     : derOf('\xa1', derOf(0x03, QByteArray(1, '\0') + encoded));
    const QByteArray der = derOf(0x30, QByteArray::fromHex("020101") + derOf(0x04, scalar) +
                                           derOf('\xa0', p256Oid) + publicKey);
    orriscore::BioPtr bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio(bio.get(), PEM_STRING_ECPRIVATEKEY, "",
                      reinterpret_cast<const unsigned char*>(der.constData()), der.size()) <= 0) {
        return QByteArray();
    }
    return orriscore::memoryBioBytes(bio.get());
}

// The private scalar must lie in [1, n-1], as OpenSSL's key check asks. The decoder takes any
// octets, and a point derived from d mod n matches, so without that check a larger scalar gave a
// JWK and then no signature (above 2^256) or signatures as d mod n (below it).
TEST(KeyFile, ScalarOutsideTheOrderIsAnUnusableKeyPair) {
    orriscore::EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    ASSERT_TRUE(group);
    const BIGNUM* n = EC_GROUP_get0_order(group.get());
    const auto bytesOf = [](const BIGNUM* value) {
        QByteArray out(BN_num_bytes(value), '\0');
        BN_bn2bin(value, reinterpret_cast<unsigned char*>(out.data()));
        return out;
    };
    // a + 12345, or a - 1.
    const auto near = [&](const BIGNUM* a, bool below) {
        orriscore::BignumPtr sum(BN_dup(a));
        if (!sum || (below ? BN_sub_word(sum.get(), 1) : BN_add_word(sum.get(), 12345)) != 1) {
            return QByteArray();
        }
        return bytesOf(sum.get());
    };
    orriscore::BignumPtr two300(BN_new());
    ASSERT_TRUE(two300 && BN_lshift(two300.get(), BN_value_one(), 300) == 1);
    const QByteArray d0 = QByteArray::fromHex("3039");  // 12345

    struct Case {
        const char* name;
        QByteArray scalar;
        PublicPart part;
        bool usable;
    } cases[] = {
        {"d", d0, PublicPart::Derived, true},
        {"1", QByteArray(1, '\1'), PublicPart::Derived, true},
        {"n - 1", near(n, true), PublicPart::Derived, true},
        {"d in 33 octets, led by zeros", QByteArray(31, '\0') + d0, PublicPart::Derived, true},
        {"d, public key left out", d0, PublicPart::LeftOut, true},
        {"n, public key left out", bytesOf(n), PublicPart::LeftOut, false},
        {"n, public key the point at infinity", bytesOf(n), PublicPart::Infinity, false},
        {"n + d", near(n, false), PublicPart::Derived, false},
        {"2^256 - 1", QByteArray(32, '\xff'), PublicPart::Derived, false},
        {"2^300 + d", near(two300.get(), false), PublicPart::Derived, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed row ends here; the rows after it still run.
        [&] {
            MemoryContainer container(true);
            container.privatePem = pemWithScalar(c.scalar, c.part);
            ASSERT_FALSE(container.privatePem.isEmpty());
            EXPECT_EQ(static_cast<bool>(orriscore::readPrivateKeyPem(container.privatePem, {})),
                      c.usable);

            orriscore::KECDSACrypto engine;
            EXPECT_EQ(engine.init(&container, kPassphrase), c.usable);
            EXPECT_EQ(engine.getJwkPublicKey().isEmpty(), !c.usable);
            QByteArray signature;
            EXPECT_EQ(engine.sign("data", signature), c.usable);
            if (c.usable) {
                EXPECT_TRUE(engine.verifyWithJwk(
                    cryptotest::engineJwkForVerify(engine.getJwkPublicKey()), "data", signature));
            }
        }();
    }
}

}  // namespace
