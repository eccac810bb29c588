// Cross-process stress of the encrypted region: the host's writer in another process rewrites one
// region thousands of times while this process reads it, then dies mid-write holding the region's
// lock. Reads must always yield one whole content (or, where nothing whole is there, no data),
// never hang or crash, the next writer must take over the stale segment, and nothing of ours may be
// left in the system's shared-memory or semaphore tables.
#include <sys/ipc.h>

#include <chrono>
#include <future>
#include <set>

#include <gtest/gtest.h>
#include <QDir>
#include <QProcess>
#include <QVariantMap>

#include <QJsonDocument>
#include "sharedstate/encryptedmemory.h"
#include "stresscontent.h"
#include "support/testenv.h"

namespace {

using namespace std::chrono_literals;

enum class Seen { A, B, NoData, Mixed };

QVariantMap mapOf(const QByteArray& json) {
    return QJsonDocument::fromJson(json).toVariant().toMap();
}

// One read as the library's readers do it: a reader object for one read.
Seen readOnce() {
    static const QVariantMap a = mapOf(orrisstress::contentA());
    static const QVariantMap b = mapOf(orrisstress::contentB());
    orriscore::KEncryptedMemory region(orrisstress::regionName(), orrisstress::kRegionSize,
                                       orrisstress::cipherKey(), QSharedMemory::ReadOnly);
    QVariantMap data;
    if (!region.readData(data)) {
        return Seen::NoData;
    }
    return data == a ? Seen::A : data == b ? Seen::B : Seen::Mixed;
}

// The stress writer probe in its own process, on this test's TMPDIR.
class StressWriter {
public:
    explicit StressWriter(const QStringList& args) {
        m_process.setProgram(orristest::builtProgram(QStringLiteral("stresswriter_probe")));
        m_process.setArguments(args);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~StressWriter() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Waits for the line the probe prints when it reaches a state.
    bool waitFor(const QByteArray& line, int timeoutMs = 30000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!said(line)) {
            if (m_process.state() == QProcess::NotRunning ||
                std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            m_process.waitForReadyRead(50);
        }
        return true;
    }

    // Whether the probe has printed line by now; does not wait.
    bool said(const QByteArray& line) {
        m_process.waitForReadyRead(0);
        while (m_process.canReadLine()) {
            m_lines.insert(m_process.readLine().trimmed());
        }
        return m_lines.count(line) > 0;
    }

    // Closes stdin, which lets a flipping probe detach and exit; its exit code.
    int finish() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000) || m_process.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return m_process.exitCode();
    }

    // SIGKILL: a crashed host, its region left attached until the kernel tears the process down.
    void killHard() {
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
    std::set<QByteArray> m_lines;
};

// System V keys of the region's segment and lock, from Qt's key files in this test's TMPDIR
// (Qt derives both with ftok(file, 'Q')). Only while the files exist.
std::set<key_t> regionKeys() {
    std::set<key_t> keys;
    const QDir dir(orristest::processTempDir());
    for (const QString& file : dir.entryList({QStringLiteral("qipc_*")}, QDir::Files)) {
        const key_t key = ftok(QFile::encodeName(dir.filePath(file)).constData(), 'Q');
        if (key != -1) {
            keys.insert(key);
        }
    }
    return keys;
}

// The keys among those that `ipcs` (-m segments, -s semaphores) still lists.
QStringList listedBy(const char* table, const std::set<key_t>& keys) {
    QProcess ipcs;
    ipcs.start(QStringLiteral("ipcs"), {QString::fromLatin1(table)});
    if (!ipcs.waitForFinished(10000)) {
        return {QStringLiteral("ipcs did not run")};
    }
    const QString out = QString::fromLocal8Bit(ipcs.readAllStandardOutput());
    QStringList listed;
    for (key_t key : keys) {
        const QString hex =
            QStringLiteral("0x%1").arg(static_cast<quint32>(key), 8, 16, QLatin1Char('0'));
        if (out.contains(hex)) {
            listed << hex;
        }
    }
    return listed;
}

void addKeys(std::set<key_t>& keys) {
    const std::set<key_t> now = regionKeys();
    keys.insert(now.begin(), now.end());
}

bool regionFilesLeft() {
    return !QDir(orristest::processTempDir())
                .entryList({QStringLiteral("qipc_*")}, QDir::Files)
                .isEmpty();
}

TEST(RegionStress, ReadersSeeOneWholeContentWhileTheHostRewritesThousandsOfTimes) {
    StressWriter writer({QStringLiteral("flip"), QStringLiteral("5000")});
    ASSERT_TRUE(writer.waitFor("ready"));
    const std::set<key_t> keys = regionKeys();
    ASSERT_EQ(keys.size(), 2u) << "segment and lock key files";

    int seen[4] = {0, 0, 0, 0};
    // From "ready" on the region always holds a whole content, and the lock keeps reads apart from
    // rewrites: anything but A or B is a torn read.
    while (!writer.said("done")) {
        ++seen[static_cast<int>(readOnce())];
    }
    EXPECT_EQ(seen[static_cast<int>(Seen::NoData)], 0);
    EXPECT_EQ(seen[static_cast<int>(Seen::Mixed)], 0);
    EXPECT_GT(seen[static_cast<int>(Seen::A)] + seen[static_cast<int>(Seen::B)], 0);
    // The last of 5000 rewrites (alternating B, A) was A.
    EXPECT_EQ(readOnce(), Seen::A);
    EXPECT_EQ(writer.finish(), 0);

    // The writer's detach was the last: the region is gone, and a reader finds an empty one.
    EXPECT_EQ(readOnce(), Seen::NoData);
    EXPECT_FALSE(regionFilesLeft());
    EXPECT_EQ(listedBy("-m", keys), QStringList());
    EXPECT_EQ(listedBy("-s", keys), QStringList());
}

TEST(RegionStress, WriterKilledMidWriteLeavesReadersWorkingAndTheNextWriterRecovers) {
    std::set<key_t> keys;
    {
        // A reader waits for the dying writer's lock; the kernel releases it with the process.
        StressWriter writer({QStringLiteral("tear")});
        ASSERT_TRUE(writer.waitFor("torn"));
        addKeys(keys);
        auto reader = std::async(std::launch::async, readOnce);
        EXPECT_EQ(reader.wait_for(300ms), std::future_status::timeout)
            << "read did not wait for the lock";
        writer.killHard();
        ASSERT_EQ(reader.wait_for(20s), std::future_status::ready)
            << "reader hangs on a dead writer's lock";
        // Half a blob behind its full length decrypts to no JSON.
        EXPECT_EQ(reader.get(), Seen::NoData);
    }
    {
        // Killed with nobody attached: the segment, its lock and key files stay behind...
        StressWriter writer({QStringLiteral("tear")});
        ASSERT_TRUE(writer.waitFor("torn"));
        writer.killHard();
    }
    EXPECT_TRUE(regionFilesLeft());
    EXPECT_EQ(listedBy("-m", regionKeys()).size(), 1);
    EXPECT_EQ(listedBy("-s", regionKeys()).size(), 1);
    {
        // ...until the next writer takes the stale segment over, and readers see its content.
        StressWriter writer({QStringLiteral("flip"), QStringLiteral("0")});
        ASSERT_TRUE(writer.waitFor("done"));
        addKeys(keys);
        EXPECT_EQ(readOnce(), Seen::A);
        EXPECT_EQ(writer.finish(), 0);
    }
    {
        StressWriter writer({QStringLiteral("tear")});
        ASSERT_TRUE(writer.waitFor("torn"));
        addKeys(keys);
        writer.killHard();
    }
    // A stale segment that a reader meets first: it reads no data and, detaching last, removes the
    // segment. The lock semaphore is the host side's (it created it) and waits for the next writer,
    // which takes it over and removes it when it goes.
    EXPECT_EQ(readOnce(), Seen::NoData);
    EXPECT_EQ(listedBy("-m", keys), QStringList());
    {
        StressWriter writer({QStringLiteral("flip"), QStringLiteral("0")});
        ASSERT_TRUE(writer.waitFor("done"));
        addKeys(keys);
        EXPECT_EQ(readOnce(), Seen::A);
        EXPECT_EQ(writer.finish(), 0);
    }
    EXPECT_FALSE(regionFilesLeft());
    EXPECT_EQ(listedBy("-m", keys), QStringList());
    EXPECT_EQ(listedBy("-s", keys), QStringList());
}

}  // namespace
