// orris-region as a process: its command line, its regions as the library reads them, its lock and
// its recovery after a killed predecessor.
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSharedMemory>
#include <QVariantMap>

#include "common/sslptr.h"
#include "host/regionwriter.h"
#include "sharedstate/accountsyncstate.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/encryptedmemory.h"
#include "sharedstate/regioncipher.h"
#include "sharedstate/regionlock.h"
#include "sharedstate/regiontable.h"
#include "sharedstate/settingsstate.h"
#include "sharedstate/storagecontainer.h"
#include "support/hostregiontool.h"
#include "support/ipckeys.h"
#include "support/plantedipc.h"
#include "support/testenv.h"

namespace {

using orristest::HostRegionTool;

const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef-key");

// The custom regions these tests create; their keys are this program's from the start.
const ::testing::Environment* const kReservedRegions =
    ::testing::AddGlobalTestEnvironment(new orristest::ReservedRegions(
        {QStringLiteral("custom"), QStringLiteral("mod"), QStringLiteral("locked"),
         QStringLiteral("term"), QStringLiteral("stale"), QStringLiteral("long"),
         QStringLiteral("endless"), QStringLiteral("waiting")}));

QVariantMap readRegion(const QString& name, int size, const QByteArray& key) {
    orriscore::KEncryptedMemory reader(name, size, key, QSharedMemory::ReadOnly,
                                       orriscore::kRegionLockWaitMs);
    QVariantMap data;
    reader.readData(data);
    return data;
}

TEST(RegionTool, CommandLineErrors) {
    const QString secret = QStringLiteral("too-short-secret-key");
    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
        const char* inStderr;
    };
    const Case cases[] = {
        {"unknown option",
         {QStringLiteral("--settings"), QStringLiteral("--frobnicate")},
         2,
         "unknown option --frobnicate"},
        {"content before any region",
         {QStringLiteral("--json"), QStringLiteral("{}")},
         2,
         "--json must follow a region"},
        {"no region at all", {}, 2, "no region given"},
        {"size zero",
         {QStringLiteral("--sync"), QStringLiteral("--size"), QStringLiteral("0")},
         2,
         "--size needs a whole number"},
        {"size not a number",
         {QStringLiteral("--sync"), QStringLiteral("--size"), QStringLiteral("12k")},
         2,
         "--size needs a whole number"},
        {"size after = checked as after a space",
         {QStringLiteral("--sync"), QStringLiteral("--size=0")},
         2,
         "--size needs a whole number"},
        {"option without a value given one",
         {QStringLiteral("--settings"), QStringLiteral("--empty=1")},
         2,
         "--empty takes no value"},
        {"size without a value",
         {QStringLiteral("--sync"), QStringLiteral("--size")},
         2,
         "--size needs a value"},
        {"custom region without a key",
         {QStringLiteral("--region"), QStringLiteral("r")},
         2,
         "needs --key"},
        {"custom key too short",
         {QStringLiteral("--region"), QStringLiteral("r"), QStringLiteral("--key"), secret},
         2,
         "at least 32 bytes"},
        {"two contents for one region",
         {QStringLiteral("--settings"), QStringLiteral("--json"), QStringLiteral("{}"),
          QStringLiteral("--empty")},
         2,
         "two contents"},
        {"passphrase without key generation",
         {QStringLiteral("--keypair"), QStringLiteral("--passphrase"), secret},
         2,
         "need --generate-keypair"},
        {"bad hex blob",
         {QStringLiteral("--settings"), QStringLiteral("--blob-hex"), QStringLiteral("abc")},
         2,
         "--blob-hex"},
        {"region given twice",
         {QStringLiteral("--sync"), QStringLiteral("--sync")},
         2,
         "given twice"},
        {"stray word is not echoed",
         {QStringLiteral("--settings"), secret},
         2,
         "unexpected argument at position 2"},
        {"content too large for the region",
         {QStringLiteral("--settings"), QStringLiteral("--size"), QStringLiteral("36"),
          QStringLiteral("--json"), QString(16, QLatin1Char('x'))},
         1,
         "does not fit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString out;
        QString err;
        EXPECT_EQ(HostRegionTool::runToExit(c.args, &out, &err), c.exitCode);
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.inStderr))) << err.toStdString();
        if (c.exitCode == 2) {
            // The reason on one line and a pointer to --help, not the whole usage text. (stderr
            // ends its lines in "\r\n" on Windows.)
            const QString lines =
                QString(err).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            EXPECT_TRUE(lines.startsWith(QStringLiteral("orris-region: error: ")))
                << err.toStdString();
            EXPECT_TRUE(lines.endsWith(
                QStringLiteral("\nTry 'orris-region --help' for more information.\n")))
                << err.toStdString();
            EXPECT_EQ(lines.count(QLatin1Char('\n')), 2) << err.toStdString();
        }
        EXPECT_FALSE(err.contains(secret));
        EXPECT_FALSE(out.contains(QStringLiteral("ready")));
    }

    QString out;
    QString err;
    EXPECT_EQ(HostRegionTool::runToExit({QStringLiteral("--help")}, &out, &err), 0);
    EXPECT_TRUE(out.startsWith(QStringLiteral("Usage: orris-region")));
    EXPECT_TRUE(err.isEmpty());
}

TEST(RegionTool, CustomRegionRoundTripAndRewritesThroughOneReader) {
    HostRegionTool tool({QStringLiteral("--region"), QStringLiteral("custom"),
                         QStringLiteral("--key"), kKey, QStringLiteral("--json"),
                         QStringLiteral("{\"kwtId\":\"first\"}")});
    ASSERT_TRUE(tool.started());

    orriscore::KEncryptedMemory reader(QStringLiteral("custom"), 4096, kKey.toUtf8(),
                                       QSharedMemory::ReadOnly, orriscore::kRegionLockWaitMs);
    QVariantMap data;
    ASSERT_TRUE(reader.readData(data));
    EXPECT_EQ(data.value(QStringLiteral("kwtId")).toString(), QStringLiteral("first"));

    // The rest of the line is the plaintext, spaces and all.
    ASSERT_TRUE(tool.command(QStringLiteral("write custom {\"kwtId\": \"second one\"}")))
        << tool.lastReply().toStdString();
    ASSERT_TRUE(reader.readData(data));
    EXPECT_EQ(data.value(QStringLiteral("kwtId")).toString(), QStringLiteral("second one"));

    ASSERT_TRUE(tool.command(QStringLiteral("length custom 0")));
    EXPECT_FALSE(reader.readData(data));
    ASSERT_TRUE(tool.command(QStringLiteral("length custom 4093")));  // 4 + L past the mapping
    EXPECT_FALSE(reader.readData(data));
    ASSERT_TRUE(
        tool.command(QStringLiteral("length custom 48")));  // the real L again: IV + 2 blocks
    ASSERT_TRUE(reader.readData(data));
    EXPECT_EQ(data.value(QStringLiteral("kwtId")).toString(), QStringLiteral("second one"));

    EXPECT_FALSE(tool.command(QStringLiteral("write nosuch {}")));
    EXPECT_TRUE(tool.lastReply().startsWith(QStringLiteral("error: ")));
    EXPECT_FALSE(tool.command(QStringLiteral("length custom twelve")));
    EXPECT_FALSE(tool.command(QStringLiteral("unlock custom")));  // not held
    EXPECT_FALSE(tool.command(QStringLiteral("dance custom")));
    EXPECT_TRUE(tool.command(QStringLiteral("quit")));
}

TEST(RegionTool, BuiltInRegionsUseTheDeploymentValues) {
    const QString publicOut = orristest::processTempDir() + QStringLiteral("/public.pem");
    HostRegionTool tool({QStringLiteral("--settings"), QStringLiteral("--json"),
                         QStringLiteral("{\"SecureLogin\":true}"), QStringLiteral("--sync"),
                         QStringLiteral("--json"),
                         QStringLiteral("{\"challengeValue\":\"cv\",\"kwtId\":\"kw\"}"),
                         QStringLiteral("--keypair"), QStringLiteral("--generate-keypair"),
                         QStringLiteral("--public-out"), publicOut});
    ASSERT_TRUE(tool.started());

    EXPECT_TRUE(KSettingsState().secureLogin().toBool());

    KAccountSyncState sync;
    EXPECT_TRUE(sync.isCurrentKwtId(QStringLiteral("kw")));
    EXPECT_EQ(sync.currentValues().first, QStringLiteral("cv"));

    KJSStorageContainer container;
    QByteArray pub;
    QByteArray priv;
    ASSERT_TRUE(container.exportKeyPair(pub, priv));
    QFile file(publicOut);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(pub, file.readAll());
    EXPECT_FALSE(priv.isEmpty());

    QByteArray passphrase = orriscore::keyPassphrase();
    orriscore::BioPtr bio(BIO_new_mem_buf(priv.constData(), priv.size()));
    orriscore::EcKeyPtr key(
        PEM_read_bio_ECPrivateKey(bio.get(), nullptr, nullptr, passphrase.data()));
    ERR_clear_error();
    EXPECT_TRUE(key);
}

TEST(RegionTool, ContentModifiersAsTheReaderSeesThem) {
    const QString plain = QStringLiteral("{\"m\":\"x\"}");
    const QString jsonFile = orristest::processTempDir() + QStringLiteral("/content.json");
    {
        QFile f(jsonFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"m\":\"from file\"}");
    }
    const QString blobHex =
        QString::fromLatin1(orrishost::encryptBlob(plain.toUtf8(), kKey.toUtf8()).toHex());
    struct Case {
        const char* name;
        QStringList modifiers;
        const char* expected;  // the value of "m", or null when the read yields no data
        int size;
    };
    const Case cases[] = {
        {"json", {QStringLiteral("--json"), plain}, "x", 4096},
        // UTF-8 verbatim, also on Windows, where a program's narrow arguments are in the ANSI
        // code page, which has no '?' for most of these.
        {"json beyond any one code page",
         {QStringLiteral("--json"),
          QString::fromUtf8("{\"m\":\"K\xC3\xA4se-\xE2\x9C\x93-\xE4\xB8\xAD\"}")},
         "K\xC3\xA4se-\xE2\x9C\x93-\xE4\xB8\xAD",
         4096},
        {"json file", {QStringLiteral("--json-file"), jsonFile}, "from file", 4096},
        {"verbatim blob", {QStringLiteral("--blob-hex"), blobHex}, "x", 4096},
        {"own size",
         {QStringLiteral("--json"), plain, QStringLiteral("--size"), QStringLiteral("64")},
         "x",
         64},
        {"other key",
         {QStringLiteral("--json"), plain, QStringLiteral("--other-key"),
          QStringLiteral("ffffffffffffffffffffffffffffffff")},
         nullptr,
         4096},
        {"negative length",
         {QStringLiteral("--json"), plain, QStringLiteral("--length"), QStringLiteral("-1")},
         nullptr,
         4096},
        {"text that is not JSON", {QStringLiteral("--json"), QStringLiteral("m=x")}, nullptr, 4096},
        {"empty", {QStringLiteral("--empty")}, nullptr, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostRegionTool tool(QStringList{QStringLiteral("--region"), QStringLiteral("mod"),
                                        QStringLiteral("--key"), kKey} +
                            c.modifiers);
        ASSERT_TRUE(tool.started());
        QSharedMemory probe(QStringLiteral("mod"));
        ASSERT_TRUE(probe.attach(QSharedMemory::ReadOnly));
        EXPECT_EQ(probe.size(), orristest::mappedSize(c.size));
        probe.detach();
        const QVariantMap data = readRegion(QStringLiteral("mod"), 4096, kKey.toUtf8());
        if (c.expected) {
            EXPECT_EQ(data.value(QStringLiteral("m")).toString(), QString::fromUtf8(c.expected));
        } else {
            EXPECT_TRUE(data.isEmpty());
        }
    }
}

TEST(RegionTool, GeneratedKeyPairHonoursPassphraseAndDamage) {
    const QByteArray passphrase = QByteArrayLiteral("a passphrase of the test's own choice");
    auto privateOpens = [](const QByteArray& pem, QByteArray pass) {
        orriscore::BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
        orriscore::EcKeyPtr key(
            PEM_read_bio_ECPrivateKey(bio.get(), nullptr, nullptr, pass.data()));
        ERR_clear_error();
        return static_cast<bool>(key);
    };
    for (const bool damage : {false, true}) {
        SCOPED_TRACE(damage ? "damaged" : "sound");
        QStringList args = {QStringLiteral("--keypair"), QStringLiteral("--generate-keypair"),
                            QStringLiteral("--passphrase"), QString::fromUtf8(passphrase)};
        if (damage) {
            args << QStringLiteral("--damage-private");
        }
        HostRegionTool tool(args);
        ASSERT_TRUE(tool.started());
        KJSStorageContainer container;
        QByteArray pub;
        QByteArray priv;
        ASSERT_TRUE(container.exportKeyPair(pub, priv));
        EXPECT_TRUE(pub.startsWith("-----BEGIN PUBLIC KEY-----"));
        EXPECT_EQ(privateOpens(priv, passphrase), !damage);
        EXPECT_FALSE(privateOpens(priv, orriscore::keyPassphrase()));
        EXPECT_FALSE(tool.stderrText().contains(QString::fromUtf8(passphrase)));
    }
}

TEST(RegionTool, ReaderWaitsWhileTheToolHoldsTheLock) {
    HostRegionTool tool({QStringLiteral("--region"), QStringLiteral("locked"),
                         QStringLiteral("--key"), kKey, QStringLiteral("--json"),
                         QStringLiteral("{\"v\":\"old\"}")});
    ASSERT_TRUE(tool.started());
    ASSERT_TRUE(tool.command(QStringLiteral("lock locked")));
    EXPECT_FALSE(tool.command(QStringLiteral("lock locked")));  // already held

    std::atomic<bool> done{false};
    QVariantMap seen;
    std::thread reader([&] {
        seen = readRegion(QStringLiteral("locked"), 4096, kKey.toUtf8());
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "the read went ahead while the lock was held";
    // A write while the lock is held goes ahead without taking it again.
    EXPECT_TRUE(tool.command(QStringLiteral("write locked {\"v\":\"new\"}")));
    EXPECT_TRUE(tool.command(QStringLiteral("unlock locked")));
    reader.join();
    EXPECT_EQ(seen.value(QStringLiteral("v")).toString(), QStringLiteral("new"));
}

TEST(RegionTool, SigtermDetachesAndExitsCleanly) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no SIGTERM: QProcess::terminate() posts WM_CLOSE, which a console "
                    "program never receives; orris-region stops on console control events there, "
                    "which a test cannot send to a child that has no console of its own";
#endif
    HostRegionTool tool({QStringLiteral("--region"), QStringLiteral("term"),
                         QStringLiteral("--key"), kKey, QStringLiteral("--empty")});
    ASSERT_TRUE(tool.started());
    QSharedMemory probe(QStringLiteral("term"));
    ASSERT_TRUE(probe.attach(QSharedMemory::ReadOnly));
    probe.detach();

    EXPECT_EQ(tool.terminate(), 0);
    EXPECT_FALSE(probe.attach(QSharedMemory::ReadOnly)) << "the region outlived its writer";
}

TEST(RegionTool, NextToolTakesOverTheSegmentAKilledOneLeft) {
    const QStringList region = {QStringLiteral("--region"), QStringLiteral("stale"),
                                QStringLiteral("--key"), kKey};
    {
        HostRegionTool killed(region + QStringList{QStringLiteral("--json"),
                                                   QStringLiteral("{\"from\":\"killed\"}")});
        ASSERT_TRUE(killed.started());
        killed.killHard();
    }
    HostRegionTool next(
        region + QStringList{QStringLiteral("--json"), QStringLiteral("{\"from\":\"next\"}")});
    if (!next.started()) {
        // Do not leave the stale segment behind for the machine: attach and detach removes it.
        QSharedMemory cleanup(QStringLiteral("stale"));
        if (cleanup.attach()) {
            cleanup.detach();
        }
    }
    ASSERT_TRUE(next.started()) << next.stderrText().toStdString();
    EXPECT_EQ(readRegion(QStringLiteral("stale"), 4096, kKey.toUtf8())
                  .value(QStringLiteral("from"))
                  .toString(),
              QStringLiteral("next"));
    // When it exits, segment, lock and key files go with it (the test main checks the files).
}

TEST(RegionTool, EndsWithinTheLocksBoundWhileItsLockIsHeldOrStuck) {
    // Someone else holds the region's lock as the host ends, or left it taken: the host still
    // ends within the library's bound (5 s) and a small slack.
    constexpr qint64 kBoundMs = 5000;
    constexpr qint64 kSlackMs = 1000;
    struct Case {
        const char* name;
        bool stuck;  // else held by a live process (this one)
    };
    const Case cases[] = {
        {"held by a live process", false},
#ifdef __linux__
        {"stuck, its last taker gone", true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = orristest::freshRegionName(QStringLiteral("orristest-ending-"));
        auto tool = std::make_unique<HostRegionTool>(
            QStringList{QStringLiteral("--region"), name, QStringLiteral("--key"), kKey,
                        QStringLiteral("--json"), QStringLiteral("{\"v\":1}")});
        ASSERT_TRUE(tool->started()) << tool->stderrText().toStdString();
        orriscore::RegionLock holder(QSharedMemory(name).nativeKey(), orriscore::kRegionLockWaitMs);
#ifdef __linux__
        if (c.stuck) {
            ASSERT_TRUE(orristest::stickLock(orristest::semaphoreOf(name)));
        }
#endif
        if (!c.stuck) {
            ASSERT_TRUE(holder.lock());
        }
        QElapsedTimer ending;
        ending.start();
        tool.reset();  // closes its input and waits for its clean exit
        EXPECT_LT(ending.elapsed(), kBoundMs + kSlackMs);
    }
}

#ifdef __linux__
TEST(RegionTool, WillNotStartOnARegionAnotherUserPlanted) {
    // The probe's plant: a segment of the region's size and its semaphore, both mode 0666, made
    // first on the keys Qt derives; once as another user, once as the host's own user.
    struct Case {
        const char* name;
        bool otherUser;
    };
    for (const Case& c : {Case{"another user's, mode 0666", true}, Case{"own, mode 0666", false}}) {
        SCOPED_TRACE(c.name);
        if (!orristest::canPlant(c.name, c.otherUser)) continue;
        const QString name = orristest::freshRegionName(QStringLiteral("orristest-planted-"));
        const uid_t owner = c.otherUser ? orristest::kOtherUser : geteuid();
        const int segment = orristest::plantSegment(name, 4096, owner, 0666);
        const int semaphore = orristest::plantSemaphore(name, owner, 0666);
        ASSERT_NE(segment, -1);
        ASSERT_NE(semaphore, -1);
        QString out;
        QString err;
        EXPECT_EQ(
            HostRegionTool::runToExit({QStringLiteral("--region"), name, QStringLiteral("--key"),
                                       kKey, QStringLiteral("--json"), QStringLiteral("{}")},
                                      &out, &err),
            1);
        EXPECT_FALSE(out.contains(QStringLiteral("ready")));
        EXPECT_TRUE(err.contains(QStringLiteral("another user's region"))) << err.toStdString();
        shmid_ds status{};
        ASSERT_EQ(shmctl(segment, IPC_STAT, &status), 0);
        EXPECT_EQ(status.shm_lpid, 0) << "the tool attached the planted segment";
        EXPECT_EQ(shmctl(segment, IPC_RMID, nullptr), 0);
        EXPECT_EQ(semctl(semaphore, 0, IPC_RMID), 0);
    }
}
#endif

}  // namespace

namespace {

TEST(RegionTool, OverlongCommandLineIsRefusedAndTheToolGoesOn) {
    // No command for a 4096-byte region needs a line of 64 KiB: the tool drops it as it arrives
    // instead of keeping it, answers, and the next command works.
    HostRegionTool tool({QStringLiteral("--region"), QStringLiteral("long"),
                         QStringLiteral("--key"), kKey, QStringLiteral("--empty")});
    ASSERT_TRUE(tool.started());
    EXPECT_FALSE(
        tool.command(QStringLiteral("write long ") + QString(64 * 1024, QLatin1Char('x'))));
    EXPECT_TRUE(tool.lastReply().startsWith(QStringLiteral("error: the line is longer than")))
        << tool.lastReply().toStdString();
    EXPECT_TRUE(tool.command(QStringLiteral("write long {\"after\":1}")));
    EXPECT_EQ(
        readRegion(QStringLiteral("long"), 4096, kKey.toUtf8()).value(QStringLiteral("after")),
        QVariant(1.0));
}

// An endless source for --json-file: a FIFO, or on Windows a named pipe, whose writer writes
// spaces until its reader goes or kCap bytes went through.
class EndlessSource {
public:
    static constexpr qint64 kCap = 64 * 1024 * 1024;

    EndlessSource() {
#ifdef _WIN32
        m_path = QStringLiteral("\\\\.\\pipe\\orris-region-test-%1")
                     .arg(QCoreApplication::applicationPid());
        m_pipe = CreateNamedPipeW(reinterpret_cast<LPCWSTR>(m_path.utf16()), PIPE_ACCESS_OUTBOUND,
                                  PIPE_TYPE_BYTE | PIPE_WAIT, 1, 64 * 1024, 64 * 1024, 0, nullptr);
        EXPECT_NE(m_pipe, INVALID_HANDLE_VALUE);
        m_writer = std::thread([this] {
            if (!ConnectNamedPipe(m_pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
                return;
            }
            m_connected = true;
            const QByteArray chunk(64 * 1024, ' ');
            DWORD written = 0;
            while (m_accepted < kCap &&
                   WriteFile(m_pipe, chunk.constData(), chunk.size(), &written, nullptr)) {
                m_accepted += written;
            }
        });
#else
        m_path = orristest::processTempDir() + QStringLiteral("/fifo");
        const QByteArray fifo = QFile::encodeName(m_path);
        EXPECT_EQ(mkfifo(fifo.constData(), 0600), 0);
        // A gone reader ends the writes with EPIPE instead of killing the test.
        ::signal(SIGPIPE, SIG_IGN);
        m_writer = std::thread([this, fifo] {
            const int fd = ::open(fifo.constData(), O_WRONLY);
            if (fd < 0) {
                return;
            }
            m_connected = true;
            const QByteArray chunk(64 * 1024, ' ');
            while (m_accepted < kCap) {
                const ssize_t n = ::write(fd, chunk.constData(), static_cast<size_t>(chunk.size()));
                if (n <= 0) {
                    break;
                }
                m_accepted += n;
            }
            ::close(fd);
        });
#endif
    }

    ~EndlessSource() {
        finish();
#ifdef _WIN32
        CloseHandle(m_pipe);
#else
        ::unlink(QFile::encodeName(m_path).constData());
#endif
    }

    // What the reader took, once the writer is done.
    qint64 accepted() {
        finish();
        return m_accepted;
    }

    QString path() const { return m_path; }

private:
    void finish() {
        if (!m_writer.joinable()) {
            return;
        }
        if (m_connected) {
            m_writer.join();
            return;
        }
        // A writer still waiting for its reader (the tool failed before it opened the source) is
        // let go by a reader of our own.
#ifdef _WIN32
        const HANDLE reader = CreateFileW(reinterpret_cast<LPCWSTR>(m_path.utf16()), GENERIC_READ,
                                          0, nullptr, OPEN_EXISTING, 0, nullptr);
        m_writer.join();
        CloseHandle(reader);
#else
        const int reader = ::open(QFile::encodeName(m_path).constData(), O_RDONLY);
        m_writer.join();
        ::close(reader);
#endif
    }

    QString m_path;
#ifdef _WIN32
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
#endif
    std::thread m_writer;
    std::atomic<bool> m_connected{false};
    std::atomic<qint64> m_accepted{0};
};

TEST(RegionTool, JsonFileIsReadNoFurtherThanTheRegionCouldHold) {
    // An endless source (/dev/zero alike): the tool must stop reading one byte past what a
    // 1024-byte region could hold, not read on until the source ends.
    EndlessSource source;
    QString out;
    QString err;
    const int code = HostRegionTool::runToExit(
        {QStringLiteral("--region"), QStringLiteral("endless"), QStringLiteral("--key"), kKey,
         QStringLiteral("--size"), QStringLiteral("1024"), QStringLiteral("--json-file"),
         source.path()},
        &out, &err);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(err.contains(QStringLiteral("does not fit the region (1024 bytes)")))
        << err.toStdString();
    // What the pipe took: the 1025 bytes read, and at most a pipe buffer and a chunk beside them.
    EXPECT_LT(source.accepted(), 1024 * 1024);
}

TEST(RegionTool, JsonFileWhoseWriterNeverWritesEndsOnAStopRequest) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no SIGTERM, SIGINT or SIGHUP to send (see "
                    "SigtermDetachesAndExitsCleanly)";
#else
    // The tool has made its region and waits for the content: for a writer that never opens the
    // FIFO, or one that opens it and never writes. A stop request ends the wait, and the region
    // goes with the tool.
    const QString fifo = orristest::processTempDir() + QStringLiteral("/silent");
    const QByteArray fifoName = QFile::encodeName(fifo);
    ASSERT_EQ(mkfifo(fifoName.constData(), 0600), 0);
    struct Case {
        const char* name;
        int signal;
        bool writerOpens;
    };
    const Case cases[] = {
        {"SIGTERM, no writer", SIGTERM, false},    {"SIGINT, no writer", SIGINT, false},
        {"SIGHUP, no writer", SIGHUP, false},      {"SIGTERM, a silent writer", SIGTERM, true},
        {"SIGINT, a silent writer", SIGINT, true}, {"SIGHUP, a silent writer", SIGHUP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess tool;
        tool.start(orristest::builtProgram(QStringLiteral("orris-region")),
                   {QStringLiteral("--region"), QStringLiteral("waiting"), QStringLiteral("--key"),
                    kKey, QStringLiteral("--json-file"), fifo});
        ASSERT_TRUE(tool.waitForStarted());
        // Opening for writing waits for the tool's read end; it is closed once the tool is gone.
        int writer = -1;
        if (c.writerOpens) {
            writer = ::open(fifoName.constData(), O_WRONLY);
            ASSERT_GE(writer, 0);
        }
        // The region exists once the tool waits for its content.
        QSharedMemory probe(QStringLiteral("waiting"));
        for (int i = 0; i < 1000 && !probe.attach(QSharedMemory::ReadOnly); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(probe.isAttached()) << tool.readAllStandardError().toStdString();
        probe.detach();

        ::kill(static_cast<pid_t>(tool.processId()), c.signal);
        const bool finished = tool.waitForFinished(10000);
        if (!finished) {
            tool.kill();
            tool.waitForFinished();
        }
        if (writer >= 0) {
            ::close(writer);
        }
        ASSERT_TRUE(finished) << "the stop request went unanswered";
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool.exitCode(), 0);
        EXPECT_EQ(tool.readAllStandardOutput(), QByteArray()) << "no \"ready\" without content";
        EXPECT_EQ(tool.readAllStandardError(), QByteArray());
        EXPECT_FALSE(probe.attach(QSharedMemory::ReadOnly)) << "the region outlived its writer";
        // Its lock and key files: the test main checks that none is left.
    }
    ::unlink(fifoName.constData());
#endif
}

}  // namespace

// The usage gives a key's minimum length as the cipher takes it, wherever it names one.
TEST(RegionTool, UsageGivesTheCiphersKeyMinimum) {
    QString usage;
    QString err;
    ASSERT_EQ(HostRegionTool::runToExit({QStringLiteral("--help")}, &usage, &err), 0);
    QRegularExpressionMatchIterator minimum =
        QRegularExpression(QStringLiteral("at least (\\d+) bytes")).globalMatch(usage);
    int named = 0;
    while (minimum.hasNext()) {
        EXPECT_EQ(minimum.next().captured(1).toInt(), orriscore::kMinimumCipherKeyLength);
        ++named;
    }
    // --region's --key and --other-key.
    EXPECT_EQ(named, 2) << usage.toStdString();
}

// The tool's regions are the table's rows: each row is a selector and a command's REGION by its
// label, written under its name and key, and the usage names it with its size.
TEST(RegionTool, EveryRowOfTheRegionTableIsASelector) {
    QString usage;
    QString err;
    ASSERT_EQ(HostRegionTool::runToExit({QStringLiteral("--help")}, &usage, &err), 0);
    const QString commandRegions =
        usage.section(QStringLiteral("\nREGION is "), 1).section('\n', 0, 0);
    QStringList args;
    for (const orriscore::RegionRow& row : orriscore::kRegionRows) {
        const QString label = QString::fromLatin1(row.label);
        SCOPED_TRACE(row.label);
        const QRegularExpression line(
            QStringLiteral("\n  --%1 +the [a-z -]+ region \\(size %2\\)\r?\n")
                .arg(label)
                .arg(row.size));
        EXPECT_TRUE(usage.contains(line)) << usage.toStdString();
        EXPECT_TRUE(commandRegions.contains(label)) << commandRegions.toStdString();
        args << QStringLiteral("--") + label << QStringLiteral("--json")
             << QStringLiteral("{\"row\":\"%1\"}").arg(label);
    }
    HostRegionTool tool(args);
    ASSERT_TRUE(tool.started()) << tool.stderrText().toStdString();
    for (const orriscore::RegionRow& row : orriscore::kRegionRows) {
        const QString label = QString::fromLatin1(row.label);
        SCOPED_TRACE(row.label);
        EXPECT_EQ(orriscore::readRegion(row.region).data.value(QStringLiteral("row")).toString(),
                  label);
        ASSERT_TRUE(tool.command(QStringLiteral("write %1 {\"again\":\"%1\"}").arg(label)))
            << tool.lastReply().toStdString();
        EXPECT_EQ(orriscore::readRegion(row.region).data.value(QStringLiteral("again")).toString(),
                  label);
    }
}
