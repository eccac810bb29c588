// The operations called directly, with an engine double: which result each check gives, and
// whether the engine and the stored challenge value are asked for at all.
#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include "crypto/curve.h"
#include "crypto/ies256crypto.h"
#include "operations/jwk.h"
#include "operations/logindata.h"
#include "operations/poptoken.h"

namespace {

// Signs with a fixed text (or refuses) and keeps what it was asked to sign.
class EngineDouble : public orriscore::IES256Crypto {
public:
    bool init(const QVariantMap&) override { return false; }
    bool init(orriscore::IStorageContainer*, const QByteArray&) override { return false; }
    bool sign(const QByteArray& data, QByteArray& signature) override {
        signedData = data;
        if (refuse) return false;
        signature = signatureText;
        return true;
    }
    bool verify(const QByteArray&, const QByteArray&) override { return false; }
    bool verifyWithJwk(const QByteArray&, const QByteArray&, const QByteArray&) override {
        return false;
    }
    void uninit() override {}
    QByteArray getJwkPublicKey() override { return "JWK"; }
    QString algorithm() override { return QLatin1String(orriscore::kSigningCurve.jwsAlgorithm); }
    QString lastError() override { return QString(); }

    bool refuse = false;
    QByteArray signatureText = "SIG";
    QByteArray signedData;
};

enum class Engine { Present, Refusing, Missing };

// The sources an operation gets, counting how often it asks each.
struct Sources {
    explicit Sources(Engine kind) {
        engineDouble.refuse = kind == Engine::Refusing;
        const bool missing = kind == Engine::Missing;
        engine = [this, missing]() -> orriscore::IES256Crypto* {
            ++engineAsked;
            return missing ? nullptr : &engineDouble;
        };
        challenge = [this] {
            ++challengeAsked;
            return QStringLiteral("CV-stored");
        };
    }
    EngineDouble engineDouble;
    orriscore::EngineSource engine;
    orriscore::ChallengeSource challenge;
    int engineAsked = 0;
    int challengeAsked = 0;
};

QByteArray fromB64Url(const QByteArray& text) {
    return QByteArray::fromBase64(text, QByteArray::Base64UrlEncoding);
}

TEST(OperationOrder, PopTokenChecksArgumentsBeforeAskingEitherSource) {
    struct Case {
        const char* name;
        QVariantMap params;
        Engine engine;
        QString result;
        int engineAsked;
        int challengeAsked;
        QString cv;  // the token's cv claim; empty for no token
    };
    const QVariantMap request{{QStringLiteral("method"), QStringLiteral("GET")},
                              {QStringLiteral("uri"), QStringLiteral("u")}};
    QVariantMap withCv = request;
    withCv.insert(QStringLiteral("cv"), QStringLiteral("mine"));
    const Case cases[] = {
        {"no method",
         {{QStringLiteral("uri"), QStringLiteral("u")}},
         Engine::Present,
         "MissingMethod",
         0,
         0,
         ""},
        {"no uri",
         {{QStringLiteral("method"), QStringLiteral("GET")}},
         Engine::Present,
         "MissingUri",
         0,
         0,
         ""},
        {"cv from the store", request, Engine::Present, "ok", 1, 1, "CV-stored"},
        {"cv given", withCv, Engine::Present, "ok", 1, 0, "mine"},
        {"no engine", request, Engine::Missing, "InvalidCrypto", 1, 1, ""},
        {"engine refuses", withCv, Engine::Refusing, "SignFailed", 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources sources(c.engine);
        QVariantMap result;
        EXPECT_EQ(orriscore::signPopToken(sources.engine, sources.challenge, c.params, result),
                  c.result == QLatin1String("ok"));
        EXPECT_EQ(result.value(QStringLiteral("result")).toString(), c.result);
        EXPECT_EQ(sources.engineAsked, c.engineAsked);
        EXPECT_EQ(sources.challengeAsked, c.challengeAsked);
        EXPECT_EQ(result.contains(QStringLiteral("data")), !c.cv.isEmpty());
        if (c.cv.isEmpty()) continue;
        // The token is what the engine signed, a dot, and the engine's signature.
        const QByteArray token = result.value(QStringLiteral("data")).toByteArray();
        EXPECT_EQ(token, sources.engineDouble.signedData + ".SIG");
        const QJsonObject claims =
            QJsonDocument::fromJson(fromB64Url(token.split('.').value(1))).object();
        EXPECT_EQ(claims.value(QStringLiteral("cv")).toString(), c.cv);
    }
}

// The token's length is counted before anything is written, exactly, whatever the texts need
// escaped: a limit of that length gives the token, one less gives "ResultTooLarge" with nothing
// signed.
TEST(OperationOrder, PopTokenLongerThanItsLimitIsRefusedBeforeItIsSigned) {
    struct Case {
        const char* name;
        QString uri;
        QString cv;
    };
    const Case cases[] = {
        {"plain", QStringLiteral("https://id.example/token"), QStringLiteral("c")},
        {"short escapes", QStringLiteral("\"\\\b\f\n\r\t"), QStringLiteral("c")},
        {"other controls", QString(QChar(0)) + QStringLiteral("\x01\x1f"), QStringLiteral("\x7f")},
        {"two- and three-byte UTF-8", QStringLiteral("\u00e9\u07ff\u0800\u20ac\uffff"),
         QStringLiteral("c")},
        {"surrogate pair", QStringLiteral("\U0001F600"), QStringLiteral("c")},
        {"lone surrogates", QString(QChar(0xD800)) + QStringLiteral("x") + QChar(0xDC00),
         QString(QChar(0xDBFF))},
        {"empty cv", QStringLiteral("u"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed row ends here; the rows after it still run.
        [&] {
            const QVariantMap params{{QStringLiteral("method"), QStringLiteral("GET")},
                                     {QStringLiteral("uri"), c.uri},
                                     {QStringLiteral("cv"), c.cv}};
            auto sign = [&](int limit, QVariantMap& result) {
                Sources sources(Engine::Present);
                // A signature's length on the signing curve.
                sources.engineDouble.signatureText =
                    QByteArray(orriscore::kSigningCurve.signatureTextLength(), 'S');
                sources.challenge = [] { return QString(); };
                const bool ok = orriscore::signPopToken(sources.engine, sources.challenge, params,
                                                        result, limit);
                return std::make_pair(ok, sources.engineDouble.signedData);
            };
            QVariantMap unlimited;
            ASSERT_TRUE(sign(orriscore::kMaxPageTextLength, unlimited).first);
            const int length = unlimited.value(QStringLiteral("data")).toByteArray().size();

            QVariantMap atLimit;
            EXPECT_TRUE(sign(length, atLimit).first);
            EXPECT_EQ(atLimit.value(QStringLiteral("data")).toByteArray().size(), length);

            QVariantMap overLimit;
            const auto [ok, signedData] = sign(length - 1, overLimit);
            EXPECT_FALSE(ok);
            EXPECT_EQ(overLimit,
                      (QVariantMap{{QStringLiteral("result"), QStringLiteral("ResultTooLarge")}}));
            EXPECT_TRUE(signedData.isEmpty());
        }();
    }
}

TEST(OperationOrder, LoginDataAsksForTheEngineBeforeLookingAtSignData) {
    struct Case {
        const char* name;
        QVariantMap params;
        Engine engine;
        QString result;
    };
    const QVariantMap data{{QStringLiteral("signData"), QStringLiteral("abc")}};
    const Case cases[] = {
        {"signed", data, Engine::Present, "ok"},
        {"no signData", {}, Engine::Present, "MissingSignData"},
        {"no engine, no signData", {}, Engine::Missing, "InvalidCrypto"},
        {"engine refuses", data, Engine::Refusing, "SignFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources sources(c.engine);
        QVariantMap result;
        const bool ok = c.result == QLatin1String("ok");
        EXPECT_EQ(orriscore::signLoginData(sources.engine, c.params, result), ok);
        EXPECT_EQ(result.value(QStringLiteral("result")).toString(), c.result);
        EXPECT_EQ(sources.engineAsked, 1);
        EXPECT_EQ(result.value(QStringLiteral("data")).toByteArray(), ok ? "SIG" : QByteArray());
        EXPECT_EQ(result.contains(QStringLiteral("data")), ok);
        if (ok) {
            EXPECT_EQ(sources.engineDouble.signedData, QByteArray("abc"));
        }
    }
}

TEST(OperationOrder, JwkNeedsOnlyAnEngine) {
    Sources present(Engine::Present);
    QVariantMap result;
    EXPECT_TRUE(orriscore::getJwkPublicKeyStr(present.engine, result));
    EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(result.value(QStringLiteral("data")).toByteArray(), QByteArray("JWK"));

    Sources missing(Engine::Missing);
    result.clear();
    EXPECT_FALSE(orriscore::getJwkPublicKeyStr(missing.engine, result));
    EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("InvalidCrypto"));
    EXPECT_FALSE(result.contains(QStringLiteral("data")));
}

}  // namespace
