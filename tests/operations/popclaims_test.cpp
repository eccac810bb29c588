// The token's claims called directly: the bytes of Qt's compact JSON writer, and the length counted
// beforehand, for the texts and issue times a page cannot easily reach through a real token.
#include <limits>

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "operations/popclaims.h"

namespace {

// Builds the reference claims with Qt's own QJsonDocument; popTokenClaims must match them byte for
// byte and popTokenClaimsSize must give their length. The tests only choose the inputs, and
// expectQtClaims makes both comparisons for each one. QJsonObject keeps its keys sorted, so the
// text runs cv, htm, htu, iat whatever order they are listed in here.
QByteArray qtClaims(const QString& method, const QString& uri, const QString& cv, qint64 iat) {
    return QJsonDocument(QJsonObject{{QStringLiteral("htm"), method},
                                     {QStringLiteral("htu"), uri},
                                     {QStringLiteral("cv"), cv},
                                     {QStringLiteral("iat"), iat}})
        .toJson(QJsonDocument::Compact);
}

void expectQtClaims(const QString& method, const QString& uri, const QString& cv, qint64 iat) {
    const QByteArray expected = qtClaims(method, uri, cv, iat);
    EXPECT_EQ(orriscore::popTokenClaims(method, uri, cv, iat), expected);
    EXPECT_EQ(orriscore::popTokenClaimsSize(method, uri, cv, iat), expected.size());
}

constexpr qint64 kNow = 1766700000;

TEST(PopClaims, EachControlCharacterAloneInAClaimIsWrittenAsQtWritesIt) {
    for (ushort unit = 0; unit < 0x20; ++unit) {
        SCOPED_TRACE(unit);
        // Built from a QChar, so unit 0 gives a one-character string and not an empty one.
        const QString alone = QString(QChar(unit));
        const QString plain = QStringLiteral("x");
        expectQtClaims(alone, plain, plain, kNow);
        expectQtClaims(plain, alone, plain, kNow);
        expectQtClaims(plain, plain, alone, kNow);
    }
}

TEST(PopClaims, IssueTimesPastDoublesExactIntegersAreWrittenAsQtWritesThem) {
    const qint64 two53 = qint64(1) << 53;
    // A double cannot hold 2^53 + 1 or 2^53 + 3: they round to 2^53 and 2^53 + 4, so a detour
    // through double would show.
    for (const qint64 iat :
         {two53 - 1, two53, two53 + 1, two53 + 3, qint64(1) << 62,
          std::numeric_limits<qint64>::max(), qint64(-1), std::numeric_limits<qint64>::min()}) {
        SCOPED_TRACE(iat);
        expectQtClaims(QStringLiteral("GET"), QStringLiteral("https://a/b"), QStringLiteral("c"),
                       iat);
    }
}

}  // namespace
