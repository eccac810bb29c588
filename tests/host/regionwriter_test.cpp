// The writer's region content, inspected byte by byte and through the library's reader.
#include <atomic>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#endif

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSharedMemory>
#include <QVariantMap>
#include <QtEndian>

#include "host/regionwriterfaults.h"
#include "sharedstate/encryptedmemory.h"
#include "sharedstate/regioncipher.h"
#include "sharedstate/regionlock.h"
#include "support/ipckeys.h"
#include "support/plantedipc.h"
#include "support/testenv.h"

namespace {

using orrishost::RegionWriter;
using orrishost::RegionWriterFaults;

const QByteArray kKey = QByteArrayLiteral("0123456789abcdef0123456789abcdefWXYZ");
const QByteArray kOtherKey = QByteArrayLiteral("ffffffffffffffffffffffffffffffff0000");

struct RegionBytes {
    qint32 length = 0;
    QByteArray bytes;  // the whole mapping

    QByteArray blob() const { return bytes.mid(4, length); }
    bool zeroFrom(int offset) const {
        for (int i = offset; i < bytes.size(); ++i) {
            if (bytes[i] != '\0') {
                return false;
            }
        }
        return true;
    }
};

// What a second process would see: attach read-only (never create, which would take over the lock).
RegionBytes snapshot(const QString& name) {
    QSharedMemory memory(name);
    RegionBytes out;
    if (!memory.attach(QSharedMemory::ReadOnly)) {
        ADD_FAILURE() << "cannot attach " << name.toStdString();
        return out;
    }
    memory.lock();
    out.bytes = QByteArray(static_cast<const char*>(memory.constData()), memory.size());
    memory.unlock();
    memory.detach();
    out.length = qFromLittleEndian<qint32>(out.bytes.constData());
    return out;
}

std::unique_ptr<RegionWriter> makeWriter(const QString& name, int size = 1024,
                                         const QByteArray& key = kKey) {
    QString error;
    auto writer = RegionWriter::create(orristest::reservedRegionName(name), key, size, &error);
    EXPECT_TRUE(writer) << error.toStdString();
    return writer;
}

TEST(RegionWriter, ContentIsLengthThenTheCiphersBlobUnderTheKey) {
    auto writer = makeWriter(QStringLiteral("layout"));
    ASSERT_TRUE(writer);
    const QByteArray plain = QByteArrayLiteral("{\"SecureLogin\":true}");  // 20 bytes: two blocks
    ASSERT_TRUE(writer->writePlaintext(plain));

    const RegionBytes region = snapshot(QStringLiteral("layout"));
    ASSERT_EQ(region.bytes.size(), orristest::mappedSize(1024));
    EXPECT_EQ(writer->size(), 1024);
    EXPECT_EQ(region.length, 16 + 32);
    EXPECT_EQ(orriscore::decryptData(region.blob(), kKey), plain);
    // Byte for byte the cipher's blob under the region's IV (how the key becomes the AES key is
    // the cipher's alone).
    EXPECT_EQ(region.blob(), orriscore::encryptData(plain, kKey, region.blob().left(16)));
    EXPECT_NE(orriscore::decryptData(region.blob(), kOtherKey), plain);
    EXPECT_TRUE(region.zeroFrom(4 + region.length));
}

TEST(RegionWriter, EveryWriteDrawsAFreshIvAndClearsWhatALongerContentLeft) {
    auto writer = makeWriter(QStringLiteral("rewrite"));
    ASSERT_TRUE(writer);
    const QByteArray longPlain(300, 'x');
    ASSERT_TRUE(writer->writePlaintext(longPlain));
    const RegionBytes first = snapshot(QStringLiteral("rewrite"));

    const QByteArray shortPlain = QByteArrayLiteral("{\"a\":1}");
    ASSERT_TRUE(writer->writePlaintext(shortPlain));
    const RegionBytes second = snapshot(QStringLiteral("rewrite"));
    ASSERT_TRUE(writer->writePlaintext(shortPlain));
    const RegionBytes third = snapshot(QStringLiteral("rewrite"));

    EXPECT_EQ(first.length, 16 + 304);
    EXPECT_EQ(second.length, 32);
    EXPECT_TRUE(second.zeroFrom(4 + 32));
    EXPECT_NE(second.blob().left(16), third.blob().left(16));
    EXPECT_NE(second.blob(), third.blob());
    EXPECT_EQ(orriscore::decryptData(third.blob(), kKey), shortPlain);
}

TEST(RegionWriter, DeliberatelyBadContents) {
    const QByteArray plain = QByteArrayLiteral("{\"kwtId\":\"k\"}");
    const QByteArray rawBlob = QByteArray::fromHex("00112233445566778899aabbccddeeff01");
    struct Case {
        const char* name;
        std::function<bool(RegionWriter&)> write;
        std::function<void(const RegionBytes&)> check;
    };
    const Case cases[] = {
        {"negative L before the real blob",
         [&](RegionWriter& w) {
             return RegionWriterFaults::writeRaw(w, -7, orrishost::encryptBlob(plain, kKey));
         },
         [&](const RegionBytes& r) {
             EXPECT_EQ(r.length, -7);
             EXPECT_EQ(orriscore::decryptData(r.bytes.mid(4, 32), kKey), plain);
         }},
        {"L beyond the region",
         [&](RegionWriter& w) {
             return RegionWriterFaults::writeRaw(w, 5000, orrishost::encryptBlob(plain, kKey));
         },
         [&](const RegionBytes& r) { EXPECT_EQ(r.length, 5000); }},
        {"raw blob verbatim",
         [&](RegionWriter& w) { return RegionWriterFaults::writeBlob(w, rawBlob); },
         [&](const RegionBytes& r) {
             EXPECT_EQ(r.length, rawBlob.size());
             EXPECT_EQ(r.blob(), rawBlob);
             EXPECT_TRUE(r.zeroFrom(4 + rawBlob.size()));
         }},
        {"encrypted under another key",
         [&](RegionWriter& w) {
             return RegionWriterFaults::writePlaintextUnderKey(w, plain, kOtherKey);
         },
         [&](const RegionBytes& r) {
             EXPECT_EQ(orriscore::decryptData(r.blob(), kOtherKey), plain);
             EXPECT_NE(orriscore::decryptData(r.blob(), kKey), plain);
         }},
        {"all zero", [&](RegionWriter& w) { return w.writeEmpty(); },
         [&](const RegionBytes& r) {
             EXPECT_EQ(r.length, 0);
             EXPECT_TRUE(r.zeroFrom(0));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto writer = makeWriter(QStringLiteral("bad"));
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->writePlaintext(QByteArray(200, 'p')));  // something to overwrite
        ASSERT_TRUE(c.write(*writer)) << writer->errorString().toStdString();
        c.check(snapshot(QStringLiteral("bad")));
    }
}

TEST(RegionWriter, RefusesContentThatDoesNotFitAndKeepsTheOldOne) {
    // 36 bytes hold L and a 32-byte blob: IV plus one block, i.e. up to 15 plaintext bytes. The
    // size asked for counts, not the mapping (4096 bytes on Windows).
    auto writer = makeWriter(QStringLiteral("tight"), 36);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->writePlaintext(QByteArray(15, 'a')));
    EXPECT_FALSE(writer->writePlaintext(QByteArray(16, 'b')));
    EXPECT_FALSE(RegionWriterFaults::writeBlob(*writer, QByteArray(33, 'c')));
    EXPECT_FALSE(writer->errorString().isEmpty());

    const RegionBytes region = snapshot(QStringLiteral("tight"));
    EXPECT_EQ(region.length, 32);
    EXPECT_EQ(orriscore::decryptData(region.blob(), kKey), QByteArray(15, 'a'));
}

TEST(RegionWriter, RefusesAShortKeyOrSize) {
    QString error;
    EXPECT_FALSE(RegionWriter::create(QStringLiteral("k"), kKey.left(31), 1024, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(RegionWriter::create(QStringLiteral("k"), kKey, 3, &error));
    auto writer = makeWriter(QStringLiteral("k"));
    ASSERT_TRUE(writer);
    EXPECT_FALSE(RegionWriterFaults::writePlaintextUnderKey(*writer, "{}", kOtherKey.left(31)));
}

TEST(RegionWriter, LibraryReaderSeesContentAndARewriteOnItsSecondRead) {
    auto writer = makeWriter(QStringLiteral("roundtrip"), 4096);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->writePlaintext(QByteArrayLiteral("{\"challengeValue\":\"c1\",\"n\":2}")));

    orriscore::KEncryptedMemory reader(QStringLiteral("roundtrip"), 4096, kKey,
                                       QSharedMemory::ReadOnly, orriscore::kRegionLockWaitMs);
    QVariantMap data;
    ASSERT_TRUE(reader.readData(data));
    EXPECT_EQ(data.value(QStringLiteral("challengeValue")).toString(), QStringLiteral("c1"));
    EXPECT_EQ(data.value(QStringLiteral("n")).toDouble(), 2.0);

    ASSERT_TRUE(writer->writePlaintext(QByteArrayLiteral("{\"challengeValue\":\"c2\"}")));
    ASSERT_TRUE(reader.readData(data));
    EXPECT_EQ(data.size(), 1);
    EXPECT_EQ(data.value(QStringLiteral("challengeValue")).toString(), QStringLiteral("c2"));

    // The real blob behind a negative L reads as no data.
    ASSERT_TRUE(RegionWriterFaults::writeRaw(*writer, -1, writer->lastBlob()));
    EXPECT_FALSE(reader.readData(data));
    EXPECT_TRUE(data.isEmpty());
}

TEST(RegionWriter, CreatesItsRegionWhileAReaderKeepsCreatingItEmpty) {
    // A page that repeats a wrong kwtid makes the library reread a region the host has not made
    // yet: every read creates it empty, reads nothing and drops it again. The host's creation must
    // win all the same (it never takes over a region a live reader made, but makes its own in
    // the moments between two reads), and neither side may wait for ever on
    // the region's lock (on Unix Qt's create() resets that lock and the object that made it
    // removes it, so two creators in a loop used to lose its count, with both then waiting in
    // Qt's untimed lock).
    const QString name = orristest::reservedRegionName(QStringLiteral("contended"));
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            orriscore::KEncryptedMemory region(name, 4096, kKey, QSharedMemory::ReadOnly,
                                               orriscore::kRegionLockWaitMs);
            QVariantMap data;
            region.readData(data);
            ++reads;
        }
    });
    constexpr int kCreations = 200;
    int created = 0;
    QString firstError;
    for (int i = 0; i < kCreations; ++i) {
        QString error;
        if (RegionWriter::create(name, kKey, 4096, &error)) {
            ++created;
        } else if (firstError.isEmpty()) {
            firstError = error;
        }
    }
    stop = true;
    reader.join();
    EXPECT_EQ(created, kCreations) << firstError.toStdString();
    EXPECT_GT(reads.load(), 0);
}

#ifdef __linux__
// Bound of the writers made here: a reader keeps a region it made only for one read.
constexpr int kBoundMs = 300;

QString freshName() { return orristest::freshRegionName(QStringLiteral("orristest-writer-")); }

TEST(RegionWriter, RefusesARegionOrLockAnotherUserMadeOrOthersMayOpen) {
    // As the probe planted them: made first on the key Qt derives, for another user or for all.
    struct Case {
        const char* name;
        bool segment;  // else the lock's semaphore
        bool otherUser;
        mode_t mode;
        const char* says;
    };
    const Case cases[] = {
        {"segment of another user, mode 0666", true, true, 0666, "another user's region"},
        {"own segment others may open", true, false, 0666, "another user's region"},
        {"semaphore of another user", false, true, 0600, "its lock"},
        {"own semaphore others may open", false, false, 0666, "its lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!orristest::canPlant(c.name, c.otherUser)) continue;
        const QString name = freshName();
        const uid_t owner = c.otherUser ? orristest::kOtherUser : geteuid();
        const int id = c.segment ? orristest::plantSegment(name, 4096, owner, c.mode)
                                 : orristest::plantSemaphore(name, owner, c.mode);
        ASSERT_NE(id, -1);
        QString error;
        EXPECT_FALSE(RegionWriter::create(name, kKey, 4096, &error, kBoundMs));
        EXPECT_NE(error.indexOf(QLatin1String(c.says)), -1) << error.toStdString();
        if (c.segment) {
            shmid_ds status{};
            ASSERT_EQ(shmctl(id, IPC_STAT, &status), 0);
            EXPECT_EQ(status.shm_nattch, 0u) << "the writer attached the planted segment";
            EXPECT_EQ(shmctl(id, IPC_RMID, nullptr), 0);
        } else {
            EXPECT_EQ(semctl(id, 0, IPC_RMID), 0);
        }
    }
}

TEST(RegionWriter, LeavesALiveProcesssRegionAloneAndTakesOverAStaleOne) {
    const QByteArray sound = QByteArrayLiteral("{\"n\":1}");
    {
        // A live process keeps the region open (here a reader that found it missing): not
        // written into, whoever it is; once it is gone the host makes its own.
        const QString name = freshName();
        auto reader = std::make_unique<orriscore::KEncryptedMemory>(
            name, 4096, kKey, QSharedMemory::ReadOnly, kBoundMs);
        QString error;
        EXPECT_FALSE(RegionWriter::create(name, kKey, 4096, &error, kBoundMs));
        EXPECT_NE(error.indexOf(QLatin1String("keeps it open")), -1) << error.toStdString();
        reader.reset();
        EXPECT_TRUE(RegionWriter::create(name, kKey, 4096, &error, kBoundMs))
            << error.toStdString();
    }
    {
        // The segment of a process that ended, with its bytes still in it: taken over, cleared,
        // and what the host writes there is what readers see.
        const QString name = freshName();
        const key_t key = orristest::keyOfFile(orristest::segmentKeyFile(name));
        ASSERT_TRUE(orristest::inChildProcess([key] {
            const int id = shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0600);
            void* base = id == -1 ? reinterpret_cast<void*>(-1) : shmat(id, nullptr, 0);
            if (base == reinterpret_cast<void*>(-1)) {
                return false;
            }
            std::memset(base, 'x', 4096);
            return shmdt(base) == 0;
        }));
        QString error;
        auto writer = RegionWriter::create(name, kKey, 4096, &error, kBoundMs);
        ASSERT_TRUE(writer) << error.toStdString();
        EXPECT_TRUE(snapshot(name).zeroFrom(0));
        ASSERT_TRUE(writer->writePlaintext(sound));
        orriscore::KEncryptedMemory reader(name, 4096, kKey, QSharedMemory::ReadOnly, kBoundMs);
        QVariantMap data;
        EXPECT_TRUE(reader.readData(data));
        EXPECT_EQ(data.value(QStringLiteral("n")).toInt(), 1);
    }
}

TEST(RegionWriter, WritesPastALockLeftTakenButNeverPastALiveHolder) {
    const QString name = freshName();
    QString error;
    auto writer = RegionWriter::create(name, kKey, 4096, &error, kBoundMs);
    ASSERT_TRUE(writer) << error.toStdString();
    ASSERT_TRUE(writer->writePlaintext(QByteArrayLiteral("{\"n\":1}")));
    auto readN = [&] {
        orriscore::KEncryptedMemory reader(name, 4096, kKey, QSharedMemory::ReadOnly, kBoundMs);
        QVariantMap data;
        reader.readData(data);
        EXPECT_TRUE(reader.lastReadLocked());
        return data.value(QStringLiteral("n")).toInt();
    };

    // Stuck after the host opened its region, its last taker gone: the next write waits the bound,
    // hands the lock back and succeeds, and a reader then sees it, under the lock.
    ASSERT_TRUE(orristest::stickLock(orristest::semaphoreOf(name)));
    QElapsedTimer took;
    took.start();
    EXPECT_TRUE(writer->writePlaintext(QByteArrayLiteral("{\"n\":2}")))
        << writer->errorString().toStdString();
    EXPECT_GE(took.elapsed(), kBoundMs * 9 / 10);
    EXPECT_EQ(readN(), 2);

    // Held by a live process (another writer of the region): the write fails, and the holder keeps
    // its lock and can give it back.
    orriscore::RegionLock holder(QSharedMemory(name).nativeKey(), kBoundMs);
    ASSERT_TRUE(holder.lock());
    EXPECT_FALSE(writer->writePlaintext(QByteArrayLiteral("{\"n\":3}")));
    EXPECT_TRUE(holder.unlock());
    EXPECT_EQ(readN(), 2);
}
#endif

#ifdef _WIN32
const wchar_t* wide(const QString& text) { return reinterpret_cast<const wchar_t*>(text.utf16()); }

QString lockNameOf(const QString& name) {
    return QSharedMemory(name).nativeKey().replace(QStringLiteral("qipc_sharedmemory_"),
                                                   QStringLiteral("qipc_systemsem_"));
}

// This process's user.
std::vector<char> userSid() {
    HANDLE token = nullptr;
    std::vector<char> buffer;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD length = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &length);
        buffer.resize(length);
        if (!GetTokenInformation(token, TokenUser, buffer.data(), length, &length)) {
            buffer.clear();
        }
        CloseHandle(token);
    }
    return buffer;
}

TEST(RegionWriter, MakesItsMappingAndLockForItsUserAlone) {
    const QString name = orristest::freshRegionName(QStringLiteral("orristest-private-"));
    auto writer = makeWriter(name, 1024);
    ASSERT_TRUE(writer);
    const std::vector<char> user = userSid();
    ASSERT_FALSE(user.empty());
    const PSID me = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    const struct {
        const char* name;
        HANDLE object;
    } objects[] = {
        {"mapping", OpenFileMappingW(READ_CONTROL, FALSE, wide(QSharedMemory(name).nativeKey()))},
        {"lock", OpenSemaphoreW(READ_CONTROL, FALSE, wide(lockNameOf(name)))},
        {"lock's mutex", OpenMutexW(READ_CONTROL, FALSE, wide(lockNameOf(name) + "_holder"))},
    };
    for (const auto& o : objects) {
        SCOPED_TRACE(o.name);
        ASSERT_NE(o.object, nullptr) << GetLastError();
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(GetSecurityInfo(o.object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_NE(dacl, nullptr) << "no list: everyone may open it";
        ASSERT_EQ(dacl->AceCount, 1);
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, 0, &ace));
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), me));
        LocalFree(descriptor);
        CloseHandle(o.object);
    }
}

TEST(RegionWriter, AMappingOrLockAnotherAccountOwnsIsNeitherReadNorWritten) {
    // Made first under the names Qt derives, owned by the system account and open to everyone.
    DWORD sidLength = SECURITY_MAX_SID_SIZE;
    std::vector<char> system(sidLength);
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &sidLength));
    SECURITY_DESCRIPTOR descriptor{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, system.data(), FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    enum Planted { Mapping, Semaphore, Mutex };
    for (const Planted kind : {Mapping, Semaphore, Mutex}) {
        SCOPED_TRACE(kind == Mapping ? "mapping" : kind == Semaphore ? "lock" : "lock's mutex");
        const QString name = orristest::freshRegionName(QStringLiteral("orristest-planted-"));
        const bool mapping = kind == Mapping;
        HANDLE planted = mapping
                             ? CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE,
                                                  0, 4096, wide(QSharedMemory(name).nativeKey()))
                         : kind == Semaphore
                             ? CreateSemaphoreW(&attributes, 1, 1, wide(lockNameOf(name)))
                             : CreateMutexW(&attributes, FALSE, wide(lockNameOf(name) + "_holder"));
        if (!planted) {
            GTEST_SKIP() << "this system lets no process make an object another account owns ("
                         << GetLastError() << ")";
        }
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR got = nullptr;
        const bool kept =
            GetSecurityInfo(planted, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, &got) == ERROR_SUCCESS &&
            owner && EqualSid(owner, system.data());
        LocalFree(got);
        if (!kept) {
            CloseHandle(planted);
            GTEST_SKIP() << "this system does not keep the owner a process gives an object";
        }
        QString error;
        EXPECT_FALSE(RegionWriter::create(name, kKey, 4096, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("another user's")) ||
                    error.contains(QStringLiteral("its lock")))
            << error.toStdString();
        if (mapping) {
            orriscore::KEncryptedMemory reader(name, 4096, kKey, QSharedMemory::ReadOnly,
                                               orriscore::kRegionLockWaitMs);
            QVariantMap data;
            EXPECT_FALSE(reader.readData(data));
            EXPECT_EQ(reader.lastRead(), orriscore::RegionRead::Refused);
        } else {
            // Beside the planted mutex, a semaphore of this user's own.
            HANDLE own =
                kind == Mutex ? CreateSemaphoreW(nullptr, 1, 1, wide(lockNameOf(name))) : nullptr;
            orriscore::RegionLock lock(QSharedMemory(name).nativeKey(), 100);
            EXPECT_FALSE(lock.lock());
            EXPECT_EQ(lock.outcome(), orriscore::RegionLock::Outcome::Refused);
            if (own) {
                CloseHandle(own);
            }
        }
        CloseHandle(planted);
    }
}
#endif

}  // namespace

namespace {

TEST(RegionWriter, GivesUpOnARegionKeptOpenAtAnotherSizeWithAWholeReason) {
    // A live process's region of the name at another size, kept attached for the writer's whole
    // bound: the reason names the cause, and a system error only when there is one to name.
    const QString name = orristest::reservedRegionName(QStringLiteral("othersize"));
    QSharedMemory other;
    other.setNativeKey(QSharedMemory(name).nativeKey());
    ASSERT_TRUE(other.create(8192)) << other.errorString().toStdString();
    QString error;
    constexpr int kGiveUpMs = 300;
    EXPECT_EQ(RegionWriter::create(name, kKey, 4096, &error, kGiveUpMs), nullptr);
#ifdef _WIN32
    // Windows records no creator, so the reason names the region kept open.
    const QString cause = QStringLiteral("a stale region of another size is kept open");
#else
    // Linux names the live creator, this process.
    const QString cause =
        QStringLiteral("process %1 keeps it open").arg(QCoreApplication::applicationPid());
#endif
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot create region: ")) && error.contains(cause))
        << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1String("(last error: )"))) << error.toStdString();
}

}  // namespace
