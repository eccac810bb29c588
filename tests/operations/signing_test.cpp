// The signing operations seen from page script: getJwkPublicKeyStr, signLoginData and signPopToken
// on an account object, with the key pair and sync values written by the host tool in another
// process. Every token and signature is also checked by an independent verifier (Python
// jwcrypto/cryptography).
#include <memory>

#include <gtest/gtest.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUuid>

#include "common/biobytes.h"
#include "common/sslptr.h"
#include "crypto/curve.h"
#include "host/keypairgen.h"
#include "operations/resultcode.h"
#include "sharedstate/deploymentvalues.h"
#include "support/accountpage.h"
#include "support/hostregiontool.h"
#include "support/regionreads.h"
#include "support/testenv.h"

using orristest::AccountPage;
using orristest::fromBase64Url;
using orristest::HostRegionTool;

namespace {

// The host's three regions: a sync record and (optionally) a key pair in one of several states.
// Each host set-up has a kwtId of its own, so the process-wide sync state reloads it.
class HostRegions {
public:
    explicit HostRegions(const QStringList& keyPairOptions, const QString& challenge = "CV-host")
        : kwtId(QStringLiteral("kwt-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        QStringList args{
            QStringLiteral("--sync"), QStringLiteral("--json"),
            QStringLiteral(R"({"challengeValue":"%1","kwtId":"%2"})").arg(challenge, kwtId)};
        if (!keyPairOptions.isEmpty()) {
            args << QStringLiteral("--keypair") << keyPairOptions;
        }
        tool = std::make_unique<HostRegionTool>(args);
    }
    const QString kwtId;
    std::unique_ptr<HostRegionTool> tool;
};

QStringList generatedPair() { return {QStringLiteral("--generate-keypair")}; }

// A method's parameters: the page's kwtId and extra.
QString params(const QString& extra = QString()) {
    return QStringLiteral("{kwtid: K%1}").arg(extra.isEmpty() ? QString() : ", " + extra);
}

// Runs the independent verifier; true when it accepts.
// Windows programs under Wine cannot run the build machine's Python reliably (it starts, but its
// end is never seen): there the independent check is the demo flow's, on the Linux side, over what
// orris-host.exe's page got.
#ifdef _WIN32
constexpr bool kVerifierReachable = false;
#else
constexpr bool kVerifierReachable = true;
#endif

bool pythonVerifies(const QStringList& args, QString* output = nullptr) {
    QProcess python;
    python.start(
        QStringLiteral("/usr/bin/python3"),
        QStringList{QStringLiteral(ORRIS_SOURCE_DIR "/tests/python/verify_es256.py")} + args);
    python.waitForFinished(60000);
    if (output) {
        *output = QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError());
    }
    return python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

}  // namespace

TEST(SigningOperations, OutputsVerifyIndependentlyUnderTheJwk) {
#ifdef _WIN32
    GTEST_SKIP() << "the independent check is Debian's Python, which Windows programs under Wine "
                    "cannot run; on Windows the demo flow's outputs are verified by it instead";
#endif
    HostRegions host(generatedPair() << QStringLiteral("--public-out")
                                     << orristest::processTempDir() + QStringLiteral("/pub.pem"));
    ASSERT_TRUE(host.tool->started()) << host.tool->stderrText().toStdString();
    AccountPage page(host.kwtId);
    const QString jwk = page.data(QStringLiteral("getJwkPublicKeyStr"), params());
    ASSERT_EQ(jwk.size(), orristest::signingJwkTextLength());
    const QString signature =
        page.data(QStringLiteral("signLoginData"), params(QStringLiteral("signData: 'abc\u00e9'")));
    EXPECT_EQ(signature.size(), orriscore::kSigningCurve.signatureTextLength());
    EXPECT_EQ(fromBase64Url(signature).size(), orriscore::kSigningCurve.signatureBytes());
    const QString token =
        page.data(QStringLiteral("signPopToken"),
                  params(QStringLiteral("method: 'POST', uri: 'https://id.example/t'")));
    QString out;
    EXPECT_TRUE(
        pythonVerifies({QStringLiteral("--jwk-text=") + jwk,
                        QStringLiteral("--data-hex=") +
                            QString::fromLatin1(QStringLiteral("abc\u00e9").toUtf8().toHex()),
                        QStringLiteral("--signature=") + signature},
                       &out))
        << out.toStdString();
    EXPECT_TRUE(pythonVerifies(
        {QStringLiteral("--jwk-text=") + jwk, QStringLiteral("--token=") + token}, &out))
        << out.toStdString();
    // The JWK is the host's public key, not some other one.
    EXPECT_TRUE(pythonVerifies({QStringLiteral("--jwk-text=") + jwk,
                                QStringLiteral("--public-pem=") + orristest::processTempDir() +
                                    QStringLiteral("/pub.pem")},
                               &out))
        << out.toStdString();
}

TEST(SigningOperations, TokenLayoutAndClaims) {
    HostRegions host(generatedPair());
    ASSERT_TRUE(host.tool->started()) << host.tool->stderrText().toStdString();
    AccountPage page(host.kwtId);
    struct Case {
        const char* name;
        QString extra;
        QString cv;
    };
    const Case cases[] = {
        {"cv from the sync state", "method: 'GET', uri: 'https://a/b'", "CV-host"},
        {"cv given wins", "method: 'GET', uri: 'https://a/b', cv: 'mine'", "mine"},
        {"empty cv falls back", "method: 'GET', uri: 'https://a/b', cv: ''", "CV-host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const QString token = page.data(QStringLiteral("signPopToken"), params(c.extra));
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        const QStringList parts = token.split(QLatin1Char('.'));
        ASSERT_EQ(parts.size(), 3);
        EXPECT_EQ(fromBase64Url(parts[0]), QByteArray(R"({"alg":")") +
                                               orriscore::kSigningCurve.jwsAlgorithm +
                                               R"(","typ":"JWT"})");
        const QByteArray payload = fromBase64Url(parts[1]);
        const QJsonObject claims = QJsonDocument::fromJson(payload).object();
        const qint64 iat = claims.value(QStringLiteral("iat")).toVariant().toLongLong();
        EXPECT_GE(iat, before);
        EXPECT_LE(iat, after);
        const QByteArray expected =
            QStringLiteral(R"({"cv":"%1","htm":"GET","htu":"https://a/b","iat":%2})")
                .arg(c.cv)
                .arg(iat)
                .toUtf8();
        EXPECT_EQ(payload, expected);
        EXPECT_EQ(fromBase64Url(parts[2]).size(), orriscore::kSigningCurve.signatureBytes());
    }
}

TEST(SigningOperations, MethodAndUriPassUnchanged) {
    HostRegions host(generatedPair());
    ASSERT_TRUE(host.tool->started()) << host.tool->stderrText().toStdString();
    AccountPage page(host.kwtId);
    const QString jwk = page.data(QStringLiteral("getJwkPublicKeyStr"), params());
    const QString token = page.data(
        QStringLiteral("signPopToken"),
        params(QStringLiteral("method: 'pOsT ', uri: 'HTTPS://H\u00f6st/%7e/a b?x=\"1\"'")));
    const QJsonObject claims =
        QJsonDocument::fromJson(fromBase64Url(token.split(QLatin1Char('.'))[1])).object();
    EXPECT_EQ(claims.value(QStringLiteral("htm")).toString(), QStringLiteral("pOsT "));
    EXPECT_EQ(claims.value(QStringLiteral("htu")).toString(),
              QStringLiteral("HTTPS://H\u00f6st/%7e/a b?x=\"1\""));
    QString out;
    if (kVerifierReachable) {
        EXPECT_TRUE(pythonVerifies(
            {QStringLiteral("--jwk-text=") + jwk, QStringLiteral("--token=") + token}, &out))
            << out.toStdString();
    }
}

// The claims are compact JSON exactly as QJsonDocument writes them, whether the text is plain or
// needs escapes, non-ASCII or surrogate pairs.
TEST(SigningOperations, ClaimsTextIsQtCompactJson) {
    HostRegions host(generatedPair());
    ASSERT_TRUE(host.tool->started()) << host.tool->stderrText().toStdString();
    AccountPage page(host.kwtId);
    struct Case {
        const char* method;  // script string literals
        const char* uri;
        const char* cv;
    };
    const Case cases[] = {
        {"'GET'", "'https://id.example.org/a/b?c=d&e=f#g'", "'cv-1 ~!@$%^*()_+{}[]|:;<>,/'"},
        {"'P\"ST'", "'u'", "'c'"},
        {"'GET'", "'back\\\\slash'", "'c'"},
        {"'GET'", "'u'", "'tab\\tnew\\nline\\u0001\\u001f'"},
        {"'GET'", "'del\\u007f'", "'c'"},
        {"'GET'", "'h\\u00f6st\\u20ac'", "'\\ud83d\\ude00'"},
        {"'\\u00e9'", "'u'", "'c'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const QString token =
            page.data(QStringLiteral("signPopToken"),
                      params(QStringLiteral("method: %1, uri: %2, cv: %3")
                                 .arg(QString::fromUtf8(c.method), QString::fromUtf8(c.uri),
                                      QString::fromUtf8(c.cv))));
        const QByteArray payload = fromBase64Url(token.split(QLatin1Char('.')).value(1));
        const QJsonObject claims = QJsonDocument::fromJson(payload).object();
        ASSERT_EQ(claims.size(), 4);
        const QJsonObject rebuilt{
            {QStringLiteral("cv"), claims.value(QStringLiteral("cv")).toString()},
            {QStringLiteral("htm"), claims.value(QStringLiteral("htm")).toString()},
            {QStringLiteral("htu"), claims.value(QStringLiteral("htu")).toString()},
            {QStringLiteral("iat"), claims.value(QStringLiteral("iat")).toVariant().toLongLong()}};
        EXPECT_EQ(payload, QJsonDocument(rebuilt).toJson(QJsonDocument::Compact));
    }
}

TEST(SigningOperations, EmptyChallengeStillGivesAToken) {
    HostRegions host(generatedPair(), QString());
    ASSERT_TRUE(host.tool->started()) << host.tool->stderrText().toStdString();
    AccountPage page(host.kwtId);
    const QString token = page.data(QStringLiteral("signPopToken"),
                                    params(QStringLiteral("method: 'GET', uri: 'u'")));
    const QJsonObject claims =
        QJsonDocument::fromJson(fromBase64Url(token.split(QLatin1Char('.'))[1])).object();
    EXPECT_TRUE(claims.contains(QStringLiteral("cv")));
    EXPECT_EQ(claims.value(QStringLiteral("cv")).toString(), QString());
}

// A token longer than the page's longest string is refused, never "ok" without its data, and is
// refused before it is written: 34 million control characters, six bytes each in the claims, from
// the page or from a challenge value syncData stored. The same calls with short texts still sign.
TEST(SigningOperations, TokenTooLongForThePageIsRefused) {
    HostRegions host(generatedPair());
    ASSERT_TRUE(host.tool->started()) << host.tool->stderrText().toStdString();
    AccountPage page(host.kwtId);
    const QString longText = QStringLiteral("'\\u0001'.repeat(34e6)");
    const QString request = QStringLiteral("method: 'GET', uri: 'https://id.example/t'");
    const QJsonObject tooLarge{{QStringLiteral("result"), QStringLiteral("ResultTooLarge")}};
    EXPECT_EQ(page.call(QStringLiteral("signPopToken"),
                        params(QStringLiteral("method: 'GET', uri: ") + longText)),
              tooLarge);
    EXPECT_EQ(page.call(QStringLiteral("signPopToken"), params(request + ", cv: " + longText)),
              tooLarge);

    const QString sync =
        QStringLiteral("{kwtid: 'k', [%1]: {challengeValue: %2, kwtId: K}}")
            .arg(orristest::jsString(QString::fromUtf8(orriscore::syncRegionValue())), longText);
    EXPECT_EQ(page.data(QStringLiteral("syncData"), sync), QString());
    EXPECT_EQ(page.call(QStringLiteral("signPopToken"), params(request)), tooLarge);

    EXPECT_EQ(page.data(QStringLiteral("signPopToken"), params(request + ", cv: 'c'")).count('.'),
              2);
}

// The longest text a result may hold is one the page's engine holds: the longest string there on a
// 32-bit host, where one more character is refused.
TEST(SigningOperations, LongestPageTextFitsTheEngine) {
    PageFixture page;
    const QStringList log =
        page.run(QStringLiteral("const K = %1;\n"
                                "console.log('a'.repeat(K).length === K);\n"
                                "try { 'a'.repeat(K + 1); console.log('longer taken'); }\n"
                                "catch (e) { console.log(e.name); }\n")
                     .arg(orriscore::kMaxPageTextLength));
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0], QStringLiteral("true"));
#if defined(ORRISCEF_QUICKJS)
    // The engines differ here: QuickJS's strings go up to 2^30 - 1 characters on every host.
    EXPECT_EQ(log[1], QStringLiteral("longer taken"));
#else
    EXPECT_EQ(log[1],
              sizeof(void*) == 4 ? QStringLiteral("RangeError") : QStringLiteral("longer taken"));
#endif
}

TEST(SigningOperations, RefusalsAndUnusableKeyPairs) {
    const QString badPassphrase = QStringLiteral("not-the-deployment-passphrase-012345");
    struct Case {
        const char* name;
        QStringList keyPair;  // key-pair region options; empty for no region
        QString method;
        QString extra;
        QString result;
        bool hasData;
    };
    const Case cases[] = {
        {"no method or uri", generatedPair(), "signPopToken", "", "MissingMethod", false},
        {"no method", generatedPair(), "signPopToken", "uri: 'u'", "MissingMethod", false},
        {"no uri", generatedPair(), "signPopToken", "method: 'GET'", "MissingUri", false},
        {"no signData", generatedPair(), "signLoginData", "", "MissingSignData", false},
        {"empty signData", generatedPair(), "signLoginData", "signData: ''", "MissingSignData",
         false},
        {"signData an object", generatedPair(), "signLoginData", "signData: {a: 1}",
         "MissingSignData", false},
        {"no key pair: login data", {}, "signLoginData", "signData: 'x'", "SignFailed", false},
        {"no key pair: token", {}, "signPopToken", "method: 'GET', uri: 'u'", "SignFailed", false},
        {"no key pair: missing data still", {}, "signLoginData", "", "MissingSignData", false},
        {"wrong passphrase", generatedPair() << "--passphrase" << badPassphrase, "signLoginData",
         "signData: 'x'", "SignFailed", false},
        {"damaged private key", generatedPair() << "--damage-private", "signPopToken",
         "method: 'GET', uri: 'u'", "SignFailed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostRegions host(c.keyPair);
        ASSERT_TRUE(host.tool->started()) << host.tool->stderrText().toStdString();
        AccountPage page(host.kwtId);
        const QJsonObject r = page.call(c.method, params(c.extra));
        EXPECT_EQ(r.value(QStringLiteral("result")).toString(), c.result);
        EXPECT_EQ(r.contains(QStringLiteral("data")), c.hasData);
    }
}

TEST(SigningOperations, UnusableKeyGivesOkWithAnEmptyJwkUntilAKeyPairArrives) {
    HostRegions host({});
    ASSERT_TRUE(host.tool->started()) << host.tool->stderrText().toStdString();
    AccountPage page(host.kwtId);
    const QJsonObject first = page.call(QStringLiteral("getJwkPublicKeyStr"), params());
    EXPECT_EQ(first.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    EXPECT_TRUE(first.contains(QStringLiteral("data")));
    EXPECT_EQ(first.value(QStringLiteral("data")).toString(), QString());
    EXPECT_EQ(page.result(QStringLiteral("signLoginData"), params(QStringLiteral("signData: 'd'"))),
              QStringLiteral("SignFailed"));
    // The handler keeps no engine whose init failed: a key pair that arrives later reaches the
    // same account object on its next call, as it does new ones.
    HostRegionTool keyPair({QStringLiteral("--keypair"), QStringLiteral("--generate-keypair")});
    ASSERT_TRUE(keyPair.started()) << keyPair.stderrText().toStdString();
    EXPECT_EQ(page.data(QStringLiteral("getJwkPublicKeyStr"), params()).size(),
              orristest::signingJwkTextLength());
    page.addAccount(QStringLiteral("later"));
    EXPECT_EQ(
        page.data(QStringLiteral("getJwkPublicKeyStr"), params(), QStringLiteral("later")).size(),
        orristest::signingJwkTextLength());
}

TEST(SigningOperations, OneEnginePerHandlerMadeOnlyWhenArgumentsPass) {
    HostRegions host(generatedPair());
    ASSERT_TRUE(host.tool->started()) << host.tool->stderrText().toStdString();
    AccountPage page(host.kwtId);
    // The sync state may need its one reload for the kwtid; do that first.
    page.call(QStringLiteral("generatePKCEParam"), params());
    const int start = orristest::regionReads();
    // A token refused for its arguments makes no engine: no key-pair region read.
    page.call(QStringLiteral("signPopToken"), params(QStringLiteral("uri: 'u'")));
    EXPECT_EQ(orristest::regionReads(), start);
    // signLoginData makes the engine before it looks at signData.
    page.call(QStringLiteral("signLoginData"), params());
    EXPECT_EQ(orristest::regionReads(), start + 1);
    const QString jwk1 = page.data(QStringLiteral("getJwkPublicKeyStr"), params());
    const QString jwk2 = page.data(QStringLiteral("getJwkPublicKeyStr"), params());
    EXPECT_EQ(orristest::regionReads(), start + 1);
    EXPECT_EQ(jwk1, jwk2);
    page.addAccount(QStringLiteral("other"));
    EXPECT_EQ(page.data(QStringLiteral("getJwkPublicKeyStr"), params(), QStringLiteral("other")),
              jwk1);
    EXPECT_EQ(orristest::regionReads(), start + 2);
}

namespace {

// A key pair on the curve nid as the host writes one for P-256: SubjectPublicKeyInfo PEM and the
// traditional EC PEM under the deployment's passphrase, in the key-pair region's JSON.
QByteArray keyPairJsonOn(int nid) {
    orriscore::EcKeyPtr key(EC_KEY_new_by_curve_name(nid));
    if (!key || EC_KEY_generate_key(key.get()) != 1) return {};
    EC_KEY_set_asn1_flag(key.get(), OPENSSL_EC_NAMED_CURVE);
    QByteArray passphrase = orriscore::keyPassphrase();
    orriscore::BioPtr pub(BIO_new(BIO_s_mem())), priv(BIO_new(BIO_s_mem()));
    const bool written =
        PEM_write_bio_EC_PUBKEY(pub.get(), key.get()) == 1 &&
        PEM_write_bio_ECPrivateKey(priv.get(), key.get(), EVP_aes_256_cbc(),
                                   reinterpret_cast<unsigned char*>(passphrase.data()),
                                   passphrase.size(), nullptr, nullptr) == 1;
    return written ? orrishost::keyPairJson(orriscore::memoryBioBytes(pub.get()),
                                            orriscore::memoryBioBytes(priv.get()))
                   : QByteArray();
}

}  // namespace

// ES256 is P-256 only: a key on another 256-bit curve, from the host's key-pair region or from a
// page's syncData, is an unusable key pair (an empty JWK, SignFailed), never a JWK that claims
// P-256 for a point off that curve. The P-256 rows show that each road delivers a key at all.
TEST(SigningOperations, KeyOnAnotherCurveIsAnUnusableKeyPair) {
    struct Case {
        const char* name;
        int nid;
        bool throughSyncData;  // else through the key-pair region
    };
    // The syncData rows end on a wrong curve, so the process-wide cache keeps no usable key.
    const Case cases[] = {
        {"region, P-256", NID_X9_62_prime256v1, false},
        {"region, secp256k1", NID_secp256k1, false},
        {"region, brainpoolP256r1", NID_brainpoolP256r1, false},
        {"syncData, P-256", NID_X9_62_prime256v1, true},
        {"syncData, secp256k1", NID_secp256k1, true},
        {"syncData, brainpoolP256r1", NID_brainpoolP256r1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray pair = keyPairJsonOn(c.nid);
        ASSERT_FALSE(pair.isEmpty());
        HostRegions host(c.throughSyncData
                             ? QStringList()
                             : QStringList{QStringLiteral("--json"), QString::fromUtf8(pair)});
        ASSERT_TRUE(host.tool->started()) << host.tool->stderrText().toStdString();
        AccountPage page(host.kwtId);
        if (c.throughSyncData) {
            const QJsonObject syncParams{{QStringLiteral("kwtid"), page.kwtId},
                                         {QString::fromUtf8(orriscore::keyPairRegionName()),
                                          QJsonDocument::fromJson(pair).object()}};
            EXPECT_EQ(page.data(QStringLiteral("syncData"),
                                QString::fromUtf8(QJsonDocument(syncParams).toJson())),
                      QString());
        }
        const QString jwk = page.data(QStringLiteral("getJwkPublicKeyStr"), params());
        const QJsonObject login =
            page.call(QStringLiteral("signLoginData"), params(QStringLiteral("signData: 'x'")));
        const QJsonObject token =
            page.call(QStringLiteral("signPopToken"),
                      params(QStringLiteral("method: 'POST', uri: 'https://id.example/t'")));
        const QString tokenText = token.value(QStringLiteral("data")).toString();
        QString out;
        if (c.nid == NID_X9_62_prime256v1) {
            EXPECT_EQ(jwk.size(), orristest::signingJwkTextLength());
            EXPECT_EQ(login.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
            if (kVerifierReachable) {
                EXPECT_TRUE(pythonVerifies(
                    {QStringLiteral("--jwk-text=") + jwk, QStringLiteral("--token=") + tokenText},
                    &out))
                    << out.toStdString();
            }
            continue;
        }
        EXPECT_EQ(jwk, QString());
        for (const QJsonObject& r : {login, token}) {
            EXPECT_EQ(r.value(QStringLiteral("result")).toString(), QStringLiteral("SignFailed"));
            EXPECT_FALSE(r.contains(QStringLiteral("data")));
        }
        if (!jwk.isEmpty() && kVerifierReachable) {
            // A key that slipped through: the independent verifier says what is wrong with it.
            EXPECT_TRUE(pythonVerifies(
                {QStringLiteral("--jwk-text=") + jwk, QStringLiteral("--token=") + tokenText},
                &out))
                << out.toStdString();
        }
    }
}
