#include <gtest/gtest.h>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QTime>
#include <QVariantMap>

#include "operations/pkce.h"

namespace {

const QRegularExpression kLowerHex(QStringLiteral("^[0-9a-f]+$"));
const QRegularExpression kBase64Url(QStringLiteral("^[A-Za-z0-9_-]{43}$"));

TEST(Pkce, S256MatchesRfc7636AppendixB) {
    EXPECT_EQ(
        orriscore::s256CodeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
        QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(Pkce, RandomHexStringHasExactLengthInLowercaseHex) {
    for (int length : {1, 31, 32, 33, 43, 64, 100, 128}) {
        SCOPED_TRACE(length);
        const QString hex = orriscore::randomHexString(length);
        EXPECT_EQ(hex.size(), length);
        EXPECT_TRUE(kLowerHex.match(hex).hasMatch()) << hex.toStdString();
    }
    EXPECT_TRUE(orriscore::randomHexString(0).isEmpty());
}

TEST(Pkce, VerifiersSpanTheAllowedLengthsAndPairWithTheirChallenge) {
    QSet<int> lengths;
    QSet<QString> verifiers;
    constexpr int kCalls = 400;
    for (int i = 0; i < kCalls; ++i) {
        // Spread the calls over the clock: the length is drawn from the millisecond field.
        QThread::msleep(1);
        QString verifier;
        QString challenge;
        ASSERT_TRUE(orriscore::generateCode(verifier, challenge));
        ASSERT_GE(verifier.size(), 43);
        ASSERT_LE(verifier.size(), 128);
        ASSERT_TRUE(kLowerHex.match(verifier).hasMatch()) << verifier.toStdString();
        ASSERT_TRUE(kBase64Url.match(challenge).hasMatch()) << challenge.toStdString();
        ASSERT_EQ(challenge, orriscore::s256CodeChallenge(verifier));
        lengths.insert(verifier.size());
        verifiers.insert(verifier);
    }
    EXPECT_GT(lengths.size(), 10);
    EXPECT_EQ(verifiers.size(), kCalls);
}

// The length depends only on the clock's millisecond field, so a sweep of that field shows every
// length the verifier can have, and shows each of 43 to 128 occurs.
TEST(Pkce, MillisecondSweepGivesEveryLengthFrom43To128) {
    QSet<int> lengths;
    for (int millisecond = 0; millisecond < 1000; ++millisecond) {
        const int length = orriscore::verifierLength(millisecond);
        ASSERT_GE(length, 43) << millisecond;
        ASSERT_LE(length, 128) << millisecond;
        lengths.insert(length);
        // The same field gives the same length again.
        ASSERT_EQ(orriscore::verifierLength(millisecond), length);
    }
    EXPECT_EQ(lengths.size(), 86);
    // A verifier made now has the length of the field it was made in.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int before = QTime::currentTime().msec();
        QString verifier;
        QString challenge;
        ASSERT_TRUE(orriscore::generateCode(verifier, challenge));
        if (QTime::currentTime().msec() != before) continue;
        EXPECT_EQ(verifier.size(), orriscore::verifierLength(before));
        return;
    }
    ADD_FAILURE() << "no verifier was made within one millisecond field";
}

// An independent S256: Python's hashlib over verifiers the library made.
TEST(Pkce, ChallengesAgreeWithPythonHashlib) {
#ifdef _WIN32
    GTEST_SKIP() << "the independent check is Debian's Python, which Windows programs under Wine "
                    "cannot run; on Windows the demo flow's outputs are verified by it instead";
#endif
    QStringList lines;
    for (int i = 0; i < 20; ++i) {
        QString verifier;
        QString challenge;
        ASSERT_TRUE(orriscore::generateCode(verifier, challenge));
        lines << verifier + QLatin1Char(' ') + challenge;
    }
    const QString script = QStringLiteral(
        "import sys, hashlib, base64\n"
        "bad = 0\n"
        "for line in sys.stdin.read().split('\\n'):\n"
        "    if not line: continue\n"
        "    v, c = line.split(' ')\n"
        "    d = base64.urlsafe_b64encode(hashlib.sha256(v.encode()).digest()).rstrip(b'=')\n"
        "    bad += d.decode() != c\n"
        "print('checked', bad)\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    ASSERT_TRUE(python.waitForStarted());
    python.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.readAllStandardOutput().trimmed(), QByteArray("checked 0"))
        << python.readAllStandardError().toStdString();
}

TEST(Pkce, ResultHoldsExactlyTheTwoMembersWhateverTheArguments) {
    const QVariantMap argumentCases[] = {
        {},
        {{QStringLiteral("kwtid"), QStringLiteral("k")},
         {QStringLiteral("code_verifier"), QStringLiteral("mine")}},
    };
    for (const QVariantMap& args : argumentCases) {
        QVariantMap result;
        ASSERT_TRUE(orriscore::generatePKCEParam(args, result));
        EXPECT_EQ(result.keys(), (QStringList{QStringLiteral("data"), QStringLiteral("result")}));
        EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        const QVariantMap data = result.value(QStringLiteral("data")).toMap();
        EXPECT_EQ(data.keys(),
                  (QStringList{QStringLiteral("code_challenge"), QStringLiteral("code_verifier")}));
        const QString verifier = data.value(QStringLiteral("code_verifier")).toString();
        EXPECT_NE(verifier, QStringLiteral("mine"));
        EXPECT_EQ(data.value(QStringLiteral("code_challenge")).toString(),
                  orriscore::s256CodeChallenge(verifier));
    }
}

}  // namespace
