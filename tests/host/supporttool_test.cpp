// orris-inspect as a process against the regions orris-region writes in another process and the
// settings store: the status word of each finding for every state the host tool's options can
// make, the exit status, and that no secret reaches its output in any encoding.
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>

#include "common/biobytes.h"
#include "common/sslptr.h"
#include "common/wipebytes.h"
#include "crypto/curve.h"
#include "host/deploymentfingerprint.h"
#include "host/deploymentregions.h"
#include "host/keypairgen.h"
#include "host/supportfindings.h"
#include "secrets/secretscan.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/regionformat.h"
#include "sharedstate/regionlock.h"
#include "sharedstate/storagecontainer.h"
#include "support/hostregiontool.h"
#include "support/ipckeys.h"
#include "support/plantedipc.h"
#include "support/refusedblob.h"
#include "support/testenv.h"

namespace {

using orristest::HostRegionTool;

// Plaintext the tool must not show: the challenge value (its length only) and the regions'
// other members.
const QString kChallenge = QStringLiteral("CV-secret-challenge-0123");
const QString kKwtId = QStringLiteral("kwt-support-1");
const QString kSettingsMarker = QStringLiteral("MARKER-settings-plaintext");
const QString kSyncMarker = QStringLiteral("MARKER-sync-plaintext");
const QString kOtherPassphrase = QStringLiteral("another-passphrase-not-the-deployment");
const QByteArray kOtherKey = "another-key-another-key-another-key-";

QStringList settings(const QString& json) {
    return {QStringLiteral("--settings"), QStringLiteral("--json"), json};
}

const QStringList kSettingsOn =
    settings(QStringLiteral(R"({"SecureLogin":true,"theme":"%1"})").arg(kSettingsMarker));
const QStringList kSync = {QStringLiteral("--sync"), QStringLiteral("--json"),
                           QStringLiteral(R"({"challengeValue":"%1","kwtId":"%2","note":"%3"})")
                               .arg(kChallenge, kKwtId, kSyncMarker)};
const QStringList kKeyPair = {QStringLiteral("--keypair"), QStringLiteral("--generate-keypair")};

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// One section of orris-inspect's --json report, from the report or its text; empty when there is no
// such section (or no JSON object).
QJsonObject reportSection(const QJsonObject& report, const char* name) {
    return report.value(QLatin1String(name)).toObject();
}
QJsonObject reportSection(const QString& json, const char* name) {
    return reportSection(QJsonDocument::fromJson(json.toUtf8()).object(), name);
}

ToolRun runInspect(const QStringList& args) {
    ToolRun run;
    run.exitCode = orristest::HostRegionTool::runProgramToExit(QStringLiteral("orris-inspect"),
                                                               args, &run.out, &run.err, 60000);
    return run;
}

// A key-pair region's plaintext in a file, for --json-file.
QString keyPairFile(const char* name, const QByteArray& publicPem, const QByteArray& privatePem) {
    const QString path = orristest::processTempDir() + QLatin1Char('/') + QLatin1String(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(orrishost::keyPairJson(publicPem, privatePem));
    return path;
}

// The host makes the region as large as the content needs (an RSA key does not fit 1024 bytes).
QStringList keyPairFromFile(const QString& path) {
    return {QStringLiteral("--keypair"), QStringLiteral("--size"), QStringLiteral("4096"),
            QStringLiteral("--json-file"), path};
}

// A private key as a traditional PEM, AES-256-CBC under the deployment's passphrase, as the
// region carries one; empty on failure.
QByteArray encryptedPem(EVP_PKEY* key) {
    orriscore::BioPtr bio(BIO_new(BIO_s_mem()));
    QByteArray passphrase = orriscore::keyPassphrase();
    const bool written =
        key && bio &&
        PEM_write_bio_PrivateKey_traditional(bio.get(), key, EVP_aes_256_cbc(),
                                             reinterpret_cast<unsigned char*>(passphrase.data()),
                                             passphrase.size(), nullptr, nullptr) == 1;
    orriscore::wipeBytes(passphrase);
    return written ? orriscore::memoryBioBytes(bio.get()) : QByteArray();
}

QByteArray encryptedPem(EC_KEY* key) {
    orriscore::EvpPkeyPtr pkey(EVP_PKEY_new());
    return pkey && EVP_PKEY_set1_EC_KEY(pkey.get(), key) == 1 ? encryptedPem(pkey.get())
                                                              : QByteArray();
}

orriscore::EcKeyPtr generatedKey(int curve) {
    orriscore::EcKeyPtr key(EC_KEY_new_by_curve_name(curve));
    return key && EC_KEY_generate_key(key.get()) == 1 ? std::move(key) : nullptr;
}

// Private keys the engine refuses, each for one reason.
QByteArray otherCurvePem() { return encryptedPem(generatedKey(NID_secp256k1).get()); }

// A private key on the signing curve whose PEM carries another key's public point.
QByteArray foreignPointPem() {
    orriscore::EcKeyPtr key = generatedKey(orriscore::kSigningCurve.nid);
    orriscore::EcKeyPtr other = generatedKey(orriscore::kSigningCurve.nid);
    if (!key || !other ||
        EC_KEY_set_public_key(key.get(), EC_KEY_get0_public_key(other.get())) != 1)
        return QByteArray();
    return encryptedPem(key.get());
}

QByteArray rsaPem() {
    orriscore::EvpPkeyPtr key(EVP_PKEY_new());
    std::unique_ptr<RSA, orriscore::SslDeleter<RSA_free>> rsa(RSA_new());
    std::unique_ptr<BIGNUM, orriscore::SslDeleter<BN_free>> e(BN_new());
    if (!key || !rsa || !e || BN_set_word(e.get(), RSA_F4) != 1 ||
        RSA_generate_key_ex(rsa.get(), 1024, e.get(), nullptr) != 1 ||
        EVP_PKEY_assign_RSA(key.get(), rsa.release()) != 1)
        return QByteArray();
    return encryptedPem(key.get());
}

QByteArray legacyCipherPem() {
    QFile file(QStringLiteral(ORRIS_TEST_DATA_DIR "/keys/p256-des-cbc.pem"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A private key PEM on the signing curve without encryption, which the library reads as it is.
QByteArray unencryptedPem() {
    orriscore::EcKeyPtr key = generatedKey(orriscore::kSigningCurve.nid);
    orriscore::BioPtr bio(BIO_new(BIO_s_mem()));
    return key && bio &&
                   PEM_write_bio_ECPrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                              nullptr) == 1
               ? orriscore::memoryBioBytes(bio.get())
               : QByteArray();
}

// Another PEM block, then an encrypted PKCS#8 key whose PBKDF2 asks for 2^31 - 1 iterations (its
// ciphertext is never reached, so it is filler). A reader that skips the library's bound works
// for many minutes.
QByteArray decoyThenEndlessPbkdf2Pem() {
    const orriscore::X509SigPtr sealed(X509_SIG_new());
    std::unique_ptr<X509_ALGOR, orriscore::SslDeleter<X509_ALGOR_free>> scheme(
        PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 0x7FFFFFFF, nullptr, 0, nullptr, NID_hmacWithSHA256));
    if (!sealed || !scheme) return QByteArray();
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* ciphertext = nullptr;
    X509_SIG_getm(sealed.get(), &algorithm, &ciphertext);
    const ASN1_OBJECT* oid = nullptr;
    int type = 0;
    const void* parameters = nullptr;
    X509_ALGOR_get0(&oid, &type, &parameters, scheme.get());
    ASN1_STRING* ownParameters = type == V_ASN1_SEQUENCE
                                     ? ASN1_STRING_dup(static_cast<const ASN1_STRING*>(parameters))
                                     : nullptr;
    const unsigned char filler[48] = {};
    if (!ownParameters ||
        X509_ALGOR_set0(algorithm, OBJ_dup(oid), V_ASN1_SEQUENCE, ownParameters) != 1 ||
        ASN1_OCTET_STRING_set(ciphertext, filler, sizeof filler) != 1) {
        ASN1_STRING_free(ownParameters);
        return QByteArray();
    }
    orriscore::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PKCS8(bio.get(), sealed.get()) != 1) return QByteArray();
    return "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" +
           orriscore::memoryBioBytes(bio.get());
}

// The RFC 7638 thumbprint (SHA-256) of a public key PEM, by python3-jwcrypto; empty on failure.
QString jwcryptoThumbprint(const QByteArray& publicPem) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys; from jwcrypto import jwk; "
                                 "print(jwk.JWK.from_pem(sys.stdin.buffer.read()).thumbprint())")});
    python.write(publicPem);
    python.closeWriteChannel();
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return QString();
    }
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

struct InspectCase {
    const char* name;
    QStringList host;  // orris-region's arguments; no host when empty
    QVariant store;    // the settings store's value; none when invalid
    // The passphrase the key-pair region's private key is under, for the secret scan.
    QString passphrase;
    std::vector<std::pair<const char*, const char*>> statuses;  // section, status word
    int exitCode;
    // A private key PEM the region holds where the library's container cannot read it.
    QByteArray hiddenKey = {};
};

class Inspect : public ::testing::Test {
protected:
    void SetUp() override { orristest::clearSettingsStore(); }
    void TearDown() override { orristest::clearSettingsStore(); }

    // Runs the tool on each case's state, plain and --json, and checks both reports.
    void check(const std::vector<InspectCase>& cases) {
        for (const InspectCase& c : cases) {
            SCOPED_TRACE(c.name);
            orristest::clearSettingsStore();
            orristest::setSettingsStoreValue(c.store);
            std::unique_ptr<HostRegionTool> host;
            if (!c.host.isEmpty()) {
                host = std::make_unique<HostRegionTool>(c.host);
                ASSERT_TRUE(host->started()) << host->stderrText().toStdString();
            }
            const ToolRun json = runInspect({QStringLiteral("--json")});
            const ToolRun plain = runInspect({});
            EXPECT_EQ(json.exitCode, c.exitCode) << json.err.toStdString();
            EXPECT_EQ(plain.exitCode, c.exitCode) << plain.err.toStdString();
            EXPECT_TRUE(json.err.isEmpty() && plain.err.isEmpty()) << json.err.toStdString();

            const QJsonObject report = QJsonDocument::fromJson(json.out.toUtf8()).object();
            EXPECT_EQ(report.value(QStringLiteral("wouldSign")).toBool(), c.exitCode == 0);
            for (const auto& expected : c.statuses) {
                const QJsonObject section = reportSection(report, expected.first);
                EXPECT_EQ(section.value(QStringLiteral("status")).toString(),
                          QLatin1String(expected.second))
                    << expected.first << ": " << json.out.toStdString();
                // The plain report gives the same word on the finding's line.
                const QString text = section.value(QStringLiteral("text")).toString();
                bool found = false;
                for (const QString& line : plain.out.split(QLatin1Char('\n'))) {
                    found = found ||
                            (!text.isEmpty() && line.endsWith(text) &&
                             line.split(QLatin1Char(' ')).contains(QLatin1String(expected.second)));
                }
                EXPECT_TRUE(found) << expected.first << ": " << plain.out.toStdString();
            }

            orristest::SecretSet secrets;
            secrets.addDeploymentValues();
            secrets.addEncoded(QStringLiteral("challenge value"), kChallenge.toUtf8());
            secrets.addEncoded(QStringLiteral("settings plaintext"), kSettingsMarker.toUtf8());
            secrets.addEncoded(QStringLiteral("sync plaintext"), kSyncMarker.toUtf8());
            secrets.addEncoded(QStringLiteral("other passphrase"), kOtherPassphrase.toUtf8());
            secrets.addEncoded(QStringLiteral("other cipher key"), kOtherKey);
            // The private key the key-pair region holds, as the library's container reads it.
            KJSStorageContainer container;
            QByteArray publicPem;
            QByteArray privatePem;
            if (container.exportKeyPair(publicPem, privatePem) && !privatePem.isEmpty()) {
                const QByteArray passphrase =
                    c.passphrase.isEmpty() ? orriscore::keyPassphrase() : c.passphrase.toUtf8();
                secrets.addPrivateKey(QStringLiteral("region key"), privatePem, passphrase);
            }
            if (!c.hiddenKey.isEmpty()) {
                secrets.addPrivateKey(QStringLiteral("hidden key"), c.hiddenKey,
                                      orriscore::keyPassphrase());
            }
            EXPECT_EQ(secrets.findIn({json.out, plain.out, json.err, plain.err}), QStringList());
        }
    }
};

}  // namespace

TEST_F(Inspect, SwitchFindingsFollowTheRegionThenTheStore) {
    const QByteArray settingsKey = orriscore::settingsRegionValue();
    const QStringList signs = kSync + kKeyPair;
    check({
        {"every region written, as the demo's default",
         kSettingsOn + signs,
         {},
         {},
         {{"settingsRegion", "on"}, {"settingsStore", "not-consulted"}, {"gate", "on"}},
         0},
        {"the region says off and wins over the store",
         settings(QStringLiteral(R"({"SecureLogin":false})")) + signs,
         QVariant(true),
         {},
         {{"settingsRegion", "off"}, {"settingsStore", "not-consulted"}, {"gate", "off"}},
         1},
        {"no settings region, the store says true",
         signs,
         QVariant(true),
         {},
         {{"settingsRegion", "absent"}, {"settingsStore", "on"}, {"gate", "on"}},
         0},
        {"no settings region, the store says false",
         signs,
         QVariant(false),
         {},
         {{"settingsRegion", "absent"}, {"settingsStore", "off"}, {"gate", "off"}},
         1},
        {"no settings region, no store value",
         signs,
         {},
         {},
         {{"settingsRegion", "absent"}, {"settingsStore", "unset"}, {"gate", "off"}},
         1},
        {"the region without SecureLogin (letter case counts), the store says true",
         settings(QStringLiteral(R"({"securelogin":true})")) + signs,
         QVariant(true),
         {},
         {{"settingsRegion", "no-entry"}, {"settingsStore", "on"}, {"gate", "on"}},
         0},
        {"a zero-filled region",
         QStringList{QStringLiteral("--settings"), QStringLiteral("--empty")} + signs,
         {},
         {},
         {{"settingsRegion", "empty"}, {"settingsStore", "unset"}, {"gate", "off"}},
         1},
        {"L past the region's end",
         kSettingsOn + QStringList{QStringLiteral("--length"), QStringLiteral("100000")} + signs,
         QVariant(true),
         {},
         {{"settingsRegion", "length-out-of-bounds"}, {"gate", "on"}},
         0},
        {"encrypted under another key",
         QStringList{QStringLiteral("--settings"), QStringLiteral("--blob-hex"),
                     orristest::blobRefusedBy(settingsKey, kOtherKey)} +
             signs,
         {},
         {},
         {{"settingsRegion", "does-not-decrypt"}, {"gate", "off"}},
         1},
        {"plaintext that is not JSON",
         settings(QStringLiteral("SecureLogin=true")) + signs,
         {},
         {},
         {{"settingsRegion", "not-json"}, {"gate", "off"}},
         1},
        {"a JSON array",
         settings(QStringLiteral("[true]")) + signs,
         {},
         {},
         {{"settingsRegion", "not-an-object"}, {"gate", "off"}},
         1},
        {"a JSON string",
         settings(QStringLiteral(R"("SecureLogin")")) + signs,
         {},
         {},
         {{"settingsRegion", "not-an-object"}, {"gate", "off"}},
         1},
    });
}

TEST_F(Inspect, AStoreQtMustNotReadIsRefusedNotWaitedForOrCrashedOn) {
    using Store = orristest::UnreadableSettingsStore;
    for (const auto& [kind, depth] :
         {std::make_pair(Store::Fifo, 0), std::make_pair(Store::Nested, 100000)}) {
        SCOPED_TRACE(depth);
#ifdef _WIN32
        // The registry has no FIFO.
        if (kind == Store::Fifo) continue;
#endif
        Store store(kind, depth);
        ASSERT_TRUE(store.made);
        const ToolRun run = runInspect({QStringLiteral("--json")});
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        const QJsonObject report = QJsonDocument::fromJson(run.out.toUtf8()).object();
        const QJsonObject section = reportSection(report, "settingsStore");
        EXPECT_EQ(section.value(QStringLiteral("status")).toString(), QStringLiteral("refused"))
            << run.out.toStdString();
        EXPECT_EQ(reportSection(report, "gate").value(QStringLiteral("status")),
                  QStringLiteral("off"));
    }
}

TEST_F(Inspect, SyncFindingsGiveTheKwtIdAndTheChallengeLengthOnly) {
    check({
        {"the host's kwtId", kSettingsOn + kSync + kKeyPair, {}, {}, {{"syncRegion", "ok"}}, 0},
        {"no account sync region", kSettingsOn + kKeyPair, {}, {}, {{"syncRegion", "absent"}}, 1},
        {"a sync region without a kwtId",
         kSettingsOn + kKeyPair +
             QStringList{QStringLiteral("--sync"), QStringLiteral("--json"),
                         QStringLiteral(R"({"challengeValue":"%1"})").arg(kChallenge)},
         {},
         {},
         {{"syncRegion", "no-kwtid"}},
         1},
        {"a sync region with a negative L",
         kSettingsOn + kSync + QStringList{QStringLiteral("--length"), QStringLiteral("-1")} +
             kKeyPair,
         {},
         {},
         {{"syncRegion", "empty"}},
         1},
    });
    HostRegionTool host(kSettingsOn + kSync + kKeyPair);
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    const QJsonObject sync =
        reportSection(runInspect({QStringLiteral("--json")}).out, "syncRegion");
    EXPECT_EQ(sync.value(QStringLiteral("kwtId")).toString(), kKwtId);
    EXPECT_EQ(sync.value(QStringLiteral("challengeValueLength")).toInt(), kChallenge.size());
}

#ifdef __linux__
TEST_F(Inspect, ARegionOthersMayOpenIsAnotherUsersRegionThatIsNotRead) {
    // The host's account sync region opened to every user, as one another user planted would be:
    // the library reads no data from it, and the tool says why in the words of docs/support.md.
    HostRegionTool host(kSettingsOn + kSync + kKeyPair);
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    const int segment = orristest::segmentOf(QString::fromUtf8(orriscore::syncRegionValue()));
    ASSERT_TRUE(orristest::setSegmentOwner(segment, geteuid(), 0666));
    const ToolRun json = runInspect({QStringLiteral("--json")});
    const ToolRun plain = runInspect({});
    ASSERT_TRUE(orristest::setSegmentOwner(segment, geteuid(), 0600));
    EXPECT_EQ(json.exitCode, 1);
    const QJsonObject sync = reportSection(json.out, "syncRegion");
    EXPECT_EQ(sync.value(QStringLiteral("status")).toString(), QStringLiteral("cannot-attach"));
    EXPECT_TRUE(sync.value(QStringLiteral("text"))
                    .toString()
                    .startsWith(QStringLiteral("another user's region")));
    EXPECT_FALSE(json.out.contains(kKwtId)) << "the refused region was read";
    bool found = false;
    for (const QString& line : plain.out.split(QLatin1Char('\n'))) {
        found = found || (line.contains(QStringLiteral(" cannot-attach ")) &&
                          line.contains(QStringLiteral("another user's region")));
    }
    EXPECT_TRUE(found) << plain.out.toStdString();
}
#endif

TEST_F(Inspect, KeyPairFindingsNameWhyTheEngineRefusesAPair) {
    QByteArray passphrase = orriscore::keyPassphrase();
    QByteArray publicPem, privatePem, otherPublicPem, otherPrivatePem;
    ASSERT_TRUE(orrishost::generateKeyPair(passphrase, publicPem, privatePem));
    ASSERT_TRUE(orrishost::generateKeyPair(passphrase, otherPublicPem, otherPrivatePem));
    const QByteArray otherCurve = otherCurvePem(), foreignPoint = foreignPointPem(), rsa = rsaPem(),
                     legacy = legacyCipherPem();
    for (const QByteArray& pem : {otherCurve, foreignPoint, rsa, legacy})
        ASSERT_FALSE(pem.isEmpty());
    const QStringList signs = kSettingsOn + kSync;
    const QString stalePublic = keyPairFile("stale.json", otherPublicPem, privatePem);
    check({
        {"a fresh key pair, as the demo's default",
         signs + kKeyPair,
         {},
         {},
         {{"keyPairRegion", "ok"}, {"privateKey", "usable"}},
         0},
        {"no key-pair region",
         signs,
         {},
         {},
         {{"keyPairRegion", "absent"}, {"privateKey", "not-reachable"}},
         1},
        {"under another passphrase",
         signs + kKeyPair + QStringList{QStringLiteral("--passphrase"), kOtherPassphrase},
         {},
         kOtherPassphrase,
         {{"keyPairRegion", "ok"}, {"privateKey", "does-not-decrypt"}},
         1},
        {"a damaged private key",
         signs + kKeyPair + QStringList{QStringLiteral("--damage-private")},
         {},
         {},
         {{"keyPairRegion", "ok"}, {"privateKey", "unreadable"}},
         1},
        {"no private key entry",
         signs + QStringList{QStringLiteral("--keypair"), QStringLiteral("--json"),
                             QStringLiteral(R"({"pub":"x"})")},
         {},
         {},
         {{"keyPairRegion", "ok"}, {"privateKey", "no-private-key"}},
         1},
        {"the region encrypted under another key",
         signs + keyPairFromFile(keyPairFile("pair.json", publicPem, privatePem)) +
             QStringList{QStringLiteral("--other-key"), QString::fromLatin1(kOtherKey)},
         {},
         {},
         {{"privateKey", "not-reachable"}},
         1,
         privatePem},
        {"a key on secp256k1",
         signs + keyPairFromFile(keyPairFile("curve.json", publicPem, otherCurve)),
         {},
         {},
         {{"keyPairRegion", "ok"}, {"privateKey", "other-curve"}},
         1},
        {"a key whose PEM carries another key's public point",
         signs + keyPairFromFile(keyPairFile("point.json", publicPem, foreignPoint)),
         {},
         {},
         {{"privateKey", "point-mismatch"}},
         1},
        {"an RSA key",
         signs + keyPairFromFile(keyPairFile("rsa.json", publicPem, rsa)),
         {},
         {},
         {{"privateKey", "not-ec"}},
         1},
        {"a key under single DES",
         signs + keyPairFromFile(keyPairFile("des.json", publicPem, legacy)),
         {},
         {},
         {{"privateKey", "refused-cipher"}},
         1},
    });
    // A stale public key beside the private key: the engine uses the key's own.
    HostRegionTool host(signs + keyPairFromFile(stalePublic));
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    const ToolRun run = runInspect({QStringLiteral("--json")});
    EXPECT_EQ(run.exitCode, 0);
    const QJsonObject key = reportSection(run.out, "privateKey");
    EXPECT_EQ(key.value(QStringLiteral("status")).toString(), QStringLiteral("usable"));
    EXPECT_EQ(key.value(QStringLiteral("publicKey")).toString(), QStringLiteral("replaced"));
    EXPECT_EQ(key.value(QStringLiteral("curve")).toString(),
              QLatin1String(orriscore::kSigningCurve.jwkCurve));
#ifndef _WIN32
    // The thumbprint is the signing key's, not the stale one's the region names.
    EXPECT_EQ(key.value(QStringLiteral("jwkThumbprint")).toString(), jwcryptoThumbprint(publicPem));
#endif
    orriscore::wipeBytes(passphrase);
}

TEST_F(Inspect, ThumbprintIsTheOneJwcryptoComputes) {
#ifdef _WIN32
    GTEST_SKIP() << "python3-jwcrypto is Debian's, which the Linux stages run";
#endif
    const QString publicOut = orristest::processTempDir() + QStringLiteral("/public.pem");
    HostRegionTool host(kSettingsOn + kSync + kKeyPair +
                        QStringList{QStringLiteral("--public-out"), publicOut});
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    QFile file(publicOut);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString thumbprint =
        reportSection(runInspect({QStringLiteral("--json")}).out, "privateKey")
            .value(QStringLiteral("jwkThumbprint"))
            .toString();
    EXPECT_EQ(thumbprint.size(), 43);
    EXPECT_EQ(thumbprint, jwcryptoThumbprint(file.readAll()));
}

TEST_F(Inspect, CommandLineFollowsTheHostProgramsConvention) {
    struct Case {
        const char* name;
        QStringList args;
        const char* reason;
    };
    const Case cases[] = {
        {"unknown option", {QStringLiteral("--frobnicate")}, "unknown option --frobnicate"},
        {"a value for --json", {QStringLiteral("--json=yes")}, "--json takes no value"},
        {"a stray word is not echoed",
         {QStringLiteral("secret-word")},
         "unexpected argument at position 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runInspect(c.args);
        EXPECT_EQ(run.exitCode, 2);
        // stderr ends its lines in "\r\n" on Windows.
        EXPECT_EQ(QString(run.err).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                  QStringLiteral("orris-inspect: error: %1\nTry 'orris-inspect --help' for more "
                                 "information.\n")
                      .arg(QLatin1String(c.reason)));
        EXPECT_TRUE(run.out.isEmpty());
    }
    const ToolRun help = runInspect({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: orris-inspect")))
        << help.out.toStdString();
}

TEST_F(Inspect, KeyAskingForEndlessKeyDerivationIsJudgedByTheLibrarysBoundedReader) {
    // The library refuses it at once; the tool names why as quickly (runInspect gives up after
    // 60 s). Not through check(): its secret scan would try to open the key.
    const QByteArray endless = decoyThenEndlessPbkdf2Pem();
    ASSERT_FALSE(endless.isEmpty());
    HostRegionTool host(kSettingsOn + kSync +
                        keyPairFromFile(keyPairFile("endless.json", QByteArray(), endless)));
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    const ToolRun run = runInspect({QStringLiteral("--json")});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_EQ(reportSection(run.out, "privateKey").value(QStringLiteral("status")).toString(),
              QStringLiteral("refused-cipher"))
        << run.out.toStdString();
}

TEST_F(Inspect, UsableKeySaysWhetherItWasEncrypted) {
    QByteArray publicPem, privatePem;
    ASSERT_TRUE(orrishost::generateDeploymentKeyPair(publicPem, privatePem));
    const QByteArray plainPem = unencryptedPem();
    ASSERT_FALSE(plainPem.isEmpty());
    struct Case {
        const char* name;
        QByteArray privatePem;
        bool encrypted;
    } const cases[] = {
        {"under the deployment's passphrase", privatePem, true},
        {"not encrypted", plainPem, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The library derives the public key; a stale one is harmless here.
        HostRegionTool host(kSettingsOn + kSync +
                            keyPairFromFile(keyPairFile("form.json", publicPem, c.privatePem)));
        ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
        const ToolRun run = runInspect({QStringLiteral("--json")});
        const QJsonObject key = reportSection(run.out, "privateKey");
        EXPECT_EQ(key.value(QStringLiteral("status")).toString(), QStringLiteral("usable"));
        const QString text = key.value(QStringLiteral("text")).toString();
        EXPECT_EQ(text.contains(QStringLiteral("decrypts under this build's key passphrase")),
                  c.encrypted)
            << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("not encrypted")), !c.encrypted)
            << text.toStdString();
    }
}

TEST_F(Inspect, SyncLineEscapesTerminalControlsAndCountsInWords) {
    // A kwtId with C0, C1 and bidirectional controls: the plain line shows each as an escape, the
    // JSON member keeps the kwtId as it is.
    const QString kwtId = QStringLiteral("kwt-") + QChar(0x1B) + QChar(0x9B) + QChar(0x9D) +
                          QChar(0x202E) + QChar(0x2066) + QChar(0x200F) + QStringLiteral("-end");
    const QString json = QStringLiteral(
        R"({"challengeValue":"x","kwtId":"kwt-\u001b\u009b\u009d\u202e\u2066\u200f-end"})");
    HostRegionTool host(kSettingsOn + kKeyPair +
                        QStringList{QStringLiteral("--sync"), QStringLiteral("--json"), json});
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    const ToolRun plain = runInspect({});
    const QString line =
        plain.out.split(QLatin1Char('\n')).filter(QStringLiteral("account sync")).value(0);
    for (const QChar control : kwtId.mid(4, 6)) {
        EXPECT_FALSE(plain.out.contains(control)) << "U+" << std::hex << control.unicode();
    }
    EXPECT_TRUE(line.contains(QStringLiteral(R"("kwt-\u001b\u009b\u009d\u202e\u2066\u200f-end")")))
        << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("the challenge value has 1 character")))
        << line.toStdString();
    const QJsonObject sync =
        reportSection(runInspect({QStringLiteral("--json")}).out, "syncRegion");
    EXPECT_EQ(sync.value(QStringLiteral("kwtId")).toString(), kwtId);
}

TEST_F(Inspect, AReadThatWaitedForAHeldLockSaysSo) {
    HostRegionTool host(kSettingsOn + kSync + kKeyPair);
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    ASSERT_TRUE(host.command(QStringLiteral("lock sync"))) << host.lastReply().toStdString();
#ifdef __linux__
    // Once the tool's read waits on the lock, the host keeps it a while longer and then gives it
    // back: the read takes it then, long before the library's bound.
    constexpr int kHeldMs = 1200;
    auto run =
        std::async(std::launch::async, [] { return runInspect({QStringLiteral("--json")}); });
    const int semaphore = orristest::semaphoreOf(QString::fromUtf8(orriscore::syncRegionValue()));
    ASSERT_NE(semaphore, -1);
    // The deadline only keeps a broken run from hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (semctl(semaphore, 0, GETNCNT) < 1 &&
           run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kHeldMs));
    ASSERT_TRUE(host.command(QStringLiteral("unlock sync"))) << host.lastReply().toStdString();
    const QJsonObject report = QJsonDocument::fromJson(run.get().out.toUtf8()).object();
    const QJsonObject sync = reportSection(report, "syncRegion");
    EXPECT_GE(sync.value(QStringLiteral("lockWaitMs")).toInt(), kHeldMs);
    EXPECT_LT(sync.value(QStringLiteral("lockWaitMs")).toInt(), orriscore::kRegionLockWaitMs);
    EXPECT_TRUE(sync.value(QStringLiteral("text"))
                    .toString()
                    .contains(QStringLiteral("s for the region's lock, which the host held)")))
        << sync.value(QStringLiteral("text")).toString().toStdString();
#else
    // A named semaphore tells nobody how many wait on it: the lock stays taken, and the library
    // waits its 5 s bound, then reads without it.
    const QJsonObject report =
        QJsonDocument::fromJson(runInspect({QStringLiteral("--json")}).out.toUtf8()).object();
    ASSERT_TRUE(host.command(QStringLiteral("unlock sync"))) << host.lastReply().toStdString();
    const QJsonObject sync = reportSection(report, "syncRegion");
    EXPECT_GE(sync.value(QStringLiteral("lockWaitMs")).toInt(), 4500);
    EXPECT_TRUE(sync.value(QStringLiteral("text"))
                    .toString()
                    .contains(QStringLiteral("the read waited 5.")))
        << sync.value(QStringLiteral("text")).toString().toStdString();
#endif
    EXPECT_EQ(sync.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
    // A region whose lock was free took no wait worth telling.
    EXPECT_FALSE(reportSection(report, "settingsRegion").contains(QStringLiteral("lockWaitMs")));
}

TEST_F(Inspect, AbsentRegionsBesideAnotherBuildsRegionsPointAtADeploymentMismatch) {
    // A host of another build: its regions under names this build does not know.
    const QString otherName = orristest::freshRegionName(QStringLiteral("otherbuild"));
    const QByteArray otherKey = "other-build-cipher-key-0123456789abcdef";
    {
        HostRegionTool other({QStringLiteral("--region"), otherName, QStringLiteral("--key"),
                              QString::fromLatin1(otherKey), QStringLiteral("--json"),
                              QStringLiteral(R"({"SecureLogin":true})")});
        ASSERT_TRUE(other.started()) << other.stderrText().toStdString();
        const ToolRun json = runInspect({QStringLiteral("--json")});
        const ToolRun plain = runInspect({});
        EXPECT_EQ(json.exitCode, 1);
        const QJsonObject report = QJsonDocument::fromJson(json.out.toUtf8()).object();
        for (const char* section : {"settingsRegion", "syncRegion", "keyPairRegion"}) {
            EXPECT_EQ(reportSection(report, section).value(QStringLiteral("status")).toString(),
                      QStringLiteral("other-deployment"))
                << section << ": " << json.out.toStdString();
        }
        EXPECT_EQ(plain.out.count(QStringLiteral(" other-deployment ")), 3)
            << plain.out.toStdString();
        // The other build's region is not named, nor its key or the digest Qt names it by.
        orristest::SecretSet secrets;
        secrets.addDeploymentValues();
        secrets.addEncoded(QStringLiteral("other region name"), otherName.toUtf8());
        secrets.addEncoded(QStringLiteral("other region key"), otherKey);
        EXPECT_EQ(secrets.findIn({json.out, plain.out}), QStringList());
        EXPECT_FALSE(json.out.contains(QStringLiteral("otherbuild")) ||
                     plain.out.contains(QStringLiteral("otherbuild")));
    }
    // Once that host has ended, what it leaves (on Linux its key files) is no sign of one running.
    const QJsonObject after =
        QJsonDocument::fromJson(runInspect({QStringLiteral("--json")}).out.toUtf8()).object();
    EXPECT_EQ(reportSection(after, "syncRegion").value(QStringLiteral("status")),
              QStringLiteral("absent"));
}

TEST(DeploymentFingerprint, TellsValueSetsApartInAFixedForm) {
    const QList<QByteArray> base = {QByteArray(36, 'A'), QByteArray(36, 'B'), QByteArray(36, 'C'),
                                    QByteArray(36, 'D'), QByteArray(36, 'E')};
    // Hosts and libraries of different releases compare it: its form never changes. (SHA-256 of
    // the tag with its NUL and each value behind its 32-bit big-endian length, by Python's
    // hashlib.)
    EXPECT_EQ(orrishost::deploymentFingerprint(base), QByteArray("d255628db952"));
    for (int i = 0; i < base.size(); ++i) {
        QList<QByteArray> changed = base;
        changed[i][35] = 'z';
        EXPECT_NE(orrishost::deploymentFingerprint(changed), orrishost::deploymentFingerprint(base))
            << "value " << i;
    }
    // Bytes moved from one value to the next give another set, and another fingerprint.
    QList<QByteArray> shifted = base;
    shifted[0].chop(1);
    shifted[1].prepend('A');
    EXPECT_NE(orrishost::deploymentFingerprint(shifted), orrishost::deploymentFingerprint(base));
    EXPECT_EQ(orrishost::deploymentFingerprint(base.mid(0, 4)), QByteArray());
    EXPECT_EQ(orrishost::deploymentFingerprint(base + QList<QByteArray>{QByteArray(36, 'F')}),
              QByteArray());
}

TEST(DeploymentFingerprint, EveryToolsVersionGivesThisBuildsOne) {
    const QByteArray fingerprint = orrishost::deploymentFingerprint();
    ASSERT_EQ(fingerprint.size(), 12);
    orristest::SecretSet secrets;
    secrets.addDeploymentValues();
    QList<const char*> programs{"orris-region", "orris-inspect"};
#if defined(ORRIS_TEST_PAGE_HOST)
    programs << "orris-host";
#endif
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        QString out;
        QString err;
        EXPECT_EQ(HostRegionTool::runProgramToExit(
                      QLatin1String(program), {QStringLiteral("--version")}, &out, &err, 60000),
                  0)
            << err.toStdString();
        // Lines end in "\r\n" on Windows, as for --help.
        EXPECT_EQ(out.replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                  QStringLiteral("%1 %2\ndeployment fingerprint %3\n")
                      .arg(QLatin1String(program), QStringLiteral(ORRIS_TEST_VERSION),
                           QString::fromLatin1(fingerprint)));
        EXPECT_EQ(secrets.findIn({out, err}), QStringList());
    }
    // orris-inspect's reports carry it too.
    const QJsonObject report =
        QJsonDocument::fromJson(runInspect({QStringLiteral("--json")}).out.toUtf8()).object();
    EXPECT_EQ(report.value(QStringLiteral("deploymentFingerprint")).toString(),
              QString::fromLatin1(fingerprint));
    EXPECT_TRUE(runInspect({}).out.startsWith(QStringLiteral("deployment fingerprint ") +
                                              QString::fromLatin1(fingerprint)));
}

TEST(DeploymentFingerprint, ReportsSayWhenItCouldNotBeComputed) {
    // An empty fingerprint is what a failed OpenSSL call leaves (the fault tests fail each one).
    struct Case {
        const char* name;
        QString fingerprint;
        const char* firstLine;
        QJsonValue json;
    };
    const Case cases[] = {
        {"computed", QStringLiteral("d255628db952"),
         "deployment fingerprint d255628db952 (this build's; the host's and orris-region's "
         "--version print theirs)",
         QJsonValue(QStringLiteral("d255628db952"))},
        {"not computed", QString(),
         "deployment fingerprint unavailable: it could not be computed (an OpenSSL call failed)",
         QJsonValue(QJsonValue::Null)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orrishost::Inspection inspection;
        inspection.deploymentFingerprint = c.fingerprint;
        const QByteArray plain = orrishost::plainReport(inspection);
        EXPECT_EQ(plain.left(plain.indexOf('\n')).toStdString(), c.firstLine);
        const QJsonObject report =
            QJsonDocument::fromJson(orrishost::jsonReport(inspection)).object();
        ASSERT_TRUE(report.contains(QStringLiteral("deploymentFingerprint")));
        EXPECT_EQ(report.value(QStringLiteral("deploymentFingerprint")), c.json)
            << QJsonDocument(report).toJson().toStdString();
    }
}
