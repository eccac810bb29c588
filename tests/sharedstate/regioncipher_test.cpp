// The region cipher against fixed bytes, and the reader on those bytes as the host tool writes
// them.
#include <string>

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <QSharedMemory>
#include <QVariantMap>

#include "sharedstate/encryptedmemory.h"
#include "sharedstate/regioncipher.h"
#include "sharedstate/regionlock.h"
#include "support/hostregiontool.h"
#include "support/ipckeys.h"

using orriscore::decryptData;
using orriscore::encryptData;

namespace {

// 32 key bytes and a tail of 4, as a deployment value has; the tail is not key.
const QByteArray kKey = QByteArrayLiteral("orris-known-answer-region-key-32TAIL");
const QByteArray kIv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");

QByteArray randomBytes(int n) {
    QByteArray out(n, '\0');
    EXPECT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n), 1);
    return out;
}

struct KnownAnswer {
    const char* name;
    QByteArray plain;
    QByteArray ciphertextHex;  // from `openssl enc -aes-256-cbc -K <32 key bytes> -iv <IV>`
};

const KnownAnswer kKnownAnswers[] = {
    {"empty plaintext: one block of padding", QByteArray(), "0ae9595377d734806b0c1dc4ae49e8dd"},
    {"one whole block: a second of padding", QByteArrayLiteral("0123456789abcdef"),
     "fa07ad700041b085bc842905fb83e9acd1dddc410e1022994e0a05e5eb65f4c9"},
    {"a settings record", QByteArrayLiteral(R"({"SecureLogin":true})"),
     "38161d677efa853fd1f0d8bd734ba3fbd86e65768aa07f91bf6630ea9a227303"},
};

}  // namespace

TEST(RegionCipher, KnownAnswer) {
    for (const KnownAnswer& c : kKnownAnswers) {
        SCOPED_TRACE(c.name);
        const QByteArray blob = kIv + QByteArray::fromHex(c.ciphertextHex);
        EXPECT_EQ(encryptData(c.plain, kKey, kIv).toHex(), blob.toHex());
        EXPECT_EQ(decryptData(blob, kKey), c.plain);
        // The tail takes no part, and a key of exactly 32 bytes is the AES key itself.
        EXPECT_EQ(encryptData(c.plain, kKey.left(32), kIv), blob);
        EXPECT_EQ(decryptData(blob, kKey.left(32) + "ZZZZ"), c.plain);
    }
}

TEST(RegionCipher, RoundTripsEveryLengthAroundTheBlockSize) {
    for (int n = 0; n <= 48; ++n) {
        SCOPED_TRACE("plaintext of " + std::to_string(n) + " bytes");
        const QByteArray plain = randomBytes(n);
        const QByteArray iv = randomBytes(16);
        const QByteArray blob = encryptData(plain, kKey, iv);
        // IV, then the plaintext padded up to the next whole block (a whole block gets one more).
        EXPECT_EQ(blob.size(), 16 + (n / 16 + 1) * 16);
        EXPECT_EQ(blob.left(16), iv);
        EXPECT_EQ(decryptData(blob, kKey), plain);
        const QByteArray otherIv = randomBytes(16);
        EXPECT_NE(encryptData(plain, kKey, otherIv).mid(16), blob.mid(16));
    }
    const QByteArray large = randomBytes(100000);
    EXPECT_EQ(decryptData(encryptData(large, kKey, kIv), kKey), large);
}

TEST(RegionCipher, RefusesShortKeysAndIvsWithoutReadingPastThem) {
    const QByteArray plain = QByteArrayLiteral(R"({"kwtId":"k"})");
    const QByteArray key31 = kKey.left(31);
    // A 31-byte key whose next byte would be zero (a QByteArray ends in one): content encrypted
    // under those 32 bytes must still not decrypt through the 31.
    const QByteArray blob = encryptData(plain, key31 + '\0', kIv);
    ASSERT_EQ(decryptData(blob, key31 + '\0'), plain);
    EXPECT_EQ(decryptData(blob, key31), QByteArray());
    EXPECT_EQ(encryptData(plain, key31, kIv), QByteArray());
    for (const int ivLength : {0, 15, 17}) {
        SCOPED_TRACE("IV of " + std::to_string(ivLength) + " bytes");
        EXPECT_EQ(encryptData(plain, kKey, QByteArray(ivLength, 'i')), QByteArray());
    }
    // A blob shorter than an IV holds nothing to decrypt.
    EXPECT_EQ(decryptData(kIv.left(15), kKey), QByteArray());
}

namespace {

// A region of the host tool that holds blob verbatim behind its L, under the test's key.
QStringList blobRegion(const QString& name, const QByteArray& blob) {
    return {QStringLiteral("--region"),   name,
            QStringLiteral("--key"),      QString::fromLatin1(kKey),
            QStringLiteral("--blob-hex"), QString::fromLatin1(blob.toHex())};
}

QVariantMap readRegion(const QString& name, const QByteArray& key, bool* read) {
    orriscore::KEncryptedMemory reader(name, 4096, key, QSharedMemory::ReadOnly,
                                       orriscore::kRegionLockWaitMs);
    QVariantMap data;
    *read = reader.readData(data);
    return data;
}

}  // namespace

TEST(RegionCipher, ReaderTakesTheKnownBytesFromARegion) {
    const KnownAnswer& settings = kKnownAnswers[2];
    const QString known = orristest::freshRegionName(QStringLiteral("orristest-kat-"));
    orristest::HostRegionTool knownHost(
        blobRegion(known, kIv + QByteArray::fromHex(settings.ciphertextHex)));
    ASSERT_TRUE(knownHost.started()) << knownHost.stderrText().toStdString();
    bool read = false;
    EXPECT_EQ(readRegion(known, kKey, &read), (QVariantMap{{QStringLiteral("SecureLogin"), true}}));
    EXPECT_TRUE(read);

    // Content under 31 key bytes and a zero: a reader whose key is those 31 bytes reads nothing.
    const QByteArray key31 = kKey.left(31);
    const QString zeroEnded = orristest::freshRegionName(QStringLiteral("orristest-kat-"));
    orristest::HostRegionTool zeroEndedHost(
        blobRegion(zeroEnded, encryptData(settings.plain, key31 + '\0', kIv)));
    ASSERT_TRUE(zeroEndedHost.started()) << zeroEndedHost.stderrText().toStdString();
    EXPECT_EQ(readRegion(zeroEnded, key31, &read), QVariantMap());
    EXPECT_FALSE(read);
    // The control: the same region through all 32 bytes.
    EXPECT_EQ(readRegion(zeroEnded, key31 + '\0', &read),
              (QVariantMap{{QStringLiteral("SecureLogin"), true}}));
    EXPECT_TRUE(read);
}
