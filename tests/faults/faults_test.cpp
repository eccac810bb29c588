// Faults injected into the operations that need no page: loading the key pair, the engine's init
// and signature, the library's reads of the three regions, and the host kit's writer. Each runs
// with its every allocation and every OpenSSL call failing in turn (faultrun.h). A refusal is
// always allowed; a result the operation gives must be the one a run without faults gives, and
// once injection is off the next run gives it again.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/sha.h>
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSharedMemory>
#include <QVariantMap>

#include "crypto/cryptotestsupport.h"
#include "crypto/kecdsacrypto.h"
#include "crypto/keyfile.h"
#include "entry/activationgate.h"
#include "faults/faultkeys.h"
#include "faults/faultrun.h"
#include "faults/systemcalls.h"
#include "host/deploymentfingerprint.h"
#include "host/deploymentregions.h"
#include "host/hostlock.h"
#include "host/keypairgen.h"
#include "host/regionwriter.h"
#include "sharedstate/accountsyncstate.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/encryptedmemory.h"
#include "sharedstate/regionformat.h"
#include "sharedstate/regionlock.h"
#include "sharedstate/storagecontainer.h"
#include "support/ipckeys.h"
#include "support/plantedipc.h"

namespace {

using orrisfaults::everyFailurePoint;
using orrisfaults::KeyPair;
using orrisfaults::kKinds;
using orrisfaults::Tally;
using orrishost::DeploymentRegion;

// The passes a region operation runs: each kind, and the system calls once per errno of their rows.
struct Pass {
    orrisfaults::Kind kind;
    int errnoChoice;
};
std::vector<Pass> regionPasses() {
    std::vector<Pass> passes;
    for (const auto kind : kKinds) passes.push_back({kind, 0});
    for (int choice = 0; choice < orrisfaults::mostErrnos(); ++choice) {
        passes.push_back({orrisfaults::Kind::SystemCall, choice});
    }
    return passes;
}

// A region read waits for the region's lock for its bound at most (the margin is the read's own
// work, on a loaded machine).
void expectWithinLockBound(const std::chrono::steady_clock::time_point& start) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_LT(waited.count(), orriscore::kRegionLockWaitMs + 2000);
}

// Nothing holds the region's lock once a read is over, whatever failed in it.
void expectLockGivenBack(const QByteArray& regionName) {
    QSharedMemory region;
    region.setKey(QString::fromUtf8(regionName));
    orriscore::RegionLock lock(region.nativeKey(), orriscore::kRegionLockWaitMs);
    EXPECT_TRUE(lock.lock()) << "the region's lock was left taken";
}

QByteArray privateScalar(const EC_KEY* key) {
    QByteArray bytes(32, '\0');
    BN_bn2binpad(EC_KEY_get0_private_key(key), reinterpret_cast<unsigned char*>(bytes.data()), 32);
    return bytes;
}

// OpenSSL 1.1 keeps a failed first-time set-up of its tables (its run-once) for the process's
// life, so a fault there would break every later key read; a renderer's OpenSSL has long been set
// up by the host's own use. Read once before failing anything.
void setUpOpenSsl(const KeyPair& pair) {
    ASSERT_TRUE(orriscore::readPrivateKeyPem(pair.privatePem, pair.passphrase));
}

TEST(FaultInjection, KeyPairLoadsOrNamesTheFaultAsAResource) {
    const KeyPair pair;
    setUpOpenSsl(pair);
    for (const auto kind : kKinds) {
        orriscore::EcKeyPtr key;
        bool resourceFault = false;
        const long points = everyFailurePoint(
            "load the key pair", kind,
            [&] {
                key =
                    orriscore::readPrivateKeyPem(pair.privatePem, pair.passphrase, &resourceFault);
            },
            [&](const Tally& tally) {
                if (key) {
                    EXPECT_EQ(privateScalar(key.get()), privateScalar(pair.key.get()));
                } else {
                    // The PEM is sound: refusing it is a fault of resources, never of the key.
                    EXPECT_TRUE(tally.injected);
                    EXPECT_TRUE(resourceFault);
                }
            });
        // The operation runs through OpenSSL: a pass that counted no call of it failed none.
        EXPECT_GT(points, 0);
    }
}

TEST(FaultInjection, EngineInitGivesTheKeysJwkOrAResourceFailure) {
    const KeyPair pair;
    setUpOpenSsl(pair);
    for (const auto kind : kKinds) {
        std::unique_ptr<orriscore::KECDSACrypto> engine;
        bool ready = false;
        bool threw = false;
        cryptotest::MemoryContainer container(true);
        container.publicPem = pair.publicPem;
        container.privatePem = pair.privatePem;
        const long points = everyFailurePoint(
            "engine init", kind,
            [&] {
                threw = orrisfaults::threwBadAlloc([&] {
                    engine = std::make_unique<orriscore::KECDSACrypto>();
                    ready = engine->init(&container, pair.passphrase);
                });
            },
            [&](const Tally& tally) {
                if (threw) {
                    EXPECT_TRUE(tally.injected);
                    return;
                }
                if (ready) {
                    EXPECT_EQ(engine->getJwkPublicKey(), pair.jwk);
                } else {
                    EXPECT_TRUE(tally.injected);
                    EXPECT_EQ(engine->initFailure(), orriscore::KECDSACrypto::InitFailure::Resource)
                        << engine->lastError().toStdString();
                }
            });
        // The operation runs through OpenSSL: a pass that counted no call of it failed none.
        EXPECT_GT(points, 0);
    }
}

TEST(FaultInjection, SignatureVerifiesOrIsRefused) {
    const KeyPair pair;
    cryptotest::MemoryContainer container(true);
    container.publicPem = pair.publicPem;
    container.privatePem = pair.privatePem;
    orriscore::KECDSACrypto engine;
    ASSERT_TRUE(engine.init(&container, pair.passphrase));
    const QByteArray data = QByteArrayLiteral("login data");
    for (const auto kind : kKinds) {
        QByteArray signature;
        bool signedIt = false;
        const long points = everyFailurePoint(
            "sign on a warm engine", kind,
            [&] {
                signature.clear();
                signedIt = false;
                orrisfaults::threwBadAlloc([&] { signedIt = engine.sign(data, signature); });
            },
            [&](const Tally& tally) {
                if (signedIt) {
                    EXPECT_TRUE(pair.signs(data, signature));
                } else {
                    EXPECT_TRUE(tally.injected) << "sign refused with nothing failed";
                }
                // The warm engine signs again once the fault is gone.
                QByteArray next;
                ASSERT_TRUE(engine.sign(data, next)) << engine.lastError().toStdString();
                EXPECT_TRUE(pair.signs(data, next));
            });
        // The operation runs through OpenSSL: a pass that counted no call of it failed none.
        EXPECT_GT(points, 0);
    }
}

TEST(FaultInjection, VersionTextGivesTheFingerprintOrSaysItIsUnavailable) {
    const std::string whole = orrishost::versionText("orris-test");
    const std::string first = whole.substr(0, whole.find('\n') + 1);
    ASSERT_EQ(whole.size(), first.size() + std::strlen("deployment fingerprint ") + 12 + 1)
        << whole;
    const std::string unavailable =
        first +
        "deployment fingerprint unavailable: it could not be computed (an OpenSSL call failed)\n";
    std::string text;
    bool threw = false;
    for (const auto kind : kKinds) {
        everyFailurePoint(
            "--version text", kind,
            [&] {
                threw = orrisfaults::threwBadAlloc(
                    [&] { text = orrishost::versionText("orris-test"); });
            },
            [&](const Tally& tally) {
                if (threw) {
                    EXPECT_TRUE(tally.injected);
                } else if (text != whole) {
                    EXPECT_TRUE(tally.injected);
                    EXPECT_EQ(text, unavailable);
                }
            });
    }
}

// The three regions as the host writes them, read through the library's own readers.
class RegionFaults : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(orrishost::generateDeploymentKeyPair(publicPem, privatePem));
        settings = orrishost::createDeploymentRegion(DeploymentRegion::Settings);
        sync = orrishost::createDeploymentRegion(DeploymentRegion::AccountSync);
        keyPair = orrishost::createDeploymentRegion(DeploymentRegion::KeyPair);
        ASSERT_TRUE(settings && sync && keyPair);
        ASSERT_TRUE(settings->writePlaintext(R"({"SecureLogin":true})"));
        ASSERT_TRUE(sync->writePlaintext(R"({"challengeValue":"cv-host","kwtId":"kwt-host"})"));
        ASSERT_TRUE(keyPair->writePlaintext(orrishost::keyPairJson(publicPem, privatePem)));
    }

    QByteArray publicPem;
    QByteArray privatePem;
    std::unique_ptr<orrishost::RegionWriter> settings;
    std::unique_ptr<orrishost::RegionWriter> sync;
    std::unique_ptr<orrishost::RegionWriter> keyPair;
};

TEST_F(RegionFaults, ReadsGiveTheHostsContentOrRefuse) {
    for (const Pass& pass : regionPasses()) {
        const auto kind = pass.kind;
        orrisfaults::setErrnoChoice(pass.errnoChoice);
        std::chrono::steady_clock::time_point start;
        // The settings region, as the activation gate reads it.
        orriscore::SwitchDecision decision;
        bool threw = false;
        everyFailurePoint(
            "read the settings region", kind,
            [&] {
                start = std::chrono::steady_clock::now();
                threw = orrisfaults::threwBadAlloc(
                    [&] { decision = orriscore::decideSecureLoginSwitch(); });
            },
            [&](const Tally& tally) {
                expectWithinLockBound(start);
                if (!threw && decision.regionDecides) {
                    EXPECT_TRUE(decision.enabled);
                }
                if (threw || !decision.regionDecides) {
                    EXPECT_TRUE(tally.injected);
                }
                expectLockGivenBack(orriscore::settingsRegionValue());
                const orriscore::SwitchDecision again = orriscore::decideSecureLoginSwitch();
                EXPECT_TRUE(again.regionDecides && again.enabled);
            });

        // The account sync region: a failed read leaves the values the state held.
        KAccountSyncState* state = accountSyncState();
        state->assignFromMap({{QStringLiteral("kwtId"), QStringLiteral("kwt-before")},
                              {QStringLiteral("challengeValue"), QStringLiteral("cv-before")}});
        bool loaded = false;
        everyFailurePoint(
            "read the account sync region", kind,
            [&] {
                start = std::chrono::steady_clock::now();
                threw = orrisfaults::threwBadAlloc([&] { loaded = state->loadFromRegion(); });
            },
            [&](const Tally& tally) {
                expectWithinLockBound(start);
                expectLockGivenBack(orriscore::syncRegionValue());
                const auto values = state->currentValues();
                const bool hostValues = values.first == QStringLiteral("cv-host") &&
                                        values.second == QStringLiteral("kwt-host");
                const bool before = values.first == QStringLiteral("cv-before") &&
                                    values.second == QStringLiteral("kwt-before");
                if (loaded && !threw) {
                    EXPECT_TRUE(hostValues);
                } else {
                    EXPECT_TRUE(tally.injected);
                    EXPECT_TRUE(before);
                }
                EXPECT_TRUE(state->loadFromRegion());
                EXPECT_EQ(state->currentValues().second, QStringLiteral("kwt-host"));
                state->assignFromMap(
                    {{QStringLiteral("kwtId"), QStringLiteral("kwt-before")},
                     {QStringLiteral("challengeValue"), QStringLiteral("cv-before")}});
            });

        // The key-pair region, as the storage container reads it.
        QByteArray pub, priv;
        bool exported = false;
        everyFailurePoint(
            "read the key-pair region", kind,
            [&] {
                pub.clear();
                priv.clear();
                start = std::chrono::steady_clock::now();
                threw = orrisfaults::threwBadAlloc(
                    [&] { exported = storageContainer()->exportKeyPair(pub, priv); });
            },
            [&](const Tally& tally) {
                expectWithinLockBound(start);
                expectLockGivenBack(orriscore::keyPairRegionName());
                if (exported && !threw) {
                    EXPECT_EQ(pub, publicPem);
                    EXPECT_EQ(priv, privatePem);
                } else {
                    EXPECT_TRUE(tally.injected);
                }
                QByteArray p, q;
                EXPECT_TRUE(storageContainer()->exportKeyPair(p, q));
                EXPECT_EQ(q, privatePem);
            });
    }
}

// The host kit's writer: creating each region and writing it, then rewriting it. A reader finds the
// content the host wrote, what was there before, or nothing it accepts; never anything else.
TEST(FaultInjection, RegionWriterWritesWhatTheHostGaveOrReportsIt) {
    // A failed system call can leave the writer trying again for its whole bound: a short one
    // keeps the hundreds of failure points quick, and changes nothing of what is written.
    constexpr int kWriterBoundMs = 300;
    QByteArray publicPem, privatePem;
    ASSERT_TRUE(orrishost::generateDeploymentKeyPair(publicPem, privatePem));
    struct Row {
        const char* name;
        DeploymentRegion region;
        QByteArray first;
        QByteArray second;
    };
    const Row rows[] = {
        {"settings", DeploymentRegion::Settings, R"({"SecureLogin":true})",
         R"({"SecureLogin":false})"},
        {"account sync", DeploymentRegion::AccountSync, R"({"challengeValue":"a","kwtId":"k1"})",
         R"({"challengeValue":"bb","kwtId":"k22"})"},
        {"key pair", DeploymentRegion::KeyPair, orrishost::keyPairJson(publicPem, privatePem),
         orrishost::keyPairJson(publicPem, privatePem) + " "},
    };
    // What the library's reader of that region finds, read with injection off.
    const auto readBack = [](DeploymentRegion region) -> QVariantMap {
        switch (region) {
            case DeploymentRegion::Settings: {
                const auto d = orriscore::decideSecureLoginSwitch();
                return d.regionDecides ? QVariantMap{{QStringLiteral("SecureLogin"), d.regionValue}}
                                       : QVariantMap();
            }
            case DeploymentRegion::AccountSync: {
                accountSyncState()->assignFromMap({});
                if (!accountSyncState()->loadFromRegion()) return {};
                const auto v = accountSyncState()->currentValues();
                return {{QStringLiteral("challengeValue"), v.first},
                        {QStringLiteral("kwtId"), v.second}};
            }
            case DeploymentRegion::KeyPair: {
                QByteArray pub, priv;
                if (!storageContainer()->exportKeyPair(pub, priv)) return {};
                return {{QStringLiteral("priv"), priv}, {QStringLiteral("pub"), pub}};
            }
        }
        return {};
    };
    const auto mapOf = [](const QByteArray& json) {
        return QJsonDocument::fromJson(json).object().toVariantMap();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const Pass& pass : regionPasses()) {
            const auto kind = pass.kind;
            orrisfaults::setErrnoChoice(pass.errnoChoice);
            std::unique_ptr<orrishost::RegionWriter> writer;
            bool written = false;
            bool threw = false;
            const std::string create = std::string("create and write the ") + row.name + " region";
            everyFailurePoint(
                create.c_str(), kind,
                [&] {
                    written = false;
                    threw = orrisfaults::threwBadAlloc([&] {
                        writer =
                            orrishost::createDeploymentRegion(row.region, nullptr, kWriterBoundMs);
                        written = writer && writer->writePlaintext(row.first);
                    });
                },
                [&](const Tally& tally) {
                    const QVariantMap found = readBack(row.region);
                    if (written && !threw) {
                        EXPECT_EQ(found, mapOf(row.first));
                    } else {
                        EXPECT_TRUE(tally.injected);
                        EXPECT_TRUE(found.isEmpty() || found == mapOf(row.first));
                        if (writer && !threw) {
                            EXPECT_FALSE(writer->errorString().isEmpty());
                        }
                    }
                    writer.reset();
                });

            writer = orrishost::createDeploymentRegion(row.region, nullptr, kWriterBoundMs);
            ASSERT_TRUE(writer && writer->writePlaintext(row.first));
            const std::string rewrite = std::string("rewrite the ") + row.name + " region";
            everyFailurePoint(
                rewrite.c_str(), kind,
                [&] {
                    threw = orrisfaults::threwBadAlloc(
                        [&] { written = writer->writePlaintext(row.second); });
                },
                [&](const Tally& tally) {
                    const QVariantMap found = readBack(row.region);
                    if (written && !threw) {
                        EXPECT_EQ(found, mapOf(row.second));
                    } else {
                        EXPECT_TRUE(tally.injected);
                        EXPECT_TRUE(found.isEmpty() || found == mapOf(row.first) ||
                                    found == mapOf(row.second));
                        if (!threw) {
                            EXPECT_FALSE(writer->errorString().isEmpty());
                        }
                    }
                    ASSERT_TRUE(writer->writePlaintext(row.first));
                });
            writer.reset();
        }
    }
}

// Signals that arrive while a reader waits for a held lock neither cut its bounded wait short nor
// extend it: the wait ends at its bound, and the read goes on without the lock.
TEST_F(RegionFaults, SignalsDuringTheLockWaitKeepItsBound) {
    // The reader takes its bound from the caller: a short one, with a signal every 50 ms, so a
    // wait that started its bound again on each interruption would never end.
    constexpr int kBoundMs = 1000;
    constexpr int kSlackMs = 1000;
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait returns EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    QByteArray name = orriscore::syncRegionValue();
    orriscore::KEncryptedMemory region(QString::fromUtf8(name), orrisformat::kSyncRegionSize, name,
                                       QSharedMemory::ReadOnly, kBoundMs);
    ASSERT_TRUE(sync->lock());
    const pthread_t reader = pthread_self();
    std::atomic<bool> done{false};
    std::thread signaller([&] {
        while (!done.load()) {
            pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const int interruptedBefore = orrisfaults::interruptedLockWaits();
    const auto start = std::chrono::steady_clock::now();
    QVariantMap content;
    const bool loaded = region.readData(content);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    done = true;
    signaller.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(sync->unlock());
    EXPECT_GT(orrisfaults::interruptedLockWaits(), interruptedBefore);
    EXPECT_GE(waited.count(), kBoundMs);
    EXPECT_LT(waited.count(), kBoundMs + kSlackMs);
    EXPECT_TRUE(loaded);
    EXPECT_FALSE(region.lastReadLocked());
    EXPECT_EQ(content.value(QStringLiteral("kwtId")).toString(), QStringLiteral("kwt-host"));
}

// Two writers that both find a stuck lock's last taker gone: the second waits, looks, hands it
// back and takes it while the first is between its own look and its give. The lock ends up held by
// one of them, never by two.
TEST(RegionLockHandBack, TwoWritersThatFoundTheTakerGoneLeaveOneHolder) {
    constexpr int kBoundMs = 200;
    const QString name = orristest::freshRegionName(QStringLiteral("orristest-handback-"));
    QString error;
    const auto writer =
        orrishost::RegionWriter::create(name, QByteArray(32, 'k'), 1024, &error, kBoundMs);
    ASSERT_TRUE(writer) << error.toStdString();
    ASSERT_TRUE(orristest::stickLock(orristest::semaphoreOf(name)));
    const QString nativeKey = QSharedMemory(name).nativeKey();

    orriscore::RegionLock first(nativeKey, kBoundMs);
    orriscore::RegionLock second(nativeKey, kBoundMs);
    bool secondHolds = false;
    orrisfaults::afterNextLastTakerLook(
        [&] { secondHolds = orrishost::takeHostLock(second, nativeKey); });
    const bool firstHolds = orrishost::takeHostLock(first, nativeKey);
    int holders = int(firstHolds) + int(secondHolds);
    // Whatever count is left goes to a third taker.
    orriscore::RegionLock third(nativeKey, kBoundMs);
    holders += int(third.lock());
    EXPECT_EQ(holders, 1) << "first " << firstHolds << ", second " << secondHolds;
}

// Every System V IPC function the library or Qt Core imports has a row of errnos, so a call
// either of them starts to make is failed too.
TEST(FaultInjection, EveryImportedIpcFunctionHasARow) {
    const auto& imports = orrisfaults::importedIpcFunctions();
    EXPECT_FALSE(imports.empty());
    for (const std::string& name : imports) {
        bool found = false;
        for (const auto& row : orrisfaults::systemCallRows()) found = found || name == row.name;
        EXPECT_TRUE(found) << name << " has no row in systemcalls.cpp";
    }
}

}  // namespace
