#include "support/testenv.h"

#include <cstdlib>
#include <string>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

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
}

void removeProcessEnvironment() {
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
