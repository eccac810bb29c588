// orris-region as a process: its command line, its regions as the library reads them, its lock and
// its recovery after a killed predecessor.
#include <atomic>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <QFile>
#include <QSharedMemory>
#include <QVariantMap>

#include "common/sslptr.h"
#include "host/regionwriter.h"
#include "sharedstate/accountsyncstate.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/encryptedmemory.h"
#include "sharedstate/storagecontainer.h"
#include "support/hostregiontool.h"
#include "support/ipckeys.h"
#include "support/testenv.h"

namespace {

using orristest::HostRegionTool;

const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef-key");

// The custom regions these tests create; their keys are this program's from the start.
const ::testing::Environment* const kReservedRegions =
    ::testing::AddGlobalTestEnvironment(new orristest::ReservedRegions(
        {QStringLiteral("custom"), QStringLiteral("mod"), QStringLiteral("locked"),
         QStringLiteral("term"), QStringLiteral("stale"), QStringLiteral("long"),
         QStringLiteral("endless")}));

QVariantMap readRegion(const QString& name, int size, const QByteArray& key) {
    orriscore::KEncryptedMemory reader(name, size, key, QSharedMemory::ReadOnly);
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
            EXPECT_TRUE(err.contains(QStringLiteral("Usage: orris-region")));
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
                                       QSharedMemory::ReadOnly);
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

    const QByteArray settings = orriscore::settingsRegionValue();
    EXPECT_TRUE(readRegion(QString::fromUtf8(settings), 2048, settings)
                    .value(QStringLiteral("SecureLogin"))
                    .toBool());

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

TEST(RegionTool, JsonFileIsReadNoFurtherThanTheRegionCouldHold) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a FIFO, which Windows does not have; the bound is the same code there";
#else
    // An endless source (a FIFO here, /dev/zero alike): the tool must stop reading one byte past
    // what a 1024-byte region could hold, not read on until the source ends.
    const QByteArray fifo =
        QFile::encodeName(orristest::processTempDir() + QStringLiteral("/fifo"));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    // A gone reader ends the writes with EPIPE instead of killing the test.
    ::signal(SIGPIPE, SIG_IGN);
    constexpr qint64 kCap = 64 * 1024 * 1024;
    std::atomic<qint64> accepted{0};
    std::thread source([&] {
        const int fd = ::open(fifo.constData(), O_WRONLY);
        if (fd < 0) {
            return;
        }
        const QByteArray chunk(64 * 1024, ' ');
        while (accepted < kCap) {
            const ssize_t n = ::write(fd, chunk.constData(), static_cast<size_t>(chunk.size()));
            if (n <= 0) {
                break;
            }
            accepted += n;
        }
        ::close(fd);
    });
    QString out;
    QString err;
    const int code = HostRegionTool::runToExit(
        {QStringLiteral("--region"), QStringLiteral("endless"), QStringLiteral("--key"), kKey,
         QStringLiteral("--size"), QStringLiteral("1024"), QStringLiteral("--json-file"),
         QFile::decodeName(fifo)},
        &out, &err);
    source.join();
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(err.contains(QStringLiteral("does not fit the region (1024 bytes)")))
        << err.toStdString();
    // What the pipe took: the 1025 bytes read, and at most a pipe buffer and a chunk beside them.
    EXPECT_LT(accepted.load(), 1024 * 1024);
#endif
}

}  // namespace
