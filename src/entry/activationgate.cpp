#include "entry/activationgate.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include <sys/stat.h>

#include <cctype>

#include <QFile>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QStringList>
#endif

#include <algorithm>
#include <cstring>
#include <mutex>

#include <QSettings>
#include <QString>
#include <QVariant>

#include "sharedstate/regionformat.h"
#include "sharedstate/settingsstate.h"

namespace orriscore {
namespace {

// A value nested deeper than this is refused before Qt reads it: Qt's reader recurses once per
// level, and a value of 100,000 levels overflows a renderer's stack (one of 5,000 was still read
// on every build). Real settings nest a few levels.
constexpr int kDeepestStoreValue = 2000;
// The most of a store file or value that is read.
constexpr qint64 kLargestStoreFile = 16 * 1024 * 1024;

// An upper bound on the nesting of the values in what Qt's reader decodes: every nested list, map
// or hash, and every type named by text, starts with its 32-bit type number in the value's bytes
// (QDataStream, big-endian), so counting those numbers bounds the depth. Only a value that holds
// "@Variant(" is read that way; the numbers in others (a @ByteArray's bytes) do not count.
class NestingBound {
public:
    // One UTF-16 unit of the decoded text; Qt keeps it as a Latin-1 byte, or '?' beyond that.
    void take(quint32 unit) {
        unit &= 0xFFFF;
        const char byte = static_cast<char>(unit > 0xFF ? quint32('?') : unit);
        m_window = (m_window << 8) | static_cast<unsigned char>(byte);
        if (m_window == 8 || m_window == 9 || m_window == 28 || m_window == 127 ||
            m_window == 1024) {
            ++m_count;
        }
        std::memmove(m_tail, m_tail + 1, sizeof m_tail - 1);
        m_tail[sizeof m_tail - 1] = byte;
        m_variant = m_variant || std::memcmp(m_tail, kVariant, sizeof m_tail) == 0;
    }
    // The next value starts.
    void restart() {
        if (m_variant) m_deepest = std::max(m_deepest, m_count);
        m_count = 0;
        m_window = 0xFFFFFFFF;
        std::memset(m_tail, 0xFF, sizeof m_tail);
        m_variant = false;
    }
    bool tooDeep() {
        restart();
        return m_deepest > kDeepestStoreValue;
    }

private:
    static constexpr char kVariant[] = "@Variant(";
    int m_deepest = 0;
    int m_count = 0;
    quint32 m_window = 0xFFFFFFFF;
    char m_tail[sizeof kVariant - 1] = {};
    bool m_variant = false;
};

QString tooDeep(const QString& where) {
    return where +
           QStringLiteral(" holds a value nested more than %1 levels deep").arg(kDeepestStoreValue);
}

QString tooLarge(const QString& where) {
    return where + QStringLiteral(" holds more than %1 MiB").arg(kLargestStoreFile >> 20);
}

#ifdef _WIN32
// Why Qt must not read the store's value, or empty. On Windows the store is the registry, and Qt
// reads only the value asked for, unescaped, from the user's key and then the machine's, for the
// application and then the organisation's defaults; no read there can block.
QString settingsStoreRefusal() {
    const QString path = QString::fromUtf8(orrisformat::kSettingsSwitchPath);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString group = path.left(slash).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString name = path.mid(slash + 1);
    const QString organization =
        QStringLiteral("Software\\") + QString::fromUtf8(orrisformat::kSettingsOrganization);
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        for (const QString& scope : {QString::fromUtf8(orrisformat::kSettingsApplication),
                                     QStringLiteral("OrganizationDefaults")}) {
            const QString subkey =
                organization + QLatin1Char('\\') + scope + QLatin1Char('\\') + group;
            HKEY key = nullptr;
            if (RegOpenKeyExW(root, reinterpret_cast<LPCWSTR>(subkey.utf16()), 0, KEY_READ, &key) !=
                ERROR_SUCCESS) {
                continue;
            }
            const QString where =
                (root == HKEY_CURRENT_USER ? QStringLiteral("HKEY_CURRENT_USER\\")
                                           : QStringLiteral("HKEY_LOCAL_MACHINE\\")) +
                subkey + QLatin1Char('\\') + name;
            DWORD size = 0;
            LSTATUS status = RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(name.utf16()), nullptr,
                                              nullptr, nullptr, &size);
            std::vector<wchar_t> data;
            if (status == ERROR_SUCCESS && size <= kLargestStoreFile) {
                data.resize(size / sizeof(wchar_t) + 1);
                size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
                status = RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(name.utf16()), nullptr,
                                          nullptr, reinterpret_cast<LPBYTE>(data.data()), &size);
            }
            RegCloseKey(key);
            if (status == ERROR_FILE_NOT_FOUND) continue;
            if (status == ERROR_MORE_DATA || size > kLargestStoreFile) return tooLarge(where);
            if (status != ERROR_SUCCESS) continue;
            NestingBound bound;
            for (size_t i = 0; i < size / sizeof(wchar_t); ++i) bound.take(data[i]);
            if (bound.tooDeep()) return tooDeep(where);
            // Qt reads the first of these that holds the value.
            return QString();
        }
    }
    return QString();
}
#else
// The files Qt reads, each in full, when a QSettings of the store is made: the user's and the
// system's, for the application and for the organisation. Qt then parses the values of the
// section that would hold the one asked for; which lines those are depends on how the sections
// are named, so every line is checked.
QStringList settingsStoreFiles() {
    const QString organization = QString::fromUtf8(orrisformat::kSettingsOrganization);
    const QString application = QString::fromUtf8(orrisformat::kSettingsApplication);
    QStringList files;
    for (const QString& folder :
         {QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
          QLibraryInfo::location(QLibraryInfo::SettingsPath)}) {
        files << folder + QLatin1Char('/') + organization + QLatin1Char('/') + application +
                     QStringLiteral(".conf")
              << folder + QLatin1Char('/') + organization + QStringLiteral(".conf");
    }
    return files;
}

// Whether a line of a store file nests a value too deep, as Qt's reader would decode it. The
// escapes are Qt's: \a \b \f \n \r \t \v \" \? \' \\, \x and octal numbers, and a
// backslash before a line break joins the lines. Quotes are dropped; a line break inside them
// does not end the line.
bool nestsTooDeep(const QByteArray& text) {
    NestingBound bound;
    bool quoted = false;
    const int size = text.size();
    for (int i = 0; i < size;) {
        const char c = text.at(i++);
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && i < size) {
            const char e = text.at(i++);
            static const char kEscapes[] = "a\ab\bf\fn\nr\rt\tv\v\"\"?\?''\\\\";
            const char* found = nullptr;
            for (const char* p = kEscapes; *p; p += 2) {
                if (*p == e) found = p;
            }
            if (found) {
                bound.take(static_cast<unsigned char>(found[1]));
            } else if (e == 'x') {
                quint32 value = 0;
                bool any = false;
                while (i < size && std::isxdigit(static_cast<unsigned char>(text.at(i)))) {
                    const char h = text.at(i++);
                    value = value * 16 +
                            static_cast<quint32>(std::isdigit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
                    any = true;
                }
                if (any) bound.take(value);
            } else if (e >= '0' && e <= '7') {
                quint32 value = static_cast<quint32>(e - '0');
                while (i < size && text.at(i) >= '0' && text.at(i) <= '7') {
                    value = value * 8 + static_cast<quint32>(text.at(i++) - '0');
                }
                bound.take(value);
            } else if (e == '\n' || e == '\r') {
                if (i < size && (text.at(i) == '\n' || text.at(i) == '\r') && text.at(i) != e) ++i;
            }
        } else if ((c == '\n' || c == '\r') && !quoted) {
            bound.restart();
        } else {
            bound.take(static_cast<unsigned char>(c));
        }
    }
    return bound.tooDeep();
}

// Why Qt must not read the store, or empty: a file that is not a regular one (a FIFO would block
// the read for ever, a device would never end), one too large, or a value nested too deep. (A file
// changed into a FIFO between this look and Qt's read is beyond it, as it is beyond Qt's read.)
QString settingsStoreRefusal() {
    for (const QString& file : settingsStoreFiles()) {
        struct stat info;
        // What Qt would open, links followed; a file it cannot reach it does not read either.
        if (::stat(QFile::encodeName(file).constData(), &info) != 0) continue;
        if (!S_ISREG(info.st_mode)) return file + QStringLiteral(" is not a regular file");
        if (info.st_size > kLargestStoreFile) return tooLarge(file);
        QFile store(file);
        if (!store.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = store.readAll();
        if (text.size() > kLargestStoreFile) return tooLarge(file);
        if (nestsTooDeep(text)) return tooDeep(file);
    }
    return QString();
}
#endif

// The store's value, invalid when it holds none; that converts to false, the default.
QVariant settingsStoreValue() {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromUtf8(orrisformat::kSettingsOrganization),
                       QString::fromUtf8(orrisformat::kSettingsApplication));
    return settings.value(QString::fromUtf8(orrisformat::kSettingsSwitchPath));
}

}  // namespace

SwitchDecision decideSecureLoginSwitch() {
    SwitchDecision decision;
    const KSettingsState settings;
    decision.settingsRegion = settings.regionRead();
    decision.regionFaulted = settings.readFaulted();
    if (settings.holdsSecureLogin()) {
        decision.regionDecides = true;
        decision.regionValue = settings.secureLogin();
        decision.enabled = decision.regionValue.toBool();
        return decision;
    }
    decision.storeRefusal = settingsStoreRefusal();
    if (!decision.storeRefusal.isEmpty()) return decision;
    decision.storeValue = settingsStoreValue();
    decision.enabled = decision.storeValue.toBool();
    return decision;
}

bool isSecureLoginEnabled() { return decideSecureLoginSwitch().enabled; }

bool secureLoginSwitch() {
    // Fixed once per process; a decision made while the settings region could not be read for
    // want of resources is not kept, so a passing fault does not fix the switch to the store's
    // value for the process's life. A decision that throws is not kept either.
    static std::mutex lock;
    static bool decided = false;
    static bool enabled = false;
    const std::lock_guard<std::mutex> guard(lock);
    if (!decided) {
        const SwitchDecision decision = decideSecureLoginSwitch();
        enabled = decision.enabled;
        decided = !decision.regionFaulted;
    }
    return enabled;
}

}  // namespace orriscore
