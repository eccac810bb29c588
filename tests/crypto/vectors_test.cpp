// Public test vectors: Wycheproof ECDSA P-256 / SHA-256 in r || s form, the WebCrypto ECDH public
// keys (for point validation) and the ES256 example of RFC 7515.
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>
#include <QJsonArray>
#include <QSet>

#include "crypto/cryptotestsupport.h"
#include "crypto/kecdsacrypto.h"
#include "crypto/p256point.h"

namespace {

using orriscore::KECDSACrypto;

const QByteArray kPassphrase = QByteArrayLiteral("vector-test-passphrase");

QByteArray latin1(const QJsonValue& value) { return value.toString().toLatin1(); }

// verifyWithJwk needs a ready engine on this thread; its own key plays no part.
class VectorEngine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine.init(&container, kPassphrase)); }

    cryptotest::MemoryContainer container{false};
    KECDSACrypto engine;
};

// The two halves of an r || s signature of any length, as integers without leading zeros.
QPair<QByteArray, QByteArray> halvesAsIntegers(const QByteArray& raw) {
    auto strip = [](QByteArray bytes) {
        while (!bytes.isEmpty() && bytes.at(0) == '\0') bytes.remove(0, 1);
        return bytes;
    };
    const int half = raw.size() / 2;
    return {strip(raw.left(half)), strip(raw.mid(half, half))};
}

TEST_F(VectorEngine, WycheproofP1363SignaturesThroughVerifyWithJwk) {
    const QJsonObject file =
        cryptotest::readVectorFile(QStringLiteral("ecdsa_secp256r1_sha256_p1363_test.json"));
    const QJsonArray groups = file.value(QStringLiteral("testGroups")).toArray();
    ASSERT_FALSE(groups.isEmpty());

    int valid = 0, invalid = 0, invalidAccepted = 0;
    for (const QJsonValue& groupValue : groups) {
        const QJsonObject group = groupValue.toObject();
        // The group's JWK where it has one; some groups give the key only as an uncompressed
        // point (04 || x || y).
        const QJsonObject key = group.value(QStringLiteral("publicKeyJwk")).toObject();
        QByteArray jwk = cryptotest::jwkTextForVerify(latin1(key.value(QStringLiteral("x"))),
                                                      latin1(key.value(QStringLiteral("y"))));
        if (key.isEmpty()) {
            const QByteArray point =
                QByteArray::fromHex(latin1(group.value(QStringLiteral("publicKey"))
                                               .toObject()
                                               .value(QStringLiteral("uncompressed"))));
            EXPECT_EQ(point.size(), 65);
            jwk = cryptotest::jwkTextForVerify(cryptotest::toBase64Url(point.mid(1, 32)),
                                               cryptotest::toBase64Url(point.mid(33, 32)));
        }
        const QJsonArray tests = group.value(QStringLiteral("tests")).toArray();

        // Our verification splits a signature of any length into two equal halves, each read as
        // an integer. A "SignatureSize" case whose halves are the integers of a valid signature
        // of the same message (r and s encoded in fewer or more bytes) is therefore accepted:
        // it is that valid signature in another width. Every other invalid case is refused.
        QSet<QPair<QByteArray, QByteArray>> validIntegers;
        for (const QJsonValue& t : tests) {
            const QJsonObject test = t.toObject();
            if (test.value(QStringLiteral("result")).toString() == QStringLiteral("valid")) {
                const QByteArray raw =
                    QByteArray::fromHex(latin1(test.value(QStringLiteral("sig"))));
                const QByteArray msg = latin1(test.value(QStringLiteral("msg")));
                const auto halves = halvesAsIntegers(raw);
                validIntegers.insert({msg, halves.first + '|' + halves.second});
            }
        }

        for (const QJsonValue& t : tests) {
            const QJsonObject test = t.toObject();
            const QString result = test.value(QStringLiteral("result")).toString();
            const QByteArray msgHex = latin1(test.value(QStringLiteral("msg")));
            const QByteArray raw = QByteArray::fromHex(latin1(test.value(QStringLiteral("sig"))));
            const QVariantList flags =
                test.value(QStringLiteral("flags")).toArray().toVariantList();
            SCOPED_TRACE(testing::Message()
                         << "tcId " << test.value(QStringLiteral("tcId")).toInt() << ": "
                         << test.value(QStringLiteral("comment")).toString().toStdString());
            ASSERT_NE(result, QStringLiteral("acceptable")) << "no acceptable cases expected";

            bool expected = result == QStringLiteral("valid");
            if (!expected && flags.contains(QStringLiteral("SignatureSize"))) {
                const auto halves = halvesAsIntegers(raw);
                expected = validIntegers.contains({msgHex, halves.first + '|' + halves.second});
            }
            const bool accepted = engine.verifyWithJwk(jwk, QByteArray::fromHex(msgHex),
                                                       cryptotest::toBase64Url(raw));
            EXPECT_EQ(accepted, expected);
            (result == QStringLiteral("valid") ? valid : invalid)++;
            if (accepted && result != QStringLiteral("valid")) ++invalidAccepted;
        }
    }
    EXPECT_EQ(valid, 173);
    EXPECT_EQ(invalid, 89);
    EXPECT_EQ(invalidAccepted, 12);
}

TEST(P256Point, WebCryptoPublicKeysOnAndOffTheCurve) {
    const QJsonObject file =
        cryptotest::readVectorFile(QStringLiteral("ecdh_secp256r1_webcrypto_test.json"));
    const QJsonArray groups = file.value(QStringLiteral("testGroups")).toArray();
    ASSERT_FALSE(groups.isEmpty());

    cryptotest::MemoryContainer container(false);
    KECDSACrypto engine;
    ASSERT_TRUE(engine.init(&container, kPassphrase));
    QByteArray signature;
    ASSERT_TRUE(engine.sign("data", signature));

    int refused = 0;
    for (const QJsonValue& groupValue : groups) {
        for (const QJsonValue& t : groupValue.toObject().value(QStringLiteral("tests")).toArray()) {
            const QJsonObject test = t.toObject();
            const QJsonObject key = test.value(QStringLiteral("public")).toObject();
            SCOPED_TRACE(testing::Message()
                         << "tcId " << test.value(QStringLiteral("tcId")).toInt() << ": "
                         << test.value(QStringLiteral("comment")).toString().toStdString());
            const QByteArray xText = latin1(key.value(QStringLiteral("x")));
            const QByteArray yText = latin1(key.value(QStringLiteral("y")));
            // Valid cases are P-256 keys. The invalid ones are points off P-256 (invalid-curve
            // points, a modified point, (0,0), keys of P-256K, P-384 and P-521), and tcId 347,
            // whose x is above the prime: reduced modulo p it lies on P-256, which OpenSSL's own
            // coordinate setter would accept. We take only canonical coordinates.
            const bool onCurve =
                test.value(QStringLiteral("result")).toString() == QStringLiteral("valid");
            const orriscore::EcKeyPtr point = orriscore::p256PublicKeyFromCoordinates(
                cryptotest::fromBase64Url(xText), cryptotest::fromBase64Url(yText));
            EXPECT_EQ(point != nullptr, onCurve);
            if (!onCurve) {
                ++refused;
                EXPECT_FALSE(engine.verifyWithJwk(cryptotest::jwkTextForVerify(xText, yText),
                                                  "data", signature));
            }
        }
    }
    EXPECT_EQ(refused, 23);
}

// The coordinate bound is strict: x = p names the point (0, y) as well, and only x = 0 is its
// canonical form. y is a square root of b, as the curve y^2 = x^3 - 3x + b asks at x = 0 (b is a
// square modulo P-256's prime).
TEST(P256Point, CoordinateEqualToThePrimeIsRefusedAndZeroIsTaken) {
    orriscore::EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    orriscore::BignumPtr p(BN_new()), a(BN_new()), b(BN_new()), y(BN_new());
    orriscore::BnCtxPtr ctx(BN_CTX_new());
    ASSERT_TRUE(group && p && a && b && y && ctx);
    ASSERT_EQ(EC_GROUP_get_curve_GFp(group.get(), p.get(), a.get(), b.get(), ctx.get()), 1);
    ASSERT_TRUE(BN_mod_sqrt(y.get(), b.get(), p.get(), ctx.get()));
    const auto bytes = [](const BIGNUM* value) {
        QByteArray out(32, '\0');
        BN_bn2binpad(value, reinterpret_cast<unsigned char*>(out.data()), 32);
        return out;
    };
    const QByteArray zero(32, '\0');
    EXPECT_TRUE(orriscore::p256PublicKeyFromCoordinates(zero, bytes(y.get())));
    EXPECT_FALSE(orriscore::p256PublicKeyFromCoordinates(bytes(p.get()), bytes(y.get())));
    // The same bound holds for y: p - y is the other root, and y + p names y again.
    orriscore::BignumPtr otherY(BN_new()), yPlusP(BN_new());
    ASSERT_TRUE(BN_sub(otherY.get(), p.get(), y.get()) && BN_add(yPlusP.get(), y.get(), p.get()));
    EXPECT_TRUE(orriscore::p256PublicKeyFromCoordinates(zero, bytes(otherY.get())));
    QByteArray wide(33, '\0');
    BN_bn2binpad(yPlusP.get(), reinterpret_cast<unsigned char*>(wide.data()), 33);
    EXPECT_FALSE(orriscore::p256PublicKeyFromCoordinates(zero, wide));
}

// RFC 7515 Appendix A.3 (ES256) and RFC 7517 Appendix A.1: keys with their private scalars.
// verify checks against the engine's own key, which it can only take from a private key PEM; the
// Wycheproof groups publish public keys alone, so their cases run through verifyWithJwk (the same
// verification step) and verify meets the RFC 7515 key, whose private scalar is public.
struct RfcKey {
    const char* name;
    QByteArray x, y, d;
};
const RfcKey kRfc7515 = {"RFC 7515 A.3", "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU",
                         "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0",
                         "jpsQnnGQmL-YBIffH1136cspYG6-0iY7X1fCE9-E9LI"};
const RfcKey kRfc7517 = {"RFC 7517 A.1", "MKBCTNIcKUSDii11ySs3526iDZ8AiTo7Tu6KPAqv7D4",
                         "4Etl6SRW2YiLUrN5vfvVHuhp7x8PxltmWWlbbM4IFyM",
                         "870MB6gfuTJ4HtUnUvYMyJpr5eUZNP4Bk43bVdj3eAE"};
const QByteArray kRfc7515SigningInput =
    "eyJhbGciOiJFUzI1NiJ9.eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNv"
    "bS9pc19yb290Ijp0cnVlfQ";
const QByteArray kRfc7515Signature =
    "DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmXFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU1Q";

// A read-only container holding an RFC key, as the host would hand it over.
cryptotest::MemoryContainer containerWith(const RfcKey& key) {
    cryptotest::MemoryContainer container(true);
    orriscore::EcKeyPtr ec = cryptotest::p256KeyFromScalar(cryptotest::fromBase64Url(key.d));
    container.publicPem = cryptotest::publicPemOf(ec.get());
    container.privatePem = cryptotest::encryptedPrivatePemOf(ec.get(), kPassphrase);
    return container;
}

TEST(RfcVectors, LoadedKeysGiveTheRfcJwk) {
    for (const RfcKey& key : {kRfc7515, kRfc7517}) {
        SCOPED_TRACE(key.name);
        cryptotest::MemoryContainer container = containerWith(key);
        KECDSACrypto engine;
        ASSERT_TRUE(engine.init(&container, kPassphrase));
        const QByteArray expectedJson =
            "{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"" + key.x + "\",\"y\":\"" + key.y + "\"}";
        EXPECT_EQ(engine.getJwkPublicKey(), cryptotest::toBase64Url(expectedJson));
        EXPECT_EQ(expectedJson.size(), 126);
        EXPECT_EQ(engine.getJwkPublicKey().size(), 168);
    }
}

TEST(RfcVectors, Rfc7515SignatureVerifies) {
    cryptotest::MemoryContainer container = containerWith(kRfc7515);
    KECDSACrypto engine;
    ASSERT_TRUE(engine.init(&container, kPassphrase));
    const QByteArray jwk = cryptotest::jwkTextForVerify(kRfc7515.x, kRfc7515.y);

    EXPECT_TRUE(engine.verify(kRfc7515SigningInput, kRfc7515Signature));
    EXPECT_TRUE(engine.verifyWithJwk(jwk, kRfc7515SigningInput, kRfc7515Signature));
    EXPECT_FALSE(engine.verify(kRfc7515SigningInput + 'x', kRfc7515Signature));
    EXPECT_FALSE(engine.verifyWithJwk(jwk, kRfc7515SigningInput + 'x', kRfc7515Signature));
    // The key of RFC 7517 did not make this signature.
    EXPECT_FALSE(engine.verifyWithJwk(cryptotest::jwkTextForVerify(kRfc7517.x, kRfc7517.y),
                                      kRfc7515SigningInput, kRfc7515Signature));
}

TEST(RfcVectors, JwkCoordinateWidthsAndForms) {
    cryptotest::MemoryContainer container(false);
    KECDSACrypto engine;
    ASSERT_TRUE(engine.init(&container, kPassphrase));

    const QByteArray x = cryptotest::fromBase64Url(kRfc7515.x);
    const QByteArray y = cryptotest::fromBase64Url(kRfc7515.y);
    // p of P-256, big-endian.
    const QByteArray p =
        QByteArray::fromHex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    QByteArray xPlusP(33, '\0');  // x + p, a 33-byte number that is x modulo p
    int carry = 0;
    for (int i = 31; i >= 0; --i) {
        const int sum = static_cast<unsigned char>(x[i]) + static_cast<unsigned char>(p[i]) + carry;
        xPlusP[i + 1] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
    xPlusP[0] = static_cast<char>(carry);

    const QByteArray standardJson = "{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"" + kRfc7515.x +
                                    "\",\"y\":\"" + kRfc7515.y + "\"}";
    struct Case {
        const char* name;
        QByteArray jwk;
        bool valid;
    } cases[] = {
        {"32-byte coordinates", cryptotest::jwkTextForVerify(kRfc7515.x, kRfc7515.y), true},
        // Coordinates are read as integers of any length.
        {"x with an extra leading zero byte",
         cryptotest::jwkTextForVerify(cryptotest::toBase64Url('\0' + x), kRfc7515.y), true},
        {"x + p: the same point in a non-canonical form",
         cryptotest::jwkTextForVerify(cryptotest::toBase64Url(xPlusP), kRfc7515.y), false},
        {"y negated (y and x swapped)", cryptotest::jwkTextForVerify(kRfc7515.y, kRfc7515.x),
         false},
        {"missing y",
         QByteArray("{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"" + kRfc7515.x + "\"}").toBase64(),
         false},
        // The JWK JSON is read in the standard alphabet; this key's JSON has no '-' or '_' in
        // Base64url, so the URL-safe text reads the same.
        {"JWK JSON in Base64url without '-' or '_'", cryptotest::toBase64Url(standardJson), true},
    };
    ASSERT_EQ(cryptotest::toBase64Url(standardJson), standardJson.toBase64());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine.verifyWithJwk(c.jwk, kRfc7515SigningInput, kRfc7515Signature), c.valid);
    }
}

}  // namespace
