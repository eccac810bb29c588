#include "sharedstate/regionlock.h"

#ifdef _WIN32
#include <windows.h>

#include <string>

#include <QCryptographicHash>
#endif

namespace orriscore {

#ifdef _WIN32

namespace {

// Far above any write the host makes under the lock.
constexpr DWORD kLockWaitMs = 5000;

// The name Qt 5 gives the region's lock semaphore on Windows: a prefix, the key's ASCII letters,
// the SHA-1 of the key's UTF-8 bytes in hex.
std::wstring qtLockName(const QString& key) {
    QString name = QStringLiteral("qipc_systemsem_");
    for (const QChar ch : key) {
        if ((ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) ||
            (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z'))) {
            name += ch;
        }
    }
    name += QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
    return name.toStdWString();
}

}  // namespace

bool regionLockFree(const QString& key) {
    const HANDLE lock =
        OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, qtLockName(key).c_str());
    if (!lock) {
        // No process has the region open: nobody holds its lock.
        return true;
    }
    // Taken and given back at once: Qt then takes it for the read itself.
    const bool free = WaitForSingleObject(lock, kLockWaitMs) == WAIT_OBJECT_0;
    if (free) {
        ReleaseSemaphore(lock, 1, nullptr);
    }
    CloseHandle(lock);
    return free;
}

#else

bool regionLockFree(const QString&) { return true; }

#endif

}  // namespace orriscore
