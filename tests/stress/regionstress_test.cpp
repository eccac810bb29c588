// Cross-process stress of the encrypted region: the host's writer in another process rewrites one
// region thousands of times while this process reads it, then dies mid-write holding the region's
// lock. Reads must always yield one whole content (or, where nothing whole is there, no data),
// never hang or crash, the next writer must take over the stale segment, and nothing of ours may be
// left in the system's shared-memory or semaphore tables.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#endif

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <tuple>

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QVariantMap>

#include "sharedstate/deploymentvalues.h"
#include "sharedstate/encryptedmemory.h"
#include "sharedstate/regionlock.h"
#include "sharedstate/regiontable.h"
#include "stresscontent.h"
#include "support/hostregiontool.h"
#include "support/ipckeys.h"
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
                                       orrisstress::cipherKey(), QSharedMemory::ReadOnly,
                                       orriscore::kRegionLockWaitMs);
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

#ifndef _WIN32
// The System V objects of the region: its segment and its lock semaphore, found through Qt's key
// files in this test's TMPDIR (Qt derives both keys with ftok(file, 'Q')). The key files are
// reserved folders that keep their keys for the whole test program (support/ipckeys.h); each
// object is still kept with its id, so that a later object on the same key is told apart.
struct IpcObject {
    char table;  // 'm' segment, 's' semaphore
    key_t key;
    int id;
    bool operator<(const IpcObject& o) const {
        return std::tie(table, key, id) < std::tie(o.table, o.key, o.id);
    }
};
using IpcObjects = std::set<IpcObject>;

void addRegionObjects(IpcObjects& objects) {
    // The stress region's two key files only: the deployment's regions have reserved keys in this
    // folder too, and a stranger's object may sit on those.
    const QFileInfo segmentFile(QSharedMemory(orrisstress::regionName()).nativeKey());
    const QString lockFile = segmentFile.path() + QLatin1Char('/') +
                             segmentFile.fileName().replace(QStringLiteral("qipc_sharedmemory_"),
                                                            QStringLiteral("qipc_systemsem_"));
    // The segment's key names a segment and the lock's a semaphore; the other table's object on
    // either key is not the region's.
    const key_t segmentKey = ftok(QFile::encodeName(segmentFile.filePath()).constData(), 'Q');
    const key_t lockKey = ftok(QFile::encodeName(lockFile).constData(), 'Q');
    const int shmId = segmentKey == -1 ? -1 : shmget(segmentKey, 0, 0);
    if (shmId != -1) {
        objects.insert({'m', segmentKey, shmId});
    }
    const int semId = lockKey == -1 ? -1 : semget(lockKey, 0, 0);
    if (semId != -1) {
        objects.insert({'s', lockKey, semId});
    }
}

IpcObjects regionObjects() {
    IpcObjects objects;
    addRegionObjects(objects);
    return objects;
}

// Those of the objects that `ipcs -m` (segments) or `ipcs -s` (semaphores) still lists, as key/id.
QStringList listedBy(char table, const IpcObjects& objects) {
    QProcess ipcs;
    ipcs.start(QStringLiteral("ipcs"),
               {table == 'm' ? QStringLiteral("-m") : QStringLiteral("-s")});
    if (!ipcs.waitForFinished(10000)) {
        return {QStringLiteral("ipcs did not run")};
    }
    const QStringList rows =
        QString::fromLocal8Bit(ipcs.readAllStandardOutput()).split(QLatin1Char('\n'));
    QStringList listed;
    for (const IpcObject& o : objects) {
        if (o.table != table) {
            continue;
        }
        const QString key =
            QStringLiteral("0x%1").arg(static_cast<quint32>(o.key), 8, 16, QLatin1Char('0'));
        for (const QString& row : rows) {
            const QStringList cols = row.simplified().split(QLatin1Char(' '));
            if (cols.size() > 1 && cols[0] == key && cols[1] == QString::number(o.id)) {
                listed << key + QLatin1Char('/') + cols[1];
            }
        }
    }
    return listed;
}

#endif

#ifdef _WIN32
// The Windows objects of the region: its file mapping and its lock semaphore, under the names Qt
// derives from the region's key ("qipc_sharedmemory_" / "qipc_systemsem_", the key's letters, the
// SHA-1 of the key), and the mutex beside the semaphore. All are gone once the last handle to them
// closes.
QString qtObjectName(const char* prefix) {
    QString name = QString::fromLatin1(prefix);
    const QString key = orrisstress::regionName();
    for (const QChar ch : key) {
        if ((ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) ||
            (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z'))) {
            name += ch;
        }
    }
    return name + QString::fromLatin1(
                      QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Which of the objects exist now: "mapping", "semaphore", "mutex".
QStringList regionObjectsNow() {
    QStringList present;
    const std::wstring mapping = qtObjectName("qipc_sharedmemory_").toStdWString();
    if (HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, mapping.c_str())) {
        CloseHandle(h);
        present << QStringLiteral("mapping");
    }
    const std::wstring semaphore = qtObjectName("qipc_systemsem_").toStdWString();
    if (HANDLE h = OpenSemaphoreW(SYNCHRONIZE, FALSE, semaphore.c_str())) {
        CloseHandle(h);
        present << QStringLiteral("semaphore");
    }
    const std::wstring mutex = semaphore + L"_holder";
    if (HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, mutex.c_str())) {
        CloseHandle(h);
        present << QStringLiteral("mutex");
    }
    return present;
}

#endif

// A read started while the writer holds the lock mid-write waits for it, goes on once the writer
// is killed, and finds no data: half a blob behind its full length decrypts to no JSON.
void expectReadOutlastsWriterKilledMidWrite(StressWriter& writer) {
    auto reader = std::async(std::launch::async, readOnce);
    EXPECT_EQ(reader.wait_for(300ms), std::future_status::timeout)
        << "read did not wait for the lock";
    writer.killHard();
    ASSERT_EQ(reader.wait_for(20s), std::future_status::ready)
        << "reader hangs on a dead writer's lock";
    EXPECT_EQ(reader.get(), Seen::NoData);
}

// The region's keys are this program's from the start, so no other process's key file can meet
// them.
const ::testing::Environment* const kReservedRegion = ::testing::AddGlobalTestEnvironment(
    new orristest::ReservedRegions({orrisstress::regionName()}));

TEST(RegionStress, ReadersSeeOneWholeContentWhileTheHostRewritesThousandsOfTimes) {
    StressWriter writer({QStringLiteral("flip"), QStringLiteral("5000")});
    ASSERT_TRUE(writer.waitFor("ready"));
#ifdef _WIN32
    ASSERT_EQ(regionObjectsNow(),
              QStringList({QStringLiteral("mapping"), QStringLiteral("semaphore"),
                           QStringLiteral("mutex")}));
#else
    const IpcObjects objects = regionObjects();
    ASSERT_EQ(objects.size(), 2u) << "the region's segment and lock";
#endif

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
#ifdef _WIN32
    EXPECT_EQ(regionObjectsNow(), QStringList());
#else
    EXPECT_EQ(listedBy('m', objects), QStringList());
    EXPECT_EQ(listedBy('s', objects), QStringList());
#endif
}

#ifdef _WIN32
// Windows has no stale regions: ending a process closes its handles, and a region and its lock
// are gone with the last handle.
TEST(RegionStress, WriterEndedMidWriteLeavesReadersWorkingAndTheNextWriterStartsAfresh) {
    {
        // Ended with TerminateProcess while nobody else is attached.
        StressWriter writer({QStringLiteral("tear")});
        ASSERT_TRUE(writer.waitFor("torn"));
        EXPECT_EQ(regionObjectsNow(),
                  QStringList({QStringLiteral("mapping"), QStringLiteral("semaphore"),
                               QStringLiteral("mutex")}));
        writer.killHard();
    }
    EXPECT_EQ(regionObjectsNow(), QStringList());
    EXPECT_EQ(readOnce(), Seen::NoData);
    {
        StressWriter writer({QStringLiteral("flip"), QStringLiteral("0")});
        ASSERT_TRUE(writer.waitFor("done"));
        EXPECT_EQ(readOnce(), Seen::A);
        EXPECT_EQ(writer.finish(), 0);
    }
    {
        // A reader waits for the lock of a writer that is ended mid-write.
        StressWriter writer({QStringLiteral("tear")});
        ASSERT_TRUE(writer.waitFor("torn"));
        ASSERT_NO_FATAL_FAILURE(expectReadOutlastsWriterKilledMidWrite(writer));
    }
    EXPECT_EQ(regionObjectsNow(), QStringList());
}
#else
TEST(RegionStress, WriterKilledMidWriteLeavesReadersWorkingAndTheNextWriterRecovers) {
    IpcObjects objects;
    {
        // A reader waits for the dying writer's lock; the kernel releases it with the process.
        StressWriter writer({QStringLiteral("tear")});
        ASSERT_TRUE(writer.waitFor("torn"));
        addRegionObjects(objects);
        ASSERT_NO_FATAL_FAILURE(expectReadOutlastsWriterKilledMidWrite(writer));
    }
    {
        // Killed with nobody attached: the segment and its lock stay behind...
        StressWriter writer({QStringLiteral("tear")});
        ASSERT_TRUE(writer.waitFor("torn"));
        writer.killHard();
        addRegionObjects(objects);
    }
    EXPECT_EQ(listedBy('m', regionObjects()).size(), 1);
    EXPECT_EQ(listedBy('s', regionObjects()).size(), 1);
    {
        // ...until the next writer takes the stale segment over, and readers see its content.
        StressWriter writer({QStringLiteral("flip"), QStringLiteral("0")});
        ASSERT_TRUE(writer.waitFor("done"));
        addRegionObjects(objects);
        EXPECT_EQ(readOnce(), Seen::A);
        EXPECT_EQ(writer.finish(), 0);
    }
    {
        StressWriter writer({QStringLiteral("tear")});
        ASSERT_TRUE(writer.waitFor("torn"));
        addRegionObjects(objects);
        writer.killHard();
    }
    // A stale segment that a reader meets first: it reads no data and, detaching last, removes the
    // segment. The lock semaphore is the host side's (it created it) and waits for the next writer,
    // which takes it over and removes it when it goes.
    EXPECT_EQ(readOnce(), Seen::NoData);
    EXPECT_EQ(listedBy('m', objects), QStringList());
    {
        StressWriter writer({QStringLiteral("flip"), QStringLiteral("0")});
        ASSERT_TRUE(writer.waitFor("done"));
        addRegionObjects(objects);
        EXPECT_EQ(readOnce(), Seen::A);
        EXPECT_EQ(writer.finish(), 0);
    }
    EXPECT_EQ(listedBy('m', objects), QStringList());
    EXPECT_EQ(listedBy('s', objects), QStringList());
}
#endif

// The settings region as the activation gate reads it.
QVariantMap readSettings() { return orriscore::readRegion(orriscore::Region::Settings).data; }

// The activation gate's answer in a process of its own: "on" or "off".
QString gateAnswer() {
    QProcess gate;
    gate.start(orristest::builtProgram(QStringLiteral("stresswriter_probe")),
               {QStringLiteral("gate")});
    if (!gate.waitForFinished(2 * orriscore::kRegionLockWaitMs + 60000)) {
        gate.kill();
        gate.waitForFinished(10000);
        return QStringLiteral("the gate did not answer");
    }
    return QString::fromUtf8(gate.readAllStandardOutput()).trimmed();
}

// A host killed while it holds its settings region's lock, with the library's read waiting on it
// and another process keeping the region open. On Windows the lock stays taken (a semaphore
// outlives its holder) as long as a handle to it is open, as a reader's is while it reads, so one
// stays open until the new host is up; on Linux the kernel frees it. Either way the waiting read
// ends with the content, a new host for the same region gets it and prints "ready", the gate reads
// the new host's switch, and the lock is free again for later reads.
TEST(RegionStress, HostRestartedAfterDyingWithTheLockGetsItsRegionAndReadersTheirData) {
    using orristest::HostRegionTool;
    const QVariantMap off{{QStringLiteral("SecureLogin"), false}};
    const QVariantMap on{{QStringLiteral("SecureLogin"), true}};
    const QString nativeKey =
        QSharedMemory(QString::fromUtf8(orriscore::settingsRegionValue())).nativeKey();
    // Under the native key, so that this object's own detach does not wait for the lock.
    QSharedMemory keeper;
    keeper.setNativeKey(nativeKey);
    // A reader's handle to the lock, still open while the new host starts.
    std::unique_ptr<orriscore::RegionLock> readerHandle;
    {
        HostRegionTool first({QStringLiteral("--settings"), QStringLiteral("--json"),
                              QStringLiteral(R"({"SecureLogin":false})")});
        ASSERT_TRUE(first.started()) << first.stderrText().toStdString();
        ASSERT_TRUE(keeper.attach(QSharedMemory::ReadOnly)) << keeper.errorString().toStdString();
        ASSERT_TRUE(first.command(QStringLiteral("lock settings")));
        readerHandle =
            std::make_unique<orriscore::RegionLock>(nativeKey, orriscore::kRegionLockWaitMs);
        auto waiting = std::async(std::launch::async, readSettings);
        EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout)
            << "read did not wait for the lock";
        first.killHard();
        ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(orriscore::kRegionLockWaitMs) + 60s),
                  std::future_status::ready)
            << "reader waits for ever on a dead host's lock";
        EXPECT_EQ(waiting.get(), off);
    }
    {
        HostRegionTool second({QStringLiteral("--settings"), QStringLiteral("--json"),
                               QStringLiteral(R"({"SecureLogin":true})")});
        ASSERT_TRUE(second.started()) << second.stderrText().toStdString();
        readerHandle.reset();
        EXPECT_EQ(gateAnswer(), QStringLiteral("on"));
        EXPECT_EQ(readSettings(), on);
        // The reads took the lock: it is free, not waited out.
        orriscore::RegionLock lock(nativeKey, orriscore::kRegionLockWaitMs);
        EXPECT_TRUE(lock.lock());
        EXPECT_EQ(lock.outcome(), orriscore::RegionLock::Outcome::Taken);
    }
    keeper.detach();
}

}  // namespace
