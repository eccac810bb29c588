#include "support/testenv.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include "host/settingsstore.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/regionformat.h"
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
    QTemporaryDir made((base.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(base)) +
                       QStringLiteral("/orristest-XXXXXX"));
    if (!made.isValid()) {
        std::abort();
    }
    made.setAutoRemove(false);
    tempDirPath() = made.path();
    QDir(tempDirPath()).mkpath(QStringLiteral("config"));
    const QByteArray dir = QDir::toNativeSeparators(tempDirPath()).toLocal8Bit();
    qputenv("TMPDIR", dir);
#ifdef _WIN32
    // What QDir::tempPath() (GetTempPath) reads on Windows.
    qputenv("TMP", dir);
    qputenv("TEMP", dir);
#endif
    qputenv("XDG_CONFIG_HOME",
            QDir::toNativeSeparators(tempDirPath() + QStringLiteral("/config")).toLocal8Bit());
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
#ifdef _WIN32
    const QString file = name + QStringLiteral(".exe");
#else
    const QString& file = name;
#endif
    const QString inBin = QStringLiteral(ORRIS_BINARY_DIR "/bin/") + file;
    if (QFileInfo(inBin).isExecutable()) {
        return inBin;
    }
    return QStringLiteral(ORRIS_BINARY_DIR "/") + file;
}

void clearSettingsStore() {
#ifdef _WIN32
    // The application's key with everything below it (QSettings::clear() on the store itself
    // leaves the key and complains about deleting it).
    QSettings software(QStringLiteral("HKEY_CURRENT_USER\\Software"), QSettings::NativeFormat);
    software.remove(QString::fromLatin1(orrisformat::kSettingsOrganization) + QLatin1Char('/') +
                    QString::fromLatin1(orrisformat::kSettingsApplication));
    software.sync();
#else
    QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                    QString::fromLatin1(orrisformat::kSettingsOrganization),
                    QString::fromLatin1(orrisformat::kSettingsApplication));
    store.clear();
    store.sync();
#endif
}

void setSettingsStoreValue(const QVariant& value) { orrishost::writeSettingsStoreValue(value); }

int mappedSize(int size) {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const int page = static_cast<int>(info.dwPageSize);
    return (size + page - 1) / page * page;
#else
    return size;
#endif
}

}  // namespace orristest
