// Faults injected into what a page reaches: the entry point, each method of the account object on
// its first call and on a warm object, and syncData handing over a key pair. Every allocation and
// every OpenSSL call of the library's own code fails in turn (the layer's work is left out,
// platform/src/faulthook.h). The page's callback must get a code word, an "ok" must carry data that
// checks out against the key, and with injection off the same object must answer as one that
// never saw a fault.
#if defined(ORRIS_FAULTS_PAGES)

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include "crypto/cryptotestsupport.h"
#include "entry/entrypoint.h"
#include "faults/faultkeys.h"
#include "faults/faultrun.h"
#include "host/deploymentregions.h"
#include "host/keypairgen.h"
#include "host/regionwriter.h"
#include "operations/resultcode.h"
#include "sharedstate/accountsyncstate.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/storagecontainer.h"
#include "support/accountpage.h"

namespace {

using orrisfaults::everyFailurePoint;
using orrisfaults::KeyPair;
using orrisfaults::kKinds;
using orrisfaults::Tally;
using orrishost::DeploymentRegion;

const QString kKwtId = QStringLiteral("kwt-host");
const QString kChallenge = QStringLiteral("cv-host");

QSet<QString> codeWords() {
    QSet<QString> words;
    for (int i = 0; i < orriscore::kResultCodeCount; ++i) {
        words.insert(orriscore::resultCodeText(static_cast<orriscore::ResultCode>(i)));
    }
    return words;
}

// What each method is called with and how its data is checked. Every method the account object
// lists must have a row.
struct MethodRow {
    QString params;  // the parameter object, as page script
    std::function<void(const KeyPair&, const QJsonValue&)> checkData;
};

std::map<QString, MethodRow> methodRows() {
    std::map<QString, MethodRow> rows;
    rows[QStringLiteral("signLoginData")] = {
        QStringLiteral("{kwtid: K, signData: 'login data'}"),
        [](const KeyPair& pair, const QJsonValue& data) {
            EXPECT_TRUE(pair.signs("login data", data.toString().toLatin1()));
        }};
    rows[QStringLiteral("signPopToken")] = {
        QStringLiteral("{kwtid: K, method: 'POST', uri: 'https://example.test/p'}"),
        [](const KeyPair& pair, const QJsonValue& data) {
            const QStringList parts = data.toString().split(QLatin1Char('.'));
            ASSERT_EQ(parts.size(), 3);
            EXPECT_TRUE(pair.signs((parts[0] + QLatin1Char('.') + parts[1]).toLatin1(),
                                   parts[2].toLatin1()));
            const QJsonObject claims =
                QJsonDocument::fromJson(orristest::fromBase64Url(parts[1])).object();
            EXPECT_EQ(claims.value(QStringLiteral("cv")).toString(), kChallenge);
            EXPECT_EQ(claims.value(QStringLiteral("htm")).toString(), QStringLiteral("POST"));
            EXPECT_EQ(claims.value(QStringLiteral("htu")).toString(),
                      QStringLiteral("https://example.test/p"));
            const QJsonObject header =
                QJsonDocument::fromJson(orristest::fromBase64Url(parts[0])).object();
            EXPECT_EQ(header.value(QStringLiteral("alg")).toString(),
                      QLatin1String(orriscore::kSigningCurve.jwsAlgorithm));
        }};
    rows[QStringLiteral("getJwkPublicKeyStr")] = {
        QStringLiteral("{kwtid: K}"), [](const KeyPair& pair, const QJsonValue& data) {
            EXPECT_EQ(data.toString().toLatin1(), pair.jwk);
        }};
    rows[QStringLiteral("generatePKCEParam")] = {
        QStringLiteral("{kwtid: K}"), [](const KeyPair&, const QJsonValue& data) {
            const QString verifier =
                data.toObject().value(QStringLiteral("code_verifier")).toString();
            EXPECT_GE(verifier.size(), 43);
            EXPECT_EQ(data.toObject().value(QStringLiteral("code_challenge")).toString(),
                      QString::fromLatin1(cryptotest::toBase64Url(QCryptographicHash::hash(
                          verifier.toLatin1(), QCryptographicHash::Sha256))));
        }};
    rows[QStringLiteral("syncData")] = {
        QStringLiteral("{kwtid: K}"),
        [](const KeyPair&, const QJsonValue& data) { EXPECT_TRUE(data.isUndefined()); }};
    return rows;
}

// The three regions as the host writes them, with a key pair the test knows.
class PageFaults : public testing::Test {
protected:
    void SetUp() override {
        settings = orrishost::createDeploymentRegion(DeploymentRegion::Settings);
        sync = orrishost::createDeploymentRegion(DeploymentRegion::AccountSync);
        keyPair = orrishost::createDeploymentRegion(DeploymentRegion::KeyPair);
        ASSERT_TRUE(settings && sync && keyPair);
        ASSERT_TRUE(settings->writePlaintext(R"({"SecureLogin":true})"));
        ASSERT_TRUE(sync->writePlaintext(
            QJsonDocument(QJsonObject{{QStringLiteral("challengeValue"), kChallenge},
                                      {QStringLiteral("kwtId"), kKwtId}})
                .toJson(QJsonDocument::Compact)));
        ASSERT_TRUE(
            keyPair->writePlaintext(orrishost::keyPairJson(pair.publicPem, pair.privatePem)));
    }

    // The names the account object lists.
    static QStringList methodNames(const CefRefPtr<KJSAccountObject>& object) {
        CefRefPtr<CefListValue> keys;
        CefString exception;
        QStringList names;
        if (!object->Enumerate(nullptr, keys, exception) || !keys) return names;
        for (size_t i = 0; i < keys->GetSize(); ++i) {
            names << QString::fromStdString(keys->GetString(i).ToString());
        }
        return names;
    }

    // Checks one answer: a code word, and "ok" only with data that checks out (or, for an "ok"
    // after an injected failure, only where the failed function's result is ignored on purpose).
    void checkAnswer(const QString& method, const QJsonObject& answer, const Tally& tally) {
        const QString result = answer.value(QStringLiteral("result")).toString();
        EXPECT_TRUE(codeWords().contains(result)) << result.toStdString();
        if (result == QStringLiteral("ok")) {
            rows.at(method).checkData(pair, answer.value(QStringLiteral("data")));
            EXPECT_TRUE(orrisfaults::okAllowedAfter(tally))
                << "a failed " << tally.failed << " ended in ok";
        } else {
            EXPECT_TRUE(tally.injected) << result.toStdString();
            EXPECT_FALSE(answer.contains(QStringLiteral("data")));
        }
    }

    KeyPair pair;
    std::map<QString, MethodRow> rows = methodRows();
    std::unique_ptr<orrishost::RegionWriter> settings;
    std::unique_ptr<orrishost::RegionWriter> sync;
    std::unique_ptr<orrishost::RegionWriter> keyPair;
};

TEST_F(PageFaults, EveryMethodAnswersACodeWordOrCorrectDataAndRecovers) {
    const orrisfaults::PageCallsOnly pageCalls;
    orristest::AccountPage page(kKwtId);
    const QStringList names = methodNames(page.account);
    ASSERT_FALSE(names.isEmpty());
    for (const QString& method : names) {
        SCOPED_TRACE(method.toStdString());
        ASSERT_EQ(rows.count(method), 1U) << "no row for " << method.toStdString();
        const QString& params = rows.at(method).params;
        for (const auto kind : kKinds) {
            for (const bool warm : {false, true}) {
                const std::string operation =
                    method.toStdString() + (warm ? " on a warm object" : " on a new object");
                int made = 0;
                QString object;
                QJsonObject answer;
                everyFailurePoint(
                    operation.c_str(), kind,
                    [&] {
                        // Each run gets a fresh object, warmed by one call when asked.
                        object = QStringLiteral("a%1").arg(++made);
                        page.addAccount(object);
                        if (warm) {
                            EXPECT_EQ(page.result(method, params, object), QStringLiteral("ok"));
                        }
                    },
                    [&] { answer = page.call(method, params, object); },
                    [&](const Tally& tally) {
                        checkAnswer(method, answer, tally);
                        // The same object, with injection off, answers as a sound one.
                        const QJsonObject next = page.call(method, params, object);
                        EXPECT_EQ(next.value(QStringLiteral("result")).toString(),
                                  QStringLiteral("ok"));
                        rows.at(method).checkData(pair, next.value(QStringLiteral("data")));
                    });
            }
        }
    }
}

TEST_F(PageFaults, SyncDataTakesTheWholeHandOverOrLeavesTheStateAsItWas) {
    const orrisfaults::PageCallsOnly pageCalls;
    // No key-pair region: the key pair the page hands over is the one the engine finds.
    keyPair.reset();
    orristest::AccountPage page(kKwtId);
    const QByteArray syncKey = orriscore::syncRegionValue();
    const QByteArray keyPairKey = orriscore::keyPairRegionName();
    page.page.bindValue(QStringLiteral("SYNC"),
                        CefV8Value::CreateString(CefString(syncKey.toStdString())));
    page.page.bindValue(QStringLiteral("KEYPAIR"),
                        CefV8Value::CreateString(CefString(keyPairKey.toStdString())));
    page.page.bindValue(QStringLiteral("PUB"),
                        CefV8Value::CreateString(CefString(pair.publicPem.toStdString())));
    page.page.bindValue(QStringLiteral("PRIV"),
                        CefV8Value::CreateString(CefString(pair.privatePem.toStdString())));
    const QString handOver = QStringLiteral(
        "{kwtid: K, [SYNC]: {kwtId: 'kwt-page', challengeValue: 'cv-page'}, "
        "[KEYPAIR]: {pub: PUB, priv: PRIV}}");
    for (const auto kind : kKinds) {
        QJsonObject answer;
        everyFailurePoint(
            "syncData handing over a key pair", kind,
            [&] { answer = page.call(QStringLiteral("syncData"), handOver); },
            [&](const Tally& tally) {
                const QString result = answer.value(QStringLiteral("result")).toString();
                EXPECT_TRUE(codeWords().contains(result)) << result.toStdString();
                const auto values = accountSyncState()->currentValues();
                QByteArray pub, priv;
                const bool held = storageContainer()->exportKeyPair(pub, priv);
                if (result == QStringLiteral("ok")) {
                    EXPECT_EQ(values.second, QStringLiteral("kwt-page"));
                    EXPECT_EQ(values.first, QStringLiteral("cv-page"));
                    EXPECT_TRUE(held && priv == pair.privatePem && pub == pair.publicPem);
                } else {
                    EXPECT_TRUE(tally.injected);
                    // Each store holds one whole pair of values: the old or the new.
                    EXPECT_TRUE((values.second == QStringLiteral("kwt-page") &&
                                 values.first == QStringLiteral("cv-page")) ||
                                (values.second == kKwtId && values.first == kChallenge));
                    EXPECT_TRUE(!held || (priv == pair.privatePem && pub == pair.publicPem));
                }
                // Injection off: the hand-over takes, and the engine signs with the pair.
                EXPECT_EQ(page.result(QStringLiteral("syncData"), handOver), QStringLiteral("ok"));
                EXPECT_EQ(page.data(QStringLiteral("getJwkPublicKeyStr"),
                                    QStringLiteral("{kwtid: 'kwt-page'}"))
                              .toLatin1(),
                          pair.jwk);
                // Back to the host's values for the next run.
                accountSyncState()->assignFromMap({{QStringLiteral("kwtId"), kKwtId},
                                                   {QStringLiteral("challengeValue"), kChallenge}});
            });
    }
}

// The entry point decides the switch once per process, so each failure point runs in a child
// process of its own: no crash, null or an object, and the next call in that process gives the
// object a process that never saw the fault gives.
TEST_F(PageFaults, EntryPointGivesNullOrAnObjectAndTheSwitchRecovers) {
    for (const auto kind : kKinds) {
        for (long n = 1;; ++n) {
            SCOPED_TRACE(testing::Message()
                         << "entry point: " << orrisfaults::kindName(kind) << " " << n);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                orrisfaults::arm(kind, n);
                CefV8InterceptorEx* first = nullptr;
                int status = 0;
                try {
                    first = CreateJsAccountObject();
                } catch (...) {
                    status |= 8;  // thrown out of the library
                }
                const Tally tally = orrisfaults::disarm();
                if (tally.injected) status |= 1;
                if (first) {
                    status |= 2;
                    first->AddRef();
                    first->Release();
                }
                if (CefV8InterceptorEx* second = CreateJsAccountObject()) {
                    status |= 4;
                    second->AddRef();
                    second->Release();
                }
                _exit(status);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status)) << "the child ended on signal " << WTERMSIG(status);
            const int bits = WEXITSTATUS(status);
            EXPECT_FALSE(bits & 8) << "an exception left CreateJsAccountObject";
            EXPECT_TRUE(bits & 4) << "the switch stayed off after the fault";
            if (!(bits & 1)) {
                EXPECT_TRUE(bits & 2);
                std::cout << "[ faults ] entry point: " << n - 1 << " "
                          << orrisfaults::kindName(kind) << " failure points" << std::endl;
                break;
            }
            if (testing::Test::HasFailure()) return;
            if (n > 100000) {
                ADD_FAILURE() << "the entry point never completed without a failure";
                return;
            }
        }
    }
}

}  // namespace

#endif
