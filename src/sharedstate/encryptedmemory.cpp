#include "sharedstate/encryptedmemory.h"

#include <cstring>

#include <QJsonDocument>
#include <QVariant>

#include "common/nothrownew.h"
#include "common/wipebytes.h"
#include "sharedstate/regioncipher.h"
#include "sharedstate/regionformat.h"
#include "sharedstate/regionlock.h"

namespace orriscore {
namespace {

using orrisformat::kLengthFieldSize;

}  // namespace

KEncryptedMemory::KEncryptedMemory(const QString& name, int size, const QByteArray& cipherKey,
                                   QSharedMemory::AccessMode mode)
    : d(makeUniqueNoThrow<KEncryptedMemoryPravete>(size, cipherKey, mode)) {
    if (d) {
        d->open(name);
    }
}

KEncryptedMemory::~KEncryptedMemory() {
    // Qt's detach() takes the region's lock too. One that a host ended mid-write left taken
    // (Windows) would hold the renderer for ever, so then the attached object is let go instead.
    if (d && d->isAttached() && !regionLockFree(d->key())) {
        static_cast<void>(d.release());
    }
}

bool KEncryptedMemory::readData(QVariantMap& data) {
    if (!d) {
        return false;
    }
    QByteArray plain;
    if (!d->readDecrypted(plain)) {
        return false;
    }
    data = QJsonDocument::fromJson(plain).toVariant().toMap();
    return !data.isEmpty();
}

KEncryptedMemoryPravete::KEncryptedMemoryPravete(int size, const QByteArray& cipherKey,
                                                 QSharedMemory::AccessMode mode)
    : QSharedMemory(nullptr), m_size(size), m_cipherKey(cipherKey), m_mode(mode) {}

KEncryptedMemoryPravete::~KEncryptedMemoryPravete() {
    detach();
    wipeBytes(m_cipherKey);
}

void KEncryptedMemoryPravete::open(const QString& key) {
    setKey(key);
    // Qt's attach() and create() take the region's lock and would wait for ever on a lock that a
    // host ended mid-write left taken (Windows); then the reader stays unattached.
    if (!regionLockFree(key)) {
        return;
    }
    // Attach first: on Unix, Qt's create() takes over the region's lock semaphore even when the
    // region already exists, which would break the host's lock. create() runs only for a region
    // nobody made yet.
    if (attach(m_mode)) {
        return;
    }
    if (!create(m_size, m_mode)) {
        // The host may have created it in between; reads retry attaching when this fails too.
        attach(m_mode);
    }
}

bool KEncryptedMemoryPravete::readDecrypted(QByteArray& plain) {
    // Attach before taking the lock: Qt's attach() takes the region's lock itself, and under a lock
    // this object already holds it prints "QSharedMemory::lock: already locked" and then drops that
    // lock on its way out, so the read would run unlocked.
    const bool lockFree = regionLockFree(this->key());
    if (!isAttached() && (!lockFree || !attach(m_mode))) {
        return false;
    }
    // When the lock cannot be taken the read goes on without it.
    const RegionLocker<QSharedMemory> locker(*this, lockFree);
    const char* base = static_cast<const char*>(constData());
    if (!base) {
        return false;
    }
    const qint64 mapped = size();
    if (mapped >= kLengthFieldSize) {
        // Offset 0: L, the blob's length, signed 32-bit in the platform's byte order.
        qint32 length = 0;
        std::memcpy(&length, base, sizeof length);
        // A blob that does not lie inside the mapping holds no data.
        if (length > 0 && static_cast<qint64>(length) <= mapped - kLengthFieldSize) {
            const QByteArray blob(base + kLengthFieldSize, length);
            plain = decryptData(blob, m_cipherKey);
        }
    }
    return true;
}

}  // namespace orriscore
