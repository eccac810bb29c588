// No secret reaches a page: a page script drives every method of its account object in every
// situation it can create and reads every property it can reach (page_survey.js); everything it got
// is scanned for the deployment values and the private keys in all the forms they could leak in.
#include <memory>

#include <gtest/gtest.h>
#include <QJsonObject>

#include "crypto/curve.h"
#include "host/keypairgen.h"
#include "secrets/pagesurvey.h"
#include "secrets/secretscan.h"
#include "sharedstate/deploymentvalues.h"
#include "support/accountpage.h"
#include "support/hostregiontool.h"
#include "support/testenv.h"

using orristest::HostRegionTool;
using orristest::SecretSet;
using orristest::SurveyAnswers;

namespace {

const QByteArray kOtherPassphrase = "a-passphrase-the-library-does-not-know";

// A key pair made here, so the test knows its private half.
struct KeyPair {
    QByteArray publicPem;
    QByteArray privatePem;
};

KeyPair generated(const QByteArray& passphrase) {
    KeyPair pair;
    EXPECT_TRUE(orrishost::generateKeyPair(passphrase, pair.publicPem, pair.privatePem));
    return pair;
}

// Runs the survey in a page with two fresh account objects (`account`, `handedOver`).
SurveyAnswers surveyPage(const QString& kwtid, const QJsonObject& handOver = QJsonObject()) {
    orristest::AccountPage page(kwtid);
    page.addAccount(QStringLiteral("handedOver"));
    const QString script = orristest::surveyScript(kwtid, handOver);
    EXPECT_FALSE(script.isEmpty());
    const QStringList log = page.run(script);
    EXPECT_EQ(log.size(), 1);
    return orristest::parseSurvey(log.value(0));
}

// The JWK as the page gets it: Base64url of {"crv":"P-256","kty":"EC",...} on P-256.
bool hasJwk(const SurveyAnswers& survey) {
    QByteArray start =
        QByteArray(R"({"crv":")") + orriscore::kSigningCurve.jwkCurve + R"(","kty":"EC",)";
    // Whole groups of three bytes only, whose Base64url does not depend on what follows.
    start.chop(start.size() % 3);
    const QByteArray text =
        start.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return !survey.answers.filter(QStringLiteral("string:") + QString::fromLatin1(text)).isEmpty();
}

// What every survey must show, so a survey that ran nothing cannot pass the scan.
void expectTheSurveyRan(const SurveyAnswers& survey, const QString& object) {
    ASSERT_TRUE(survey.parsed);
    EXPECT_TRUE(orristest::surveyedEveryMethod(survey)) << survey.methods.join(' ').toStdString();
    EXPECT_TRUE(survey.answers.contains(QStringLiteral("key:signLoginData")));
    EXPECT_TRUE(survey.answers.contains(QStringLiteral("string:EmptyKwtId")));
    EXPECT_FALSE(survey.answers.filter(QStringLiteral("[native code]")).isEmpty());
    const QMap<QString, QString> always{
        {object + ".signLoginData/kwtid-none", "EmptyKwtId"},
        {object + ".signPopToken/kwtid-empty", "EmptyKwtId"},
        {object + ".getJwkPublicKeyStr/kwtid-wrong", "InvalidKwtId"},
        {object + ".signLoginData/kwtid-upper", "InvalidKwtId"},
        {object + ".syncData/kwtid-wrong", "ok"},
        {object + ".generatePKCEParam/right", "ok"},
        {object + ".signLoginData/no-arguments", "no-callback"},
        {object + ".signPopToken/string-callback", "no-callback"},
        {object + ".signLoginData/shape-1", "MissingSignData"},
        {object + ".signPopToken/shape-0", "MissingUri"},
    };
    for (auto it = always.begin(); it != always.end(); ++it) {
        EXPECT_EQ(survey.results.value(it.key()), it.value()) << it.key().toStdString();
    }
    // Only the code words ever reach a page's callback, and each call is answered at most once.
    for (auto it = survey.results.begin(); it != survey.results.end(); ++it) {
        EXPECT_TRUE(orristest::isKnownResult(it.value()))
            << it.key().toStdString() << ": " << it.value().toStdString();
    }
}

}  // namespace

// The scanner's own check: each secret it holds is found when planted among ordinary answers, and
// ordinary answers alone give nothing.
TEST(SecretScan, FindsEverySecretPlantedAmongAnswers) {
    SecretSet secrets;
    secrets.addDeploymentValues();
    const KeyPair pair = generated(orriscore::keyPassphrase());
    ASSERT_TRUE(
        secrets.addPrivateKey(QStringLiteral("key"), pair.privatePem, orriscore::keyPassphrase()));
    // Under another passphrase the key does not open, so what is scanned for is the key's own d.
    SecretSet wrong;
    EXPECT_FALSE(wrong.addPrivateKey(QStringLiteral("key"), pair.privatePem, kOtherPassphrase));

    const QStringList ordinary{QStringLiteral("string:ok"), QStringLiteral("key:signLoginData"),
                               QString::fromUtf8(pair.publicPem),
                               QStringLiteral("source:function signLoginData() { [native code] }")};
    EXPECT_EQ(secrets.findIn(ordinary), QStringList());

    const QStringList names = [&] {
        QStringList all;
        for (const auto& entry : secrets.entries()) all << entry.first;
        return all;
    }();
    for (const QString& wanted :
         {QStringLiteral("settingsRegionValue"), QStringLiteral("syncRegionValue (base64url)"),
          QStringLiteral("keyPairRegionName"), QStringLiteral("keyPairCipherKey (HEX)"),
          QStringLiteral("keyPassphrase"), QStringLiteral("key d (hex)"),
          QStringLiteral("key d (base64url)"), QStringLiteral("key d (BN hex)"),
          QStringLiteral("key encrypted PEM body line 4"),
          QStringLiteral("key plain PEM body line 1"),
          QStringLiteral("key PKCS#8 PEM body line 1")}) {
        EXPECT_TRUE(names.contains(wanted)) << wanted.toStdString();
    }
    for (const auto& entry : secrets.entries()) {
        SCOPED_TRACE(entry.first.toStdString());
        QStringList sample = ordinary;
        // Every byte of the secret (a scalar's Latin-1 text may hold zero bytes, where the
        // QByteArray overload of fromUtf8 would stop).
        sample << QStringLiteral("json:{\"data\":\"") +
                      QString::fromUtf8(entry.second.constData(), entry.second.size()) +
                      QStringLiteral("\",\"result\":\"ok\"}");
        EXPECT_TRUE(secrets.findIn(sample).contains(entry.first + QStringLiteral(" in text 4")));
        // Also inside Base64url text, as the JWK and the token's parts travel.
        const QByteArray wrapped = "{\"x\":\"" + entry.second + "\"}";
        const QStringList encoded{
            QStringLiteral("string:") +
            QString::fromLatin1(
                wrapped.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
            QStringLiteral(".e30")};
        EXPECT_TRUE(secrets.findIn(encoded).contains(entry.first + QStringLiteral(" in text 0")));
    }
}

TEST(PageSecrets, NothingAPageGetsHoldsASecret) {
    struct Case {
        const char* name;
        bool keyPairRegion;
        QByteArray passphrase;  // what the region's private key is encrypted under
        bool damaged;
        const char* signs;  // result of signing with the right kwtid
        bool jwk;           // the JWK is a key, not empty
    };
    const Case cases[] = {
        {"key pair present", true, orriscore::keyPassphrase(), false, "ok", true},
        {"no key pair", false, orriscore::keyPassphrase(), false, "SignFailed", false},
        {"wrong passphrase", true, kOtherPassphrase, false, "SignFailed", false},
        {"damaged private key", true, orriscore::keyPassphrase(), true, "SignFailed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed row ends here; the rows after it still run.
        [&] {
            SecretSet secrets;
            // The answers hold only what the library and the engine gave the page, never the page's
            // own parameters: so the two values that pages use as syncData's parameter keys are
            // scanned for like the others. The library must not answer with them either.
            secrets.addDeploymentValues();
            const KeyPair pair = generated(c.passphrase);
            ASSERT_TRUE(
                secrets.addPrivateKey(QStringLiteral("region key"), pair.privatePem, c.passphrase));
            const QByteArray regionPrivate =
                c.damaged ? orrishost::damagedPem(pair.privatePem) : pair.privatePem;
            secrets.addPem(QStringLiteral("region's private PEM"), regionPrivate);

            const QString kwtid = orristest::freshKwtId();
            QStringList args{
                QStringLiteral("--sync"), QStringLiteral("--json"),
                QStringLiteral(R"({"challengeValue":"CV-host","kwtId":"%1"})").arg(kwtid)};
            if (c.keyPairRegion) {
                args << QStringLiteral("--keypair") << QStringLiteral("--json-file")
                     << orristest::keyPairFile(pair.publicPem, regionPrivate);
            }
            HostRegionTool host(args);
            ASSERT_TRUE(host.started()) << host.stderrText().toStdString();

            const SurveyAnswers survey = surveyPage(kwtid);
            expectTheSurveyRan(survey, QStringLiteral("account"));
            EXPECT_EQ(survey.results.value("account.signLoginData/right"), c.signs);
            EXPECT_EQ(survey.results.value("account.signPopToken/right"), c.signs);
            EXPECT_EQ(survey.results.value("account.getJwkPublicKeyStr/right"), "ok");
            EXPECT_EQ(hasJwk(survey), c.jwk);
            EXPECT_EQ(secrets.findIn(survey.answers), QStringList());
        }();
    }
}

TEST(PageSecrets, NothingAPageGetsAfterHandingOverAKeyPairHoldsASecret) {
    // No region at all: the engine of a new object takes the pair that syncData handed over, and
    // the kwtId handed over is the one calls must present.
    const KeyPair pair = generated(orriscore::keyPassphrase());
    SecretSet secrets;
    secrets.addDeploymentValues();
    // The page knows the encrypted PEM it handed over, but the library must not give it back, nor
    // anything of the key inside.
    ASSERT_TRUE(secrets.addPrivateKey(QStringLiteral("handed-over key"), pair.privatePem,
                                      orriscore::keyPassphrase()));
    const QString kwtid = orristest::freshKwtId();
    const QJsonObject handOver{{QStringLiteral("pub"), QString::fromUtf8(pair.publicPem)},
                               {QStringLiteral("priv"), QString::fromUtf8(pair.privatePem)},
                               {QStringLiteral("kwtId"), kwtid}};
    const SurveyAnswers survey = surveyPage(kwtid, handOver);
    expectTheSurveyRan(survey, QStringLiteral("handedOver"));
    EXPECT_EQ(survey.results.value("account.syncData/hand-over"), "ok");
    EXPECT_EQ(survey.results.value("handedOver.signLoginData/right"), "ok");
    EXPECT_EQ(survey.results.value("handedOver.signPopToken/right"), "ok");
    EXPECT_TRUE(hasJwk(survey));
    EXPECT_EQ(secrets.findIn(survey.answers), QStringList());
}
