// The account sync state: values from the account sync region (written by the host tool in another
// process) and from syncData parameters, with one region read per kwtId mismatch and none per
// match.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QProcess>

#include "sharedstate/accountsyncstate.h"
#include "sharedstate/deploymentvalues.h"
#include "support/hostregiontool.h"
#include "support/regionreads.h"
#include "support/testenv.h"

using orristest::HostRegionTool;

namespace {

QString syncKey() { return QString::fromUtf8(orriscore::syncRegionValue()); }

QVariantMap syncParams(const QVariant& entry) {
    return {{QStringLiteral("kwtid"), QStringLiteral("any")}, {syncKey(), entry}};
}

QVariantMap syncEntry(const QString& challenge, const QString& kwtId) {
    return {{QStringLiteral("challengeValue"), challenge}, {QStringLiteral("kwtId"), kwtId}};
}

std::unique_ptr<HostRegionTool> syncRegion(const char* json) {
    return std::make_unique<HostRegionTool>(
        QStringList{QStringLiteral("--sync"), QStringLiteral("--json"), QString::fromUtf8(json)});
}

// The process-wide instance in a process of its own, driven line by line.
class StateProbe {
public:
    explicit StateProbe(const QStringList& arguments = {}) {
        m_process.start(orristest::builtProgram(QStringLiteral("syncstate_probe")), arguments);
        m_process.waitForStarted();
        created = line();
    }
    ~StateProbe() {
        m_process.closeWriteChannel();
        m_process.waitForFinished(5000);
    }
    QString ask(const QString& command) {
        m_process.write(command.toUtf8() + '\n');
        m_process.waitForBytesWritten();
        return line();
    }
    QString created;

private:
    QString line() {
        while (!m_process.canReadLine() && m_process.waitForReadyRead(5000)) {
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    QProcess m_process;
};

}  // namespace

TEST(AccountSyncState, RegionValuesAtCreationAndAMatchCostsNoRead) {
    auto host = syncRegion(R"({"challengeValue":"C1","kwtId":"K1","other":5})");
    ASSERT_TRUE(host->started()) << host->stderrText().toStdString();
    StateProbe probe;
    EXPECT_EQ(probe.created, QStringLiteral("created 1"));
    EXPECT_EQ(probe.ask(QStringLiteral("values")), QStringLiteral("C1|K1 1"));
    EXPECT_EQ(probe.ask(QStringLiteral("check K1")), QStringLiteral("yes 1"));
    // Case differs: refused after exactly one reload.
    EXPECT_EQ(probe.ask(QStringLiteral("check k1")), QStringLiteral("no 2"));
    EXPECT_EQ(probe.ask(QStringLiteral("check K1")), QStringLiteral("yes 2"));
}

TEST(AccountSyncState, NoRegionMeansEmptyValuesAndOneReadPerMismatch) {
    StateProbe probe;
    EXPECT_EQ(probe.created, QStringLiteral("created 1"));
    EXPECT_EQ(probe.ask(QStringLiteral("values")), QStringLiteral("| 1"));
    EXPECT_EQ(probe.ask(QStringLiteral("check K")), QStringLiteral("no 2"));
    EXPECT_EQ(probe.ask(QStringLiteral("check K")), QStringLiteral("no 3"));
}

TEST(AccountSyncState, APageCallReadsTheRegionOnceAtMost) {
    // Each read may wait the lock's whole bound: the call that makes the state reads once, and a
    // mismatch then does not read again. Later mismatches reload once each.
    auto host = syncRegion(R"({"challengeValue":"C1","kwtId":"K1"})");
    ASSERT_TRUE(host->started()) << host->stderrText().toStdString();
    StateProbe probe({QStringLiteral("--lazy")});
    EXPECT_EQ(probe.created, QStringLiteral("created 0"));
    EXPECT_EQ(probe.ask(QStringLiteral("page k1")), QStringLiteral("no 1"));
    EXPECT_EQ(probe.ask(QStringLiteral("page k1")), QStringLiteral("no 2"));
    EXPECT_EQ(probe.ask(QStringLiteral("page K1")), QStringLiteral("yes 2"));
    ASSERT_TRUE(
        host->command(QStringLiteral(R"(write sync {"challengeValue":"C2","kwtId":"K2"})")));
    EXPECT_EQ(probe.ask(QStringLiteral("page K2")), QStringLiteral("yes 3"));
}

TEST(AccountSyncState, MismatchReloadPicksUpTheHostsRewrite) {
    auto host = syncRegion(R"({"challengeValue":"C1","kwtId":"K1"})");
    ASSERT_TRUE(host->started()) << host->stderrText().toStdString();
    StateProbe probe;
    ASSERT_TRUE(
        host->command(QStringLiteral(R"(write sync {"challengeValue":"C2","kwtId":"K2"})")));
    EXPECT_EQ(probe.ask(QStringLiteral("check K2")), QStringLiteral("yes 2"));
    EXPECT_EQ(probe.ask(QStringLiteral("values")), QStringLiteral("C2|K2 2"));
}

TEST(AccountSyncState, SyncDataParameters) {
    struct Case {
        const char* name;
        QVariant entry;
        bool taken;
        QString challenge, kwtId;
    };
    const Case cases[] = {
        {"full entry", syncEntry("C2", "K2"), true, "C2", "K2"},
        {"kwtId only empties the challenge",
         QVariantMap{{QStringLiteral("kwtId"), QStringLiteral("K3")}}, true, "", "K3"},
        // A page's whole numbers may arrive as int or as double; both read as their digits.
        {"number values turn into text",
         QVariantMap{{QStringLiteral("challengeValue"), 7}, {QStringLiteral("kwtId"), 8.0}}, true,
         "7", "8"},
        {"empty object leaves the state", QVariantMap{}, false, "C0", "K0"},
        {"a string leaves the state", QStringLiteral("K9"), false, "C0", "K0"},
        {"no entry leaves the state", QVariant(), false, "C0", "K0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KAccountSyncState state;
        state.assignFromMap(syncEntry("C0", "K0"));
        QVariantMap params = syncParams(c.entry);
        if (!c.entry.isValid()) {
            params.remove(syncKey());
        }
        EXPECT_EQ(state.updateFromParams(params), c.taken);
        EXPECT_EQ(state.currentValues(), std::make_pair(c.challenge, c.kwtId));
    }
}

TEST(AccountSyncState, RegionWinsOverSyncDataAfterAMismatch) {
    auto host = syncRegion(R"({"challengeValue":"CR","kwtId":"KR"})");
    ASSERT_TRUE(host->started()) << host->stderrText().toStdString();
    KAccountSyncState state;
    ASSERT_TRUE(state.loadFromRegion());
    ASSERT_TRUE(state.updateFromParams(syncParams(syncEntry("CS", "KS"))));
    const int before = orristest::regionReads();
    EXPECT_TRUE(state.isCurrentKwtId(QStringLiteral("KS")));
    EXPECT_EQ(orristest::regionReads(), before);
    EXPECT_TRUE(state.isCurrentKwtId(QStringLiteral("KR")));
    EXPECT_EQ(orristest::regionReads(), before + 1);
    EXPECT_EQ(state.currentValues(), std::make_pair(QStringLiteral("CR"), QStringLiteral("KR")));
    EXPECT_FALSE(state.isCurrentKwtId(QStringLiteral("KS")));
    EXPECT_EQ(orristest::regionReads(), before + 2);
}

TEST(AccountSyncState, ReadersNeverSeeAChallengeBesideAnotherPairsKwtId) {
    // Pairs (Cn, Kn): a reader that sees Ci must see Ki beside it.
    KAccountSyncState state;
    state.assignFromMap(syncEntry("C0", "K0"));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    auto index = [](const QString& s) { return s.mid(1); };
    std::vector<std::thread> threads;
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            while (!stop) {
                const auto values = state.currentValues();
                if (index(values.first) != index(values.second)) {
                    ++torn;
                }
                ++reads;
            }
        });
    }
    // A matching kwtId never reloads, so isCurrentKwtId stays on the lock-guarded comparison.
    threads.emplace_back([&] {
        while (!stop) {
            state.isCurrentKwtId(state.currentValues().second);
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 20000; ++i) {
                const QString n = QString::number(w * 100000 + i);
                state.updateFromParams(
                    syncParams(syncEntry(QStringLiteral("C") + n, QStringLiteral("K") + n)));
            }
        });
    }
    for (auto& t : writers) t.join();
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

TEST(AccountSyncState, EmptyKwtIdMatchesAnEmptyState) {
    KAccountSyncState state;
    const int before = orristest::regionReads();
    EXPECT_TRUE(state.isCurrentKwtId(QString()));
    EXPECT_EQ(orristest::regionReads(), before);
}
