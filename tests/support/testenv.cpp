#include "support/testenv.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "sharedstate/deploymentvalues.h"
#include "support/ipckeys.h"

namespace orristest {
namespace {

QString& tempDirPath() {
    static QString path;
    return path;
}

}  // namespace

void setUpProcessEnvironment() {
    const QByteArray base = qgetenv("ORRIS_TEST_TMP_BASE");
    QString templ = (base.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(base)) +
                    QStringLiteral("/orristest-XXXXXX");
    QByteArray t = templ.toLocal8Bit();
    char* made = mkdtemp(t.data());
    if (!made) {
        std::abort();
    }
    tempDirPath() = QString::fromLocal8Bit(made);
    QDir(tempDirPath()).mkpath(QStringLiteral("config"));
    setenv("TMPDIR", made, 1);
    const std::string config = std::string(made) + "/config";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The deployment's regions, which the library, orris-region and orris-host open by name.
    const QStringList regions = {QString::fromLatin1(orriscore::settingsRegionValue()),
                                 QString::fromLatin1(orriscore::syncRegionValue()),
                                 QString::fromLatin1(orriscore::keyPairRegionName())};
    QString error;
    if (!reserveRegionKeys(regions, QCoreApplication::applicationPid(), &error)) {
        std::fprintf(stderr, "cannot reserve the regions' System V keys: %s\n", qPrintable(error));
        std::abort();
    }
}

void removeProcessEnvironment() {
    releaseRegionKeys();
    if (!tempDirPath().isEmpty()) {
        QDir(tempDirPath()).removeRecursively();
    }
}

QString processTempDir() { return tempDirPath(); }

QString builtProgram(const QString& name) {
    const QString inBin = QStringLiteral(ORRIS_BINARY_DIR "/bin/") + name;
    if (QFileInfo(inBin).isExecutable()) {
        return inBin;
    }
    return QStringLiteral(ORRIS_BINARY_DIR "/") + name;
}

}  // namespace orristest
