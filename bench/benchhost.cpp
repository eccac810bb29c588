/*
 * Stands in for the host process: it fills the two shared-memory regions the library reads and
 * keeps the matching private key for direct OpenSSL signing. create() works in a fixed order:
 * folder, environment, key reservation, sync region, key-pair region, then the key read back from
 * its own PEM. A failure at any step returns null, and the destructor of the half-built host
 * undoes what was already done.
 */
#include "benchhost.h"

#include <cstdlib>
#include <string>

#include <openssl/pem.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include "common/wipebytes.h"
#include "crypto/keyfile.h"
#include "host/deploymentregions.h"
#include "host/keypairgen.h"
#include "sharedstate/deploymentvalues.h"

namespace orrisbench {
namespace {

QString ipcKeysTool() { return QString::fromLocal8Bit(qgetenv("ORRIS_TEST_IPCKEYS")); }

bool reserveKeys(bool* reserved, QString* error) {
    const QString tool = ipcKeysTool();
    // Without the helper this still succeeds but leaves reserved false, so the destructor makes no
    // release call.
    if (tool.isEmpty()) return true;
    // Blocks until the helper ends; a helper that cannot start or crashes gives a negative value,
    // so it fails here too.
    if (QProcess::execute(tool, {QStringLiteral("reserve"),
                                 QString::number(QCoreApplication::applicationPid())}) != 0) {
        *error = QStringLiteral("cannot reserve the regions' System V keys");
        return false;
    }
    *reserved = true;
    return true;
}

}  // namespace

std::unique_ptr<BenchHost> BenchHost::create(QString* error) {
    std::unique_ptr<BenchHost> host(new BenchHost);
    // The owner's alone (QTemporaryDir makes it so); removed by the destructor.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/orrisbench-XXXXXX"));
    if (!folder.isValid()) {
        *error = QStringLiteral("cannot make a temporary folder");
        return nullptr;
    }
    // The local QTemporaryDir would otherwise delete the folder when create() returns; from the
    // next line on, m_folder carries that duty.
    folder.setAutoRemove(false);
    host->m_folder = folder.path();
    // The library and this host must agree on the folder; the benchmark runs nothing else.
    qputenv("TMPDIR", QFile::encodeName(host->m_folder));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(host->m_folder + QStringLiteral("/config")));
    // Run from the test suite: its helper reserves the regions' System V keys in this folder first,
    // so that no other program's key file can meet them (tests/support/ipckeys.h).
    if (!reserveKeys(&host->m_keysReserved, error)) return nullptr;

    host->m_kwtId = QStringLiteral("kwt-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    host->m_challenge = QStringLiteral("CV-bench-") + QUuid::createUuid().toString(QUuid::Id128);
    host->m_sync =
        orrishost::createDeploymentRegion(orrishost::DeploymentRegion::AccountSync, error);
    if (!host->m_sync) return nullptr;
    // The two-argument arg() substitutes in one pass, and both values hold only letters, digits
    // and hyphens, so the JSON needs no escaping.
    const QByteArray record = QStringLiteral(R"({"challengeValue":"%1","kwtId":"%2"})")
                                  .arg(host->m_challenge, host->m_kwtId)
                                  .toUtf8();
    if (!host->m_sync->writePlaintext(record)) {
        *error = host->m_sync->errorString();
        return nullptr;
    }

    QByteArray passphrase = orriscore::keyPassphrase();
    QByteArray publicPem;
    QByteArray privatePem;
    if (!orrishost::generateKeyPair(passphrase, publicPem, privatePem)) {
        *error = QStringLiteral("cannot generate the key pair");
        return nullptr;
    }
    host->m_keyPair =
        orrishost::createDeploymentRegion(orrishost::DeploymentRegion::KeyPair, error);
    if (!host->m_keyPair) return nullptr;
    if (!host->m_keyPair->writePlaintext(orrishost::keyPairJson(publicPem, privatePem))) {
        *error = host->m_keyPair->errorString();
        return nullptr;
    }
    // The BIO reads privatePem in place without copying, so the array must stay alive and
    // unchanged until the key is parsed.
    orriscore::BioPtr bio(BIO_new_mem_buf(privatePem.constData(), privatePem.size()));
    host->m_key.reset(bio ? PEM_read_bio_ECPrivateKey(bio.get(), nullptr,
                                                      orriscore::passphraseCallback, &passphrase)
                          : nullptr);
    orriscore::wipeBytes(passphrase);
    if (!host->m_key) {
        *error = QStringLiteral("cannot read back the private key");
        return nullptr;
    }
    return host;
}

BenchHost::~BenchHost() {
    // Both regions go before their keys are released and the folder with their key files is
    // deleted.
    m_sync.reset();
    m_keyPair.reset();
    if (m_keysReserved) {
        QProcess::execute(ipcKeysTool(), {QStringLiteral("release"),
                                          QString::number(QCoreApplication::applicationPid())});
    }
    // An empty path means no folder was made; QDir would take it as the current directory and
    // delete that.
    if (!m_folder.isEmpty()) QDir(m_folder).removeRecursively();
}

}  // namespace orrisbench
