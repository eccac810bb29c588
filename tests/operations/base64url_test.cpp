// The Base64url writer of the signature and the token's claims: the length counted beforehand
// (which decides whether a token may be made at all) is the length written, on byte runs that end
// inside a longer buffer, so a tail of 1 or 2 bytes is read no further; sizes no QByteArray holds
// are refused before anything is written.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QRandomGenerator>

#include "common/base64url.h"

namespace {

QByteArray qtBase64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

TEST(Base64Url, TailsInsideLongerBuffersAreReadNoFurther) {
    QByteArray buffer(80, '\xff');
    QRandomGenerator rng(25);
    for (int i = 0; i < 40; ++i) buffer[i] = static_cast<char>(rng.bounded(1, 256));
    for (int start : {0, 1, 2}) {
        for (int length = 0; length <= 40; ++length) {
            SCOPED_TRACE(testing::Message() << "bytes " << start << " to " << start + length);
            const char* bytes = buffer.constData() + start;
            QByteArray appended("head.");
            ASSERT_TRUE(orriscore::appendBase64Url(appended, bytes, static_cast<size_t>(length)));
            EXPECT_EQ(appended, "head." + qtBase64Url(buffer.mid(start, length)));
            EXPECT_EQ(appended.size() - 5, orriscore::base64UrlLength(length));
        }
    }
}

TEST(Base64Url, SizesPastAByteArrayAreRefusedBeforeAnythingIsWritten) {
    // Never read: the size alone refuses them.
    const char byte = 'x';
    for (const size_t size : {size_t(3) << 29, size_t(std::numeric_limits<int>::max()),
                              std::numeric_limits<size_t>::max()}) {
        SCOPED_TRACE(size);
        QByteArray out("head.");
        EXPECT_FALSE(orriscore::appendBase64Url(out, &byte, size));
        EXPECT_EQ(out, QByteArray("head."));
    }
}

}  // namespace
