// A host killed at any moment of its writes (SIGKILL on Linux, TerminateProcess on Windows): one
// host after another takes the region over, rewrites it in a loop with contents of different
// lengths and is killed at a delay of its own, from its start or from its first write. After every
// kill a reader gets one whole content of that host or a clean refusal, never a mix, never a wait
// beyond the lock's bound; the next host takes the region over and readers get its content at once.
#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QProcess>
#include <QSharedMemory>
#include <QVariantMap>

#include "hostkillcontent.h"
#include "sharedstate/encryptedmemory.h"
#include "sharedstate/regionlock.h"
#include "support/ipckeys.h"
#include "support/testenv.h"

namespace {

using Clock = std::chrono::steady_clock;

// What one read gave: a whole content (host and step), nothing (refused, with the reader's
// status), or something that is neither.
struct Read {
    enum Kind { Whole, Refused, Mixed } kind;
    qint64 host = -1;
    qint64 step = -1;
    orriscore::RegionRead status = orriscore::RegionRead::Data;
    Clock::duration took{};
};

Read readOnce(const QString& name) {
    const Clock::time_point start = Clock::now();
    orriscore::KEncryptedMemory region(name, orrishostkill::kRegionSize, orrishostkill::cipherKey(),
                                       QSharedMemory::ReadOnly, orriscore::kRegionLockWaitMs);
    QVariantMap data;
    Read read{Read::Refused};
    if (region.readData(data)) {
        const qint64 host = data.value(QStringLiteral("host")).toLongLong();
        const qint64 step = data.value(QStringLiteral("step")).toLongLong();
        const QVariantMap whole =
            QJsonDocument::fromJson(orrishostkill::content(host, step)).toVariant().toMap();
        read = Read{data == whole ? Read::Whole : Read::Mixed, host, step};
    }
    read.status = region.lastRead();
    read.took = Clock::now() - start;
    return read;
}

std::string describe(const Read& read) {
    switch (read.kind) {
        case Read::Whole:
            return "host " + std::to_string(read.host) + " step " + std::to_string(read.step);
        case Read::Refused:
            switch (read.status) {
                case orriscore::RegionRead::Absent:
                    return "refused: no region";
                case orriscore::RegionRead::NoData:
                    return "refused: no data";
                case orriscore::RegionRead::NotDecrypted:
                    return "refused: does not decrypt";
                default:
                    return "refused (status " + std::to_string(static_cast<int>(read.status)) + ")";
            }
        case Read::Mixed:
            break;
    }
    return "a content no host wrote";
}

// One host probe, started ahead of its turn so that its start-up is not the test's.
class Host {
public:
    Host(const QString& name, qint64 id, const char* mode) {
        m_process.setProgram(orristest::builtProgram(QStringLiteral("hostkill_probe")));
        m_process.setArguments({name, QString::number(id), QString::fromLatin1(mode)});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~Host() {
        if (m_process.state() != QProcess::NotRunning) {
            kill();
        }
    }

    // Lets it create the region and write.
    bool go() {
        if (!m_process.waitForStarted(30000)) {
            return false;
        }
        m_process.write("go\n");
        return m_process.waitForBytesWritten(30000);
    }

    // The same, and true once it has written its first content.
    bool goAndWaitReady() {
        if (!go()) {
            return false;
        }
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning || Clock::now() > deadline) {
                return false;
            }
            m_process.waitForReadyRead(20);
        }
        return m_process.readLine().trimmed() == "ready";
    }

    void kill() {
        m_process.kill();
        m_process.waitForFinished(30000);
    }

    // Closes stdin, which a "keep" host takes as its end; its exit code.
    int finish() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000) || m_process.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return m_process.exitCode();
    }

private:
    QProcess m_process;
};

TEST(HostKilledMidWrite, ReadersGetOneWholeContentOrARefusalAndTheNextHostAtOnce) {
    constexpr int kKills = 500;
    // Kill delays, each its own, spread over a start-up or some hundred rewrites.
    constexpr int kLongestDelayUs = 3000;
    // Hosts started ahead: process start-up (slow under Wine) overlaps the kills.
    constexpr size_t kAhead = 6;
    const QString name = orristest::freshRegionName(QStringLiteral("orris-hostkill"));
    const auto lockBound = std::chrono::milliseconds(orriscore::kRegionLockWaitMs);

    std::vector<int> delays(kKills);
    for (int k = 0; k < kKills; ++k) {
        delays[k] = k * kLongestDelayUs / kKills;
    }
    std::shuffle(delays.begin(), delays.end(), std::mt19937(30));

    std::deque<std::unique_ptr<Host>> ahead;
#ifdef _WIN32
    // Under the native key, so that it takes no lock (the lock's semaphore stays the hosts').
    QSharedMemory keeper;
    keeper.setNativeKey(QSharedMemory(name).nativeKey());
#endif
    qint64 nextToStart = 0;
    auto topUp = [&] {
        while (ahead.size() < kAhead && nextToStart < kKills) {
            ahead.push_back(std::make_unique<Host>(name, nextToStart++, "loop"));
        }
    };
    std::map<std::string, int> afterKill;  // what the reads after the kills gave, by kind
    int failures = 0;
    qint64 lastWriter = 0;
    for (qint64 k = 0; k < kKills && failures < 5; ++k) {
        topUp();
        std::unique_ptr<Host> host = std::move(ahead.front());
        ahead.pop_front();
        // Every other host is killed from its start on, while it creates or takes over the
        // region and writes its first content; the others once they rewrite.
        const bool fromStart = k % 2 == 1;
        if (fromStart) {
            if (!host->go()) {
                ADD_FAILURE() << "host " << k << " did not start";
                ++failures;
                continue;
            }
        } else {
            if (!host->goAndWaitReady()) {
                ADD_FAILURE() << "host " << k << " did not write its region";
                ++failures;
                continue;
            }
#ifdef _WIN32
            // A Windows region goes with the last handle to it, so a killed host would take its
            // content along: a reader's process keeps it open, as a renderer that reads often may.
            if (!keeper.isAttached() && !keeper.attach(QSharedMemory::ReadOnly)) {
                ADD_FAILURE() << "cannot keep the region open: "
                              << keeper.errorString().toStdString();
                break;
            }
#endif
            // The new host's content, while it rewrites, within the lock's bound.
            const Read running = readOnce(name);
            if (running.kind != Read::Whole || running.host != k || running.took > lockBound) {
                ADD_FAILURE()
                    << "host " << k << " running: read " << describe(running) << " in "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(running.took).count()
                    << " ms";
                ++failures;
            }
            lastWriter = k;
        }
        const Clock::time_point killAt = Clock::now() + std::chrono::microseconds(delays[k]);
        while (Clock::now() < killAt) {
        }
        host->kill();
        const Read left = readOnce(name);
        ++afterKill[left.kind == Read::Whole ? "whole" : describe(left)];
        // The old content (of the last host seen writing, or of one killed since) or the new.
        const bool written = left.host >= lastWriter && left.host <= k;
        if ((left.kind == Read::Whole && !written) || left.kind == Read::Mixed ||
            left.took > lockBound) {
            ADD_FAILURE() << "host " << k << " killed " << delays[k] << " us after "
                          << (fromStart ? "its start" : "its first write") << ": read "
                          << describe(left);
            ++failures;
        }
    }
    ahead.clear();
#ifdef _WIN32
    keeper.detach();
#endif

    // A host that ends cleanly takes over what the last one left and lets the region go.
    Host last(name, kKills, "keep");
    ASSERT_TRUE(last.goAndWaitReady());
    const Read taken = readOnce(name);
    EXPECT_EQ(describe(taken), describe(Read{Read::Whole, kKills, 0}));
    EXPECT_EQ(last.finish(), 0);

    std::string seen;
    for (const auto& entry : afterKill) {
        seen += " " + entry.first + ": " + std::to_string(entry.second) + ";";
    }
    RecordProperty("after_kill", seen);
    std::printf("after %d kills:%s\n", kKills, seen.c_str());
    // Refusals alone would pass the checks above while a killed writer left nothing readable.
    EXPECT_GT(afterKill["whole"], 0) << seen;
}

}  // namespace
