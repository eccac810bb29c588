#include "support/testenv.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include "host/settingsstore.h"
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
    QString error;
    if (!reserveDeploymentRegionKeys(QCoreApplication::applicationPid(), &error)) {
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

UnreadableSettingsStore::UnreadableSettingsStore(Kind kind, int depth) {
    clearSettingsStore();
#ifdef _WIN32
    // The registry has no FIFO; Qt reads the switch's value alone, so that value is the list, as
    // Qt writes one with a NUL in it: binary, its UTF-16 units the stream's bytes.
    if (kind != Nested) return;
    QString value = QStringLiteral("@Variant(");
    const char level[] = {0, 0, 0, 9, 0, 0, 0, 1};
    for (int i = 0; i <= depth; ++i) {
        for (size_t b = 0; b < sizeof level; ++b) {
            value += QChar(i == depth && b == sizeof level - 1 ? 0 : level[b]);
        }
    }
    value += QLatin1Char(')');
    const QString subkey = QStringLiteral("Software\\%1\\%2\\")
                               .arg(QLatin1String(orrisformat::kSettingsOrganization),
                                    QLatin1String(orrisformat::kSettingsApplication)) +
                           QString::fromLatin1(orrisformat::kSettingsSwitchPath)
                               .section(QLatin1Char('/'), 0, -2)
                               .replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString name =
        QString::fromLatin1(orrisformat::kSettingsSwitchPath).section(QLatin1Char('/'), -1);
    HKEY key = nullptr;
    made = RegCreateKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(subkey.utf16()), 0, nullptr,
                           0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS;
    if (made) {
        made = RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name.utf16()), 0, REG_BINARY,
                              reinterpret_cast<const BYTE*>(value.utf16()),
                              static_cast<DWORD>(value.size() * 2)) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
#else
    m_file = QSettings(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromLatin1(orrisformat::kSettingsOrganization),
                       QString::fromLatin1(orrisformat::kSettingsApplication))
                 .fileName();
    QFile::remove(m_file);
    QDir().mkpath(QFileInfo(m_file).path());
    const QByteArray path = QFile::encodeName(m_file);
    if (kind == Fifo) {
        made = ::mkfifo(path.constData(), 0600) == 0;
    } else if (kind == LinkToFifo) {
        const QByteArray fifo = path + ".fifo";
        made = ::mkfifo(fifo.constData(), 0600) == 0 &&
               ::symlink(fifo.constData(), path.constData()) == 0;
    } else {
        // Each level: the list's type (9) and its length (1); the innermost list is empty.
        QByteArray value = kind == Bytes ? "@ByteArray(" : "@Variant(";
        for (int i = 0; i < depth; ++i) value += "\\0\\0\\0\\t\\0\\0\\0\\x1";
        value += "\\0\\0\\0\\t\\0\\0\\0\\0)";
        QFile file(m_file);
        made = file.open(QIODevice::WriteOnly) &&
               file.write(
                   "[6.0]\nplugins\\orrisauth\\isSecureLogin_v2_Enable=true\n"
                   "plugins\\orrisauth\\deep=" +
                   value + "\n") > 0;
    }
#endif
}

UnreadableSettingsStore::~UnreadableSettingsStore() {
    if (!m_file.isEmpty()) {
        QFile::remove(m_file);
        QFile::remove(m_file + QStringLiteral(".fifo"));
    }
    clearSettingsStore();
}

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
