// The region reader against content that the host tool writes from another process.
#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSharedMemory>

#include "sharedstate/encryptedmemory.h"
#include "sharedstate/encryptedmemory_p.h"
#include "sharedstate/regioncipher.h"
#include "sharedstate/regionlock.h"
#include "support/hostregiontool.h"
#include "support/ipckeys.h"
#include "support/plantedipc.h"
#include "support/refusedblob.h"
#include "support/regionreads.h"
#include "support/testenv.h"

using orriscore::KEncryptedMemory;
using orriscore::KEncryptedMemoryPravete;
using orriscore::RegionRead;
using orristest::HostRegionTool;

namespace {

// A 36-character cipher key; only its first 32 bytes are the AES key.
const QString kKey = QStringLiteral("k3Y-for-the-test-region-0123456789AB");

QString freshName() { return orristest::freshRegionName(QStringLiteral("orristest-")); }

QStringList regionArgs(const QString& name, const QStringList& content) {
    return QStringList{QStringLiteral("--region"), name, QStringLiteral("--key"), kKey} + content;
}

struct RegionCase {
    const char* name;
    QStringList content;  // the tool's content options for the region; no host at all when empty
    bool readDecrypted;
    bool readData;
    QVariantMap expected;  // what data holds after readData
    RegionRead status;     // the reader's lastRead, which support tools show
};

}  // namespace

namespace orriscore {
// Failures name the status by its number in the enum's order.
void PrintTo(RegionRead read, std::ostream* out) {
    *out << "RegionRead " << static_cast<int>(read);
}
}  // namespace orriscore

// Each content a region can hold, and what the reader makes of it: one status for each way a read
// can fail, and readData true exactly when the status is Data.
TEST(EncryptedRegion, ReadOutcomesFollowTheRegionContent) {
    const QVariantMap stale{{QStringLiteral("stale"), 1}};
    const QVariantMap secureLogin{{QStringLiteral("SecureLogin"), true}};
    using S = RegionRead;
    const RegionCase cases[] = {
        {"object with a member",
         {"--json", R"({"SecureLogin":true})"},
         true,
         true,
         secureLogin,
         S::Data},
        {"no region at all", {}, true, false, {}, S::Absent},
        {"zero-filled region (L = 0)", {"--empty"}, true, false, {}, S::NoData},
        {"negative L", {"--json", R"({"a":1})", "--length", "-5"}, true, false, {}, S::NoData},
        // Past what the system maps, which on Windows is whole pages.
        {"L beyond the mapping",
         {"--size", "64", "--json", "{}", "--length",
          QString::number(orristest::mappedSize(64) - 3)},
         true,
         false,
         {},
         S::LengthOutOfBounds},
        {"L near 2^31",
         {"--json", R"({"a":1})", "--length", "2147483647"},
         true,
         false,
         {},
         S::LengthOutOfBounds},
        {"blob of the IV alone",
         {"--blob-hex", "00112233445566778899aabbccddeeff"},
         true,
         false,
         {},
         S::NotDecrypted},
        {"blob not a whole number of blocks",
         {"--blob-hex", "00112233445566778899aabbccddeeff0011223344"},
         true,
         false,
         {},
         S::NotDecrypted},
        // A blob whose padding never checks out under the reader's key (under a random other key
        // it does about once in 256).
        {"encrypted under another key",
         {"--blob-hex",
          orristest::blobRefusedBy(kKey.toUtf8(), "another-key-another-key-another-key-")},
         true,
         false,
         {},
         S::NotDecrypted},
        {"text that is not JSON", {"--json", "SecureLogin=true"}, true, false, {}, S::NotJson},
        {"JSON array", {"--json", "[1,2,3]"}, true, false, {}, S::NotAnObject},
        // Qt 5 parses no lone value at the top, yet it is JSON.
        {"a JSON string", {"--json", R"("SecureLogin")"}, true, false, {}, S::NotAnObject},
        {"a JSON number", {"--json", "12"}, true, false, {}, S::NotAnObject},
        {"two JSON values", {"--json", "1,2"}, true, false, {}, S::NotJson},
        {"empty JSON object", {"--json", "{}"}, true, false, {}, S::NotAnObject},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed row ends here; the rows after it still run.
        [&] {
            const QString name = freshName();
            std::unique_ptr<HostRegionTool> host;
            if (!c.content.isEmpty()) {
                host = std::make_unique<HostRegionTool>(regionArgs(name, c.content));
                ASSERT_TRUE(host->started()) << host->stderrText().toStdString();

                KEncryptedMemoryPravete raw(4096, kKey.toUtf8(), QSharedMemory::ReadOnly,
                                            orriscore::kRegionLockWaitMs);
                raw.open(name);
                QByteArray plain;
                EXPECT_EQ(raw.readDecrypted(plain), c.readDecrypted);
            }

            KEncryptedMemory reader(name, 4096, kKey.toUtf8(), QSharedMemory::ReadOnly,
                                    orriscore::kRegionLockWaitMs);
            QVariantMap data = stale;
            EXPECT_EQ(reader.lastRead(), RegionRead::NotRead);
            EXPECT_EQ(reader.readData(data), c.readData);
            EXPECT_EQ(data, c.expected);
            EXPECT_EQ(reader.lastRead(), c.status);
            if (host) {
                EXPECT_TRUE(reader.lastReadLocked());
            }
        }();
    }
}

TEST(EncryptedRegion, FailedAttachLeavesDataAlone) {
    // Size 0 cannot be created and nothing exists to attach to, so the reader stays unattached.
    KEncryptedMemory reader(freshName(), 0, kKey.toUtf8(), QSharedMemory::ReadOnly,
                            orriscore::kRegionLockWaitMs);
    QVariantMap data{{QStringLiteral("kept"), true}};
    EXPECT_FALSE(reader.readData(data));
    EXPECT_EQ(data.value(QStringLiteral("kept")), QVariant(true));
    EXPECT_EQ(reader.lastRead(), orriscore::RegionRead::CannotAttach);
}

TEST(EncryptedRegion, ReaderMadeBeforeItsRegionReadsWhatTheHostWritesLater) {
    // A reader that could not create the region stays unattached and attaches at each read. (One
    // that created it empty keeps the host out while it lives: the writer tests show that.)
    const QString name = freshName();
    KEncryptedMemory reader(name, 0, kKey.toUtf8(), QSharedMemory::ReadOnly,
                            orriscore::kRegionLockWaitMs);
    QVariantMap data;
    EXPECT_FALSE(reader.readData(data));
    HostRegionTool host(regionArgs(name, {"--json", R"({"n":1})"}));
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    ASSERT_TRUE(reader.readData(data));
    EXPECT_EQ(data, (QVariantMap{{QStringLiteral("n"), 1.0}}));
    ASSERT_TRUE(host.command(QStringLiteral("write ") + name + QStringLiteral(R"( {"n":2})")));
    ASSERT_TRUE(reader.readData(data));
    EXPECT_EQ(data, (QVariantMap{{QStringLiteral("n"), 2.0}}));
}

TEST(EncryptedRegion, SecondReadThroughOneObjectSeesTheRewrite) {
    const QString name = freshName();
    HostRegionTool host(regionArgs(name, {"--json", R"({"n":1})"}));
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    KEncryptedMemory reader(name, 4096, kKey.toUtf8(), QSharedMemory::ReadOnly,
                            orriscore::kRegionLockWaitMs);
    QVariantMap data;
    ASSERT_TRUE(reader.readData(data));
    EXPECT_EQ(data.value(QStringLiteral("n")).toInt(), 1);
    ASSERT_TRUE(host.command(QStringLiteral("write ") + name + QStringLiteral(R"( {"n":2})")));
    ASSERT_TRUE(reader.readData(data));
    EXPECT_EQ(data.value(QStringLiteral("n")).toInt(), 2);
}

TEST(EncryptedRegion, ReadsUnderTheWritersKeyAndNotUnderOneTooShort) {
    const QString name = freshName();
    HostRegionTool host(regionArgs(name, {"--json", R"({"v":"same"})"}));
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    {
        KEncryptedMemory reader(name, 4096, kKey.toUtf8(), QSharedMemory::ReadOnly,
                                orriscore::kRegionLockWaitMs);
        QVariantMap data;
        EXPECT_TRUE(reader.readData(data));
        EXPECT_EQ(data.value(QStringLiteral("v")).toString(), QStringLiteral("same"));
    }
    // A key that ends early (a value with a zero byte) is too short for the cipher: no plaintext,
    // rather than reading past the key.
    KEncryptedMemory shortKey(name, 4096,
                              kKey.toUtf8().left(orriscore::kMinimumCipherKeyLength - 1),
                              QSharedMemory::ReadOnly, orriscore::kRegionLockWaitMs);
    QVariantMap data;
    EXPECT_FALSE(shortKey.readData(data));
}

TEST(EncryptedRegion, RegionNobodyCreatedIsGoneAfterTheReader) {
    const QString name = freshName();
    {
        KEncryptedMemory reader(name, 2048, kKey.toUtf8(), QSharedMemory::ReadOnly,
                                orriscore::kRegionLockWaitMs);
        QVariantMap data;
        EXPECT_FALSE(reader.readData(data));
        EXPECT_TRUE(data.isEmpty());
        EXPECT_EQ(reader.lastRead(), orriscore::RegionRead::Absent);
        QSharedMemory whileOpen(name);
        EXPECT_TRUE(whileOpen.attach(QSharedMemory::ReadOnly));
    }
    {
        QSharedMemory afterwards(name);
        EXPECT_FALSE(afterwards.attach(QSharedMemory::ReadOnly));
        EXPECT_EQ(afterwards.error(), QSharedMemory::NotFound);
    }
    // Neither the segment nor its lock semaphore is left in the system.
    EXPECT_EQ(orristest::reservedKeysInUse(), QStringList());
}

#ifdef __linux__
TEST(EncryptedRegion, ARegionAnotherUserCouldHaveMadeOrMayOpenHoldsNoData) {
    // Another local user can make a region's objects first, under the names Qt derives in a temp
    // folder every user shares, and then read what the host writes or write what the renderer
    // trusts. Each case gives one of the host's objects away or opens it to others.
    enum class Object { Segment, Semaphore, SegmentKeyFile, LockKeyFile };
    struct Case {
        const char* name;
        Object object;
        bool otherUser;
        mode_t mode;  // the object's mode; for a key file, the folder the tests reserve
    };
    const Case cases[] = {
        {"segment of another user", Object::Segment, true, 0600},
        {"segment others may open", Object::Segment, false, 0666},
        {"semaphore of another user", Object::Semaphore, true, 0600},
        {"semaphore others may open", Object::Semaphore, false, 0666},
        {"segment key file of another user", Object::SegmentKeyFile, true, 0700},
        {"lock key file others may write", Object::LockKeyFile, false, 0777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!orristest::canPlant(c.name, c.otherUser)) continue;
        const QString name = freshName();
        HostRegionTool host(regionArgs(name, {"--json", R"({"n":1})"}));
        ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
        const uid_t me = geteuid();
        const uid_t owner = c.otherUser ? orristest::kOtherUser : me;
        auto give = [&](uid_t uid, mode_t mode) {
            const QByteArray segmentFile = QFile::encodeName(orristest::segmentKeyFile(name));
            const QByteArray lockFile = QFile::encodeName(orristest::lockKeyFile(name));
            switch (c.object) {
                case Object::Segment:
                    return orristest::setSegmentOwner(orristest::segmentOf(name), uid, mode);
                case Object::Semaphore:
                    return orristest::setSemaphoreOwner(orristest::semaphoreOf(name), uid, mode);
                case Object::SegmentKeyFile:
                    return chown(segmentFile.constData(), uid, static_cast<gid_t>(-1)) == 0 &&
                           chmod(segmentFile.constData(), mode) == 0;
                case Object::LockKeyFile:
                    return chown(lockFile.constData(), uid, static_cast<gid_t>(-1)) == 0 &&
                           chmod(lockFile.constData(), mode) == 0;
            }
            return false;
        };
        const mode_t ownMode =
            c.object == Object::Segment || c.object == Object::Semaphore ? 0600 : 0700;
        const QVariantMap sound{{QStringLiteral("n"), 1.0}};
        const QVariantMap earlier{{QStringLiteral("earlier"), true}};

        ASSERT_TRUE(give(owner, c.mode));
        KEncryptedMemory reader(name, 4096, kKey.toUtf8(), QSharedMemory::ReadOnly,
                                orriscore::kRegionLockWaitMs);
        QVariantMap data = earlier;
        EXPECT_FALSE(reader.readData(data));
        EXPECT_EQ(data, earlier) << "a refused region is not read at all";
        EXPECT_EQ(reader.lastRead(), RegionRead::Refused);
        const bool lockCase = c.object == Object::Semaphore || c.object == Object::LockKeyFile;
        {
            orriscore::RegionLock lock(QSharedMemory(name).nativeKey(), 100);
            EXPECT_EQ(lock.lock(), !lockCase);
            EXPECT_EQ(lock.outcome(), lockCase ? orriscore::RegionLock::Outcome::Refused
                                               : orriscore::RegionLock::Outcome::Taken);
        }

        // Given back to the host's user alone, the same region reads again.
        ASSERT_TRUE(give(me, ownMode));
        KEncryptedMemory again(name, 4096, kKey.toUtf8(), QSharedMemory::ReadOnly,
                               orriscore::kRegionLockWaitMs);
        EXPECT_TRUE(again.readData(data));
        EXPECT_EQ(data, sound);
    }
}

TEST(EncryptedRegion, AKeyFileThatIsALinkIsNotFollowed) {
    // A link in the shared temp folder would let its maker choose the System V key.
    const QString name = freshName();
    HostRegionTool host(regionArgs(name, {"--json", R"({"n":1})"}));
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    const QByteArray keyFile = QFile::encodeName(orristest::segmentKeyFile(name));
    const QByteArray moved = keyFile + ".real";
    ASSERT_EQ(rename(keyFile.constData(), moved.constData()), 0);
    ASSERT_EQ(symlink(moved.constData(), keyFile.constData()), 0);
    QVariantMap data;
    {
        KEncryptedMemory reader(name, 4096, kKey.toUtf8(), QSharedMemory::ReadOnly,
                                orriscore::kRegionLockWaitMs);
        EXPECT_FALSE(reader.readData(data));
        EXPECT_EQ(reader.lastRead(), RegionRead::Refused);
    }
    ASSERT_EQ(unlink(keyFile.constData()), 0);
    ASSERT_EQ(rename(moved.constData(), keyFile.constData()), 0);
    KEncryptedMemory reader(name, 4096, kKey.toUtf8(), QSharedMemory::ReadOnly,
                            orriscore::kRegionLockWaitMs);
    EXPECT_TRUE(reader.readData(data));
}
#endif

#ifdef __linux__
TEST(EncryptedRegion, ObjectsOnKeysAnEarlierProcessOfTheSamePidClaimedAreNotThisProcesss) {
    // A killed run leaves its claims and its children's regions; pids come round again soon, and a
    // later test process with that pid must not take them for what it left behind.
    const QString name = freshName();
    QSharedMemory region(name);
    ASSERT_TRUE(region.create(64));
    const QStringList ours = orristest::reservedKeysInUse();
    ASSERT_FALSE(ours.isEmpty());

    const QDir claims(orristest::claimsFolder());
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + ' ';
    std::vector<std::pair<QString, QByteArray>> mine;
    for (const QString& file : claims.entryList(QDir::Files)) {
        QFile claim(claims.filePath(file));
        if (claim.open(QIODevice::ReadOnly)) {
            const QByteArray content = claim.readAll();
            if (content.startsWith(pid)) {
                mine.emplace_back(claim.fileName(), content);
            }
        }
    }
    ASSERT_FALSE(mine.empty());
    auto rewrite = [](const QString& path, const QByteArray& content) {
        QFile claim(path);
        ASSERT_TRUE(claim.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(claim.write(content), content.size());
    };
    for (const auto& [path, content] : mine) {
        // The same pid, an earlier start.
        const QList<QByteArray> fields = content.trimmed().split(' ');
        ASSERT_EQ(fields.size(), 3);
        rewrite(path, fields[0] + ' ' + QByteArray::number(fields[1].toLongLong() - 1) + ' ' +
                          fields[2] + '\n');
    }
    EXPECT_EQ(orristest::reservedKeysInUse(), QStringList());
    for (const auto& [path, content] : mine) {
        rewrite(path, content);
    }
    EXPECT_EQ(orristest::reservedKeysInUse(), ours);
    region.detach();
}
#endif

TEST(EncryptedRegion, ReadWaitsForTheHostsLockAndLeavesItWorking) {
    // The library's bound is 5 s and a host holds the lock 2 s at most; the same at a third of
    // that, so the lock is held for 40 % of the bound.
    constexpr int kBoundMs = 1500;
    constexpr int kHeldMs = kBoundMs * 2 / 5;
    const QString name = freshName();
    HostRegionTool host(regionArgs(name, {"--json", R"({"n":1})"}));
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();

    auto readWhileHostHoldsLock = [&](int expected) {
        ASSERT_TRUE(host.command(QStringLiteral("lock ") + name));
        QElapsedTimer held;
        held.start();
        auto read = std::async(std::launch::async, [&] {
            KEncryptedMemory reader(name, 4096, kKey.toUtf8(), QSharedMemory::ReadOnly, kBoundMs);
            QVariantMap data;
            reader.readData(data);
            return std::make_pair(data.value(QStringLiteral("n")).toInt(), reader.lastReadLocked());
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(kHeldMs));
        ASSERT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the read did not wait for the host's lock";
        ASSERT_TRUE(host.command(QStringLiteral("unlock ") + name));
        const auto [n, locked] = read.get();
        EXPECT_EQ(n, expected);
        EXPECT_TRUE(locked) << "the read gave up before the host let go, after " << held.elapsed()
                            << " ms";
    };
    readWhileHostHoldsLock(1);
    // The first reader has come and gone; the host's lock must still be the one readers share.
    ASSERT_TRUE(host.command(QStringLiteral("write ") + name + QStringLiteral(R"( {"n":2})")));
    readWhileHostHoldsLock(2);
}

TEST(EncryptedRegion, ReadGoesOnWithoutALockNobodyGivesBack) {
    // The host keeps its lock, as one that ended mid-write leaves it on Windows: a read waits for
    // about the whole bound (still waiting at 90 % of it), then reads without the lock soon after.
    constexpr int kBoundMs = 1000;
    constexpr int kSlackMs = 500;
    const QString name = freshName();
    HostRegionTool host(regionArgs(name, {"--json", R"({"n":1})"}));
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    KEncryptedMemory attached(name, 4096, kKey.toUtf8(), QSharedMemory::ReadOnly, kBoundMs);
    ASSERT_TRUE(host.command(QStringLiteral("lock ") + name));

    // One reader attached before the lock was taken, one made while it is held (attaching takes
    // no lock).
    auto timedRead = [&](KEncryptedMemory& reader) {
        QElapsedTimer took;
        took.start();
        QVariantMap data;
        reader.readData(data);
        return std::make_tuple(data, reader.lastReadLocked(), took.elapsed());
    };
    auto readBoth = std::async(std::launch::async, [&] {
        const auto first = timedRead(attached);
        KEncryptedMemory later(name, 4096, kKey.toUtf8(), QSharedMemory::ReadOnly, kBoundMs);
        return std::make_pair(first, timedRead(later));
    });
    // Far above the two bounded waits; only keeps a broken run from hanging.
    ASSERT_EQ(readBoth.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the read waits for ever on a held lock";
    const auto [first, second] = readBoth.get();
    const QVariantMap expected{{QStringLiteral("n"), 1.0}};
    for (const auto& [data, locked, tookMs] : {first, second}) {
        EXPECT_EQ(data, expected);
        EXPECT_FALSE(locked);
        EXPECT_GE(tookMs, kBoundMs * 9 / 10) << "the read went on before its bound";
        EXPECT_LE(tookMs, kBoundMs + kSlackMs) << "the read waited past its bound";
    }
    ASSERT_TRUE(host.command(QStringLiteral("unlock ") + name));
}

#ifdef __linux__
// Whether the thread tid of this process sleeps in a semaphore wait, as a read does on a held lock.
bool waitsOnASemaphore(long tid) {
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    bool ok = false;
    const long call = file.readAll().split(' ').value(0).toLong(&ok);
    if (!ok) {
        return false;  // "running"
    }
    const long semaphoreCalls[] = {
#ifdef SYS_semop
        SYS_semop,
#endif
#ifdef SYS_semtimedop
        SYS_semtimedop,
#endif
#ifdef SYS_semtimedop_time64
        SYS_semtimedop_time64,
#endif
#ifdef SYS_ipc
        SYS_ipc,
#endif
    };
    return std::find(std::begin(semaphoreCalls), std::end(semaphoreCalls), call) !=
           std::end(semaphoreCalls);
}

// The reader is attached before the host takes its lock (attaching takes the lock too, so a reader
// made later would wait there whatever its read does). The host then rewrites the region in two
// halves under its lock: first a length that does not match the blob, and only after the read has
// started, the new content. A read that waits for the lock sees only the new content; one that
// takes no lock reads the half-written region.
TEST(EncryptedRegion, ReadTakesTheLockOfAnAttachedRegion) {
    const QString name = freshName();
    HostRegionTool host(regionArgs(name, {"--json", R"({"v":"old"})"}));
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    KEncryptedMemory reader(name, 4096, kKey.toUtf8(), QSharedMemory::ReadOnly,
                            orriscore::kRegionLockWaitMs);

    ASSERT_TRUE(host.command(QStringLiteral("lock ") + name));
    ASSERT_TRUE(host.command(QStringLiteral("length ") + name + QStringLiteral(" 1")));
    std::atomic<long> readerTid{0};
    auto read = std::async(std::launch::async, [&] {
        readerTid = syscall(SYS_gettid);
        QVariantMap data;
        reader.readData(data);
        return data;
    });
    // Until the read has either finished or sleeps on the host's lock; the deadline only keeps a
    // broken run from hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool waiting = false;
    while (read.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        if (readerTid != 0 && waitsOnASemaphore(readerTid)) {
            waiting = true;
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the read neither ran nor waited";
    }
    EXPECT_TRUE(waiting) << "the read went ahead while the host held the lock";
    ASSERT_TRUE(host.command(QStringLiteral("write ") + name + QStringLiteral(R"( {"v":"new"})")));
    ASSERT_TRUE(host.command(QStringLiteral("unlock ") + name));
    EXPECT_EQ(read.get(), (QVariantMap{{QStringLiteral("v"), QStringLiteral("new")}}));
}
#endif

TEST(EncryptedRegion, ReadCounterCountsEveryReadAndPassesItsResultOn) {
    // The count comes from a linker wrapper around readData that stands in for the member
    // function: with the wrong calling convention (32-bit Windows passes the object in a
    // register) the reader or the map would arrive wrong, or the stack would be off afterwards.
    const QString name = freshName();
    HostRegionTool host(regionArgs(name, {"--json", R"({"n":7})"}));
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    const int before = orristest::regionReads();
    KEncryptedMemory reader(name, 4096, kKey.toUtf8(), QSharedMemory::ReadOnly,
                            orriscore::kRegionLockWaitMs);
    QVariantMap data;
    EXPECT_TRUE(reader.readData(data));
    EXPECT_EQ(data, (QVariantMap{{QStringLiteral("n"), 7.0}}));
    KEncryptedMemory missing(freshName(), 4096, kKey.toUtf8(), QSharedMemory::ReadOnly,
                             orriscore::kRegionLockWaitMs);
    QVariantMap stale{{QStringLiteral("stale"), 1}};
    EXPECT_FALSE(missing.readData(stale));
    EXPECT_TRUE(stale.isEmpty());
    EXPECT_EQ(orristest::regionReads(), before + 2);
}

TEST(EncryptedRegion, LengthIsBoundedByTheSizeTheSystemMaps) {
    // The bound on L is the mapping the reader gets: the region's size on Linux, whole pages on
    // Windows (a 1000-byte region maps 4096 bytes there). A blob that ends at the mapping's last
    // byte is read (here it decrypts to noise, so the plaintext is not empty); one a byte longer
    // is not read at all. 4096 ends at a page boundary, where a byte past it would fault.
    for (const int size : {1000, 4096}) {
        const int mapped = orristest::mappedSize(size);
        for (const int length : {mapped - 4, mapped - 3}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", L " + std::to_string(length));
            const QString name = freshName();
            HostRegionTool host(
                regionArgs(name, {"--size", QString::number(size), "--json", R"({"a":1})",
                                  "--length", QString::number(length)}));
            ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
            KEncryptedMemoryPravete raw(size, kKey.toUtf8(), QSharedMemory::ReadOnly,
                                        orriscore::kRegionLockWaitMs);
            raw.open(name);
            ASSERT_EQ(raw.size(), mapped);
            QByteArray plain;
            EXPECT_TRUE(raw.readDecrypted(plain));
            EXPECT_EQ(!plain.isEmpty(), length == mapped - 4);
        }
    }
}
