// Fixed widths of the engine's texts: signatures and JWK coordinates keep their length when a
// number starts with zero bytes.
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "common/base64url.h"
#include "crypto/cryptotestsupport.h"
#include "crypto/curve.h"
#include "crypto/kecdsacrypto.h"

namespace {

using cryptotest::MemoryContainer;
using cryptotest::ZeroLed;
using orriscore::KECDSACrypto;

const QByteArray kPassphrase = QByteArrayLiteral("encoding-test-passphrase");

// The engine's and the tokens' own Base64url writer gives Qt's text for every tail length and byte
// value, and appends without touching what is already there.
TEST(Encoding, Base64UrlWriterAgreesWithQt) {
    QByteArray every(256, '\0');
    for (int i = 0; i < 256; ++i) every[i] = static_cast<char>(i);
    QByteArray random(300, '\0');
    QRandomGenerator rng(14);
    for (char& c : random) c = static_cast<char>(rng.bounded(256));
    for (const QByteArray& sample :
         {every, QByteArray(300, '\0'), QByteArray(300, '\xff'), random}) {
        for (int length = 0; length <= 70; ++length) {
            SCOPED_TRACE(length);
            const QByteArray bytes = sample.left(length);
            const QByteArray expected =
                bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
            EXPECT_EQ(orriscore::base64Url(bytes), expected);
            QByteArray appended("head.");
            orriscore::appendBase64Url(appended, bytes.constData(), static_cast<size_t>(length));
            EXPECT_EQ(appended, "head." + expected);
        }
    }
    EXPECT_EQ(orriscore::base64Url(every),
              every.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

TEST(Encoding, SignaturesWithZeroLedPartsKeepTheirFullWidth) {
    MemoryContainer container(false);
    KECDSACrypto engine;
    ASSERT_TRUE(engine.init(&container, kPassphrase));
    const QByteArray jwk = cryptotest::engineJwkForVerify(engine.getJwkPublicKey());
    for (ZeroLed part : {ZeroLed::R, ZeroLed::S}) {
        SCOPED_TRACE(part == ZeroLed::R ? "r starts with a zero byte"
                                        : "s starts with a zero byte");
        QByteArray data, signature;
        ASSERT_TRUE(cryptotest::signUntilZeroLed(engine, part, data, signature));
        EXPECT_EQ(signature.size(), orriscore::kSigningCurve.signatureTextLength());
        EXPECT_FALSE(signature.contains('='));
        EXPECT_EQ(cryptotest::fromBase64Url(signature).size(),
                  orriscore::kSigningCurve.signatureBytes());
        EXPECT_TRUE(engine.verify(data, signature));
        EXPECT_TRUE(engine.verifyWithJwk(jwk, data, signature));
    }
}

TEST(Encoding, JwkWithZeroLedCoordinateKeepsItsFullWidth) {
    MemoryContainer container(false);
    KECDSACrypto engine;
    ASSERT_TRUE(cryptotest::initUntilZeroLedCoordinate(engine, container, kPassphrase));
    const QByteArray jwkText = engine.getJwkPublicKey();
    const QByteArray json = cryptotest::fromBase64Url(jwkText);
    // Each coordinate is the field's whole width in unpadded Base64url (43 characters on P-256).
    const QByteArray start = QByteArray("{\"crv\":\"") + orriscore::kSigningCurve.jwkCurve +
                             "\",\"kty\":\"EC\",\"x\":\"";
    const int coordinate = (orriscore::kSigningCurve.fieldBytes * 4 + 2) / 3;
    const QJsonObject members = cryptotest::engineJwkMembers(jwkText);
    const QByteArray xText = members.value(QStringLiteral("x")).toString().toLatin1();
    const QByteArray yText = members.value(QStringLiteral("y")).toString().toLatin1();
    EXPECT_EQ(xText.size(), coordinate);
    EXPECT_EQ(yText.size(), coordinate);
    EXPECT_EQ(json, start + xText + "\",\"y\":\"" + yText + "\"}");
    EXPECT_EQ(jwkText, cryptotest::toBase64Url(json));

    orriscore::EcKeyPtr stored = cryptotest::readPublicPem(container.publicPem);
    ASSERT_TRUE(stored);
    const auto [x, y] = cryptotest::coordinates(stored.get());
    EXPECT_TRUE(x.startsWith('\0') || y.startsWith('\0'));
    EXPECT_EQ(members.value(QStringLiteral("x")).toString().toLatin1(), cryptotest::toBase64Url(x));
    EXPECT_EQ(members.value(QStringLiteral("y")).toString().toLatin1(), cryptotest::toBase64Url(y));

    QByteArray signature;
    ASSERT_TRUE(engine.sign("data", signature));
    EXPECT_TRUE(engine.verifyWithJwk(cryptotest::engineJwkForVerify(jwkText), "data", signature));
}

TEST(Encoding, VerifyWithJwkReadsTheStandardAlphabetOnly) {
    MemoryContainer container(false);
    KECDSACrypto engine;
    ASSERT_TRUE(engine.init(&container, kPassphrase));
    const QByteArray jwkText = engine.getJwkPublicKey();
    const QByteArray json = cryptotest::fromBase64Url(jwkText);
    QByteArray signature;
    ASSERT_TRUE(engine.sign("data", signature));

    // The two alphabets differ only in the characters for 62 and 63, which the Base64 of this
    // ASCII JSON never needs, and 126 bytes need no padding: the engine's JWK text reads the same
    // in both, so it goes into verifyWithJwk as it stands.
    EXPECT_EQ(jwkText, json.toBase64());
    EXPECT_TRUE(engine.verifyWithJwk(jwkText, "data", signature));

    // The standard decoder skips "-" and "_".
    QByteArray withSkipped = jwkText;
    withSkipped.insert(20, "-_").insert(100, "_");
    EXPECT_TRUE(engine.verifyWithJwk(withSkipped, "data", signature));

    // A JSON with a member outside ASCII does need "+" or "/"; written in Base64url it is refused.
    QByteArray widened = json;
    widened.chop(1);
    widened += ",\"kid\":\"\xc3\xbf\xc3\xbf\xc3\xbf\"}";
    for (int i = 0; i < 3 && !widened.toBase64().contains('+') && !widened.toBase64().contains('/');
         ++i) {
        widened.insert(widened.size() - 2, "\xc3\xbf");
    }
    ASSERT_TRUE(widened.toBase64().contains('+') || widened.toBase64().contains('/'));
    EXPECT_TRUE(engine.verifyWithJwk(widened.toBase64(), "data", signature));
    EXPECT_FALSE(engine.verifyWithJwk(cryptotest::toBase64Url(widened), "data", signature));
}

}  // namespace
