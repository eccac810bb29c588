// No secret stays behind in the renderer's memory: a renderer (residue_probe) loads the library,
// runs every method against the host's three regions, tears its page down and waits; the test then
// reads the renderer's whole memory through /proc/PID/mem. The key passphrase, the key-pair cipher
// key and the private scalar must be nowhere, also not in freed blocks; the renderer also looks
// into each block as it is freed, for the passphrase and the cipher key. The region values that
// double as region names (the settings and sync values, the key-pair region name) are only counted:
// Qt keeps a region's name as its QSharedMemory key (UTF-16) and derives its native keys from it,
// and frees those strings without wiping them.
#include <iostream>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include "common/sslptr.h"
#include "crypto/curve.h"
#include "host/keypairgen.h"
#include "secrets/pagesurvey.h"
#include "secrets/processmemory.h"
#include "secrets/secretscan.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/regiontable.h"
#include "support/hostregiontool.h"
#include "support/testenv.h"

using orristest::HostRegionTool;
using orristest::MemoryScan;

namespace {

constexpr int kTimeoutMs = 120000;

using Patterns = QList<QPair<QString, QByteArray>>;

int passphraseCallback(char* buffer, int size, int /*rwflag*/, void* user) {
    const QByteArray& passphrase = *static_cast<const QByteArray*>(user);
    if (passphrase.size() > size) return 0;
    std::copy(passphrase.constBegin(), passphrase.constEnd(), buffer);
    return passphrase.size();
}

// d of the encrypted private key PEM at the field's width, big-endian; empty when it does not
// open.
QByteArray privateScalar(const QByteArray& pem, const QByteArray& passphrase) {
    orriscore::BioPtr in(BIO_new_mem_buf(pem.constData(), pem.size()));
    QByteArray pass = passphrase;
    orriscore::EcKeyPtr key(
        in ? PEM_read_bio_ECPrivateKey(in.get(), nullptr, passphraseCallback, &pass) : nullptr);
    const BIGNUM* d = key ? EC_KEY_get0_private_key(key.get()) : nullptr;
    const int size = orriscore::kSigningCurve.fieldBytes;
    QByteArray scalar(size, '\0');
    if (!d || BN_bn2binpad(d, reinterpret_cast<unsigned char*>(scalar.data()), size) != size) {
        return QByteArray();
    }
    return scalar;
}

QByteArray reversed(const QByteArray& bytes) {
    QByteArray out(bytes);
    std::reverse(out.begin(), out.end());
    return out;
}

// The renderer under test: its stdout answers its commands one line each.
class Renderer {
public:
    explicit Renderer(const QString& script) {
        m_process.setProgram(orristest::builtProgram(QStringLiteral("residue_probe")));
        m_process.setArguments({script});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        m_process.waitForStarted(kTimeoutMs);
    }
    ~Renderer() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(kTimeoutMs)) {
            ADD_FAILURE() << "residue_probe did not end at end of input";
            m_process.kill();
            m_process.waitForFinished(kTimeoutMs);
        } else {
            EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(m_process.exitCode(), 0);
        }
    }
    qint64 pid() const { return m_process.processId(); }
    // How it ended, for a failure message.
    std::string state() const {
        return m_process.state() == QProcess::Running
                   ? std::string("running")
                   : "exited with " + std::to_string(m_process.exitCode());
    }

    // The next line, or empty when none comes.
    QString nextLine() {
        QDeadlineTimer deadline(kTimeoutMs);
        while (!m_process.canReadLine() && m_process.state() == QProcess::Running &&
               !deadline.hasExpired()) {
            m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    QString command(const QByteArray& line) {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten(kTimeoutMs);
        return nextLine();
    }

private:
    QProcess m_process;
};

// Scans the renderer; a scan that could not read everything, or read almost nothing, fails.
MemoryScan scanned(const Renderer& renderer, const Patterns& patterns) {
    const MemoryScan scan = orristest::scanProcessMemory(renderer.pid(), patterns);
    EXPECT_EQ(scan.failed, QStringList());
    EXPECT_GT(scan.bytesRead, qint64(8) << 20);
    return scan;
}

// How many blocks freed in the renderer held the key passphrase and the key-pair cipher key;
// (-1, -1) when it does not answer.
QPair<int, int> freedHolding(Renderer& renderer) {
    const QStringList words = renderer.command("freed").split(QLatin1Char(' '));
    if (words.size() != 3 || words[0] != QStringLiteral("freed")) return {-1, -1};
    return {words[1].toInt(), words[2].toInt()};
}

void expectNoneLeft(const MemoryScan& scan, const Patterns& secrets) {
    for (const auto& secret : secrets) {
        EXPECT_EQ(scan.counts.value(secret.first), 0) << secret.first.toStdString();
    }
}

// The page: every method of two account objects, a few times each, and a kwtid the host did not
// write (which rereads the sync region); every answer must be as it is with a usable key pair.
const char kPage[] = R"(
function answer(object, method, params) {
  let got;
  object[method](Object.assign({kwtid: KWTID}, params), (r) => { got = r; });
  if (!got) throw new Error(method + ': no callback');
  return got;
}
for (const object of [account, second]) {
  for (let round = 0; round < 3; ++round) {
    const calls = [['generatePKCEParam', {}], ['getJwkPublicKeyStr', {}],
                   ['signLoginData', {signData: 'login data'}],
                   ['signPopToken', {method: 'POST', uri: 'https://id.example.org/token'}],
                   ['syncData', {}]];
    // Every method the object has, and no other, so a method it gains is scanned too.
    if (calls.map(([method]) => method).sort().join() !== Object.keys(object).join()) {
      throw new Error('the page calls ' + calls.map(([method]) => method) + ' of ' +
                      Object.keys(object));
    }
    for (const [method, params] of calls) {
      const got = answer(object, method, params);
      if (got.result !== 'ok') throw new Error(method + ': ' + got.result);
      if (method === 'getJwkPublicKeyStr' && !got.data) throw new Error('empty JWK');
    }
    const refused = answer(object, 'signLoginData', {kwtid: 'kwt-not-the-hosts', signData: 'x'});
    if (refused.result !== 'InvalidKwtId') throw new Error('wrong kwtid: ' + refused.result);
  }
}
)";

}  // namespace

TEST(MemoryResidue, RendererKeepsNoSecretOnceItsObjectsAndReadersAreGone) {
    const QByteArray passphrase = orriscore::keyPassphrase();
    QByteArray publicPem;
    QByteArray privatePem;
    ASSERT_TRUE(orrishost::generateKeyPair(passphrase, publicPem, privatePem));
    const QByteArray d = privateScalar(privatePem, passphrase);
    ASSERT_EQ(d.size(), orriscore::kSigningCurve.fieldBytes);
    const QByteArray cipherKey = orriscore::keyPairCipherKey();

    // What must never remain: each value as bytes and as UTF-16; the cipher key also as the 32
    // bytes AES uses and their two halves (the first two round keys of an AES-256 key schedule);
    // d big-endian (as DER and PEM carry it) and little-endian (as BIGNUM's limbs hold it here).
    const Patterns secrets{
        {QStringLiteral("key passphrase"), passphrase},
        {QStringLiteral("key passphrase (UTF-16)"), orristest::utf16Of(passphrase)},
        {QStringLiteral("key-pair cipher key"), cipherKey},
        {QStringLiteral("key-pair cipher key (UTF-16)"), orristest::utf16Of(cipherKey)},
        {QStringLiteral("key-pair AES key"), cipherKey.left(32)},
        {QStringLiteral("key-pair AES key, first half"), cipherKey.left(16)},
        {QStringLiteral("key-pair AES key, second half"), cipherKey.mid(16, 16)},
        {QStringLiteral("private scalar d"), d},
        {QStringLiteral("private scalar d (little-endian)"), reversed(d)},
    };
    // Counted only: each is also a region's name, which Qt keeps.
    Patterns regionValues;
    for (const orriscore::RegionRow& row : orriscore::kRegionRows) {
        const auto value =
            qMakePair(QString::fromLatin1(row.label) + QStringLiteral(" region name"), row.name());
        regionValues << value
                     << qMakePair(value.first + QStringLiteral(" (UTF-16)"),
                                  orristest::utf16Of(value.second));
    }
    const Patterns all = secrets + regionValues;

    const QString kwtid = orristest::freshKwtId();
    const QString keyPair = orristest::keyPairFile(publicPem, privatePem);
    ASSERT_FALSE(keyPair.isEmpty());
    HostRegionTool tool(
        {QStringLiteral("--settings"), QStringLiteral("--json"),
         QStringLiteral(R"({"SecureLogin":true})"), QStringLiteral("--sync"),
         QStringLiteral("--json"),
         QStringLiteral(R"({"challengeValue":"cv-residue","kwtId":"%1"})").arg(kwtid),
         QStringLiteral("--keypair"), QStringLiteral("--json-file"), keyPair});
    ASSERT_TRUE(tool.started());
    const QString script = orristest::processTempDir() + QStringLiteral("/residue.js");
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("const KWTID = '%1';\n").arg(kwtid).toUtf8() + kPage);
    }

    Renderer renderer(script);
    ASSERT_EQ(renderer.nextLine(), QStringLiteral("torn-down")) << renderer.state();
    const MemoryScan afterTeardown = scanned(renderer, all);
    expectNoneLeft(afterTeardown, secrets);
    // Every block that held the passphrase or the cipher key was wiped before it was freed: a scan
    // alone misses a block the allocator has handed out again since.
    EXPECT_EQ(freedHolding(renderer), qMakePair(0, 0));

    ASSERT_EQ(renderer.command("hold"), QStringLiteral("holding"));
    const MemoryScan holding = scanned(renderer, all);
    ASSERT_EQ(renderer.command("release"), QStringLiteral("released"));
    const MemoryScan released = scanned(renderer, all);
    // A reader holds its cipher key while it lives and wipes it when it goes.
    expectNoneLeft(released, secrets);
    EXPECT_EQ(freedHolding(renderer), qMakePair(0, 0));
    // The control: a block freed unwiped is seen, for each value.
    ASSERT_EQ(renderer.command("drop " + passphrase.toHex()), QStringLiteral("dropped"));
    ASSERT_EQ(renderer.command("drop " + cipherKey.toHex()), QStringLiteral("dropped"));
    const QPair<int, int> dropped = freedHolding(renderer);
    EXPECT_GE(dropped.first, 1);
    EXPECT_GE(dropped.second, 1);

    // The control: a copy of each secret planted in the renderer's heap is found.
    for (const auto& secret : secrets) {
        ASSERT_EQ(renderer.command("plant " + secret.second.toHex()), QStringLiteral("planted"));
    }
    const MemoryScan planted = scanned(renderer, all);
    for (const auto& secret : secrets) {
        EXPECT_GE(planted.counts.value(secret.first), 1) << secret.first.toStdString();
    }

    // The figures, for the record: what Qt keeps of the region names.
    std::cout << "memory of the renderer (" << afterTeardown.bytesRead / 1024 << " KiB in "
              << afterTeardown.mappingsRead << " mappings, " << afterTeardown.skipped.size()
              << " skipped): occurrences after teardown / while three readers live / after they"
                 " are gone\n";
    for (const auto& value : all) {
        std::cout << "  " << value.first.toStdString() << ": "
                  << afterTeardown.counts.value(value.first) << " / "
                  << holding.counts.value(value.first) << " / "
                  << released.counts.value(value.first) << "\n";
        ::testing::Test::RecordProperty(value.first.toStdString(),
                                        QStringLiteral("%1/%2/%3")
                                            .arg(afterTeardown.counts.value(value.first))
                                            .arg(holding.counts.value(value.first))
                                            .arg(released.counts.value(value.first))
                                            .toStdString());
    }
    for (const QString& line : afterTeardown.skipped) {
        std::cout << "  skipped: " << line.toStdString() << "\n";
    }
}
