#include "sharedstate/encryptedmemory.h"
#include "sharedstate/encryptedmemory_p.h"

#include <cstring>

#include <QJsonArray>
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

// Whether text that gave no object is JSON all the same. Qt 5 parses only an object or an array at
// the top, so a lone string, number or literal is tried as the one element of an array.
bool isJsonText(const QByteArray& plain, const QJsonDocument& document) {
    if (!document.isNull()) {
        return true;
    }
    QByteArray wrapped = '[' + plain + ']';
    const QJsonDocument element = QJsonDocument::fromJson(wrapped);
    wipeBytes(wrapped);
    return element.isArray() && element.array().size() == 1;
}

}  // namespace

KEncryptedMemory::KEncryptedMemory(const QString& name, int size, const QByteArray& cipherKey,
                                   QSharedMemory::AccessMode mode, int lockWaitMs)
    : d(makeUniqueNoThrow<KEncryptedMemoryPravete>(size, cipherKey, mode, lockWaitMs)) {
    if (d) {
        d->open(name);
    }
}

KEncryptedMemory::~KEncryptedMemory() = default;

bool KEncryptedMemory::readData(QVariantMap& data) {
    if (!d) {
        return false;
    }
    QByteArray plain;
    if (!d->readDecrypted(plain)) {
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(plain);
    data = document.toVariant().toMap();
    if (d->status() == RegionRead::Data && data.isEmpty()) {
        d->setStatus(isJsonText(plain, document) ? RegionRead::NotAnObject : RegionRead::NotJson);
    }
    return !data.isEmpty();
}

RegionRead KEncryptedMemory::lastRead() const { return d ? d->status() : RegionRead::NoReader; }

bool KEncryptedMemory::lastReadLocked() const { return d && d->lastReadLocked(); }

// A reader whose object could not be made has met a resource fault too.
bool KEncryptedMemory::lastReadFaulted() const { return !d || d->lastReadFaulted(); }

KEncryptedMemoryPravete::KEncryptedMemoryPravete(int size, const QByteArray& cipherKey,
                                                 QSharedMemory::AccessMode mode, int lockWaitMs)
    : QSharedMemory(nullptr),
      m_size(size),
      m_cipherKey(cipherKey),
      m_mode(mode),
      m_lockWaitMs(lockWaitMs) {}

KEncryptedMemoryPravete::~KEncryptedMemoryPravete() {
    detach();
    wipeBytes(m_cipherKey);
}

void KEncryptedMemoryPravete::open(const QString& name) {
    // The region under the native key Qt derives from its name: an object with the name alone
    // makes attach(), create() and detach() wait for the region's lock without a timeout, one with
    // the native key takes no lock. Reads take the same lock with a bound (regionlock.h).
    setKey(name);
    const QString nativeName = nativeKey();
    setNativeKey(nativeName);
    // Attach first: a region the host made is used as it is. create() runs only for a region
    // nobody made yet.
    if (attachOwn() || m_refused) {
        return;
    }
    // Made through an object of its own: on Unix Qt's create() under a native key leaves an error
    // behind in the object that fails every later attach(), so this one never calls it, and holds
    // the new region once the maker lets go. When the host created it in between, the maker fails
    // and the attach finds the host's; when that fails too, each read tries again.
    QSharedMemory maker;
    maker.setNativeKey(nativeName);
    const bool made = maker.create(m_size, m_mode);
    m_createdEmpty = attachOwn() && made;
}

bool KEncryptedMemoryPravete::attachOwn() {
    // Checked before attaching (Qt uses a planted key file as it finds it) and again after, for an
    // object planted in between. One gone again by then (its last user let go) cannot be checked:
    // it is let go too, as a region that could not be attached.
    if (inspectRegion(nativeKey()).owner == RegionOwner::Foreign) {
        m_refused = true;
        return false;
    }
    if (!attach(m_mode)) {
        return false;
    }
    const RegionOwner owner = inspectRegion(nativeKey()).owner;
    if (owner != RegionOwner::Own) {
        m_refused = owner == RegionOwner::Foreign;
        detach();
        return false;
    }
    return true;
}

bool KEncryptedMemoryPravete::readDecrypted(QByteArray& plain) {
    m_lastReadLocked = false;
    m_lastReadFaulted = false;
    if (!m_refused && !isAttached()) {
        attachOwn();
    }
    if (m_refused) {
        m_status = RegionRead::Refused;
        return false;
    }
    if (!isAttached()) {
        m_status = RegionRead::CannotAttach;
        return false;
    }
    // When the lock cannot be taken within its bound, the read goes on without it; a lock another
    // user could hold or fake leaves the region unread.
    RegionLock lock(nativeKey(), m_lockWaitMs);
    const RegionLocker<RegionLock> locker(lock);
    m_lastReadLocked = locker.held();
    if (lock.outcome() == RegionLock::Outcome::Refused) {
        m_refused = true;
        m_status = RegionRead::Refused;
        return false;
    }
    const char* base = static_cast<const char*>(constData());
    if (!base) {
        m_status = RegionRead::CannotAttach;
        return false;
    }
    const qint64 mapped = size();
    // Offset 0: L, the blob's length, signed 32-bit in the platform's byte order.
    qint32 length = 0;
    if (mapped >= kLengthFieldSize) {
        std::memcpy(&length, base, sizeof length);
    }
    if (length <= 0) {
        m_status = m_createdEmpty ? RegionRead::Absent : RegionRead::NoData;
    } else if (static_cast<qint64>(length) > mapped - kLengthFieldSize) {
        // A blob that does not lie inside the mapping holds no data.
        m_status = RegionRead::LengthOutOfBounds;
    } else {
        const QByteArray blob(base + kLengthFieldSize, length);
        bool whole = false;
        plain = decryptData(blob, m_cipherKey, &whole, &m_lastReadFaulted);
        m_status = whole ? RegionRead::Data : RegionRead::NotDecrypted;
    }
    return true;
}

}  // namespace orriscore
