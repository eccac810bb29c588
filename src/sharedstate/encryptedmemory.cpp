#include "sharedstate/encryptedmemory.h"

#include <cstring>

#include <QJsonDocument>
#include <QVariant>

#include "common/nothrownew.h"
#include "common/sslptr.h"
#include "common/wipebytes.h"
#include "sharedstate/regionformat.h"
#include "sharedstate/regionlock.h"

namespace orriscore {
namespace {

using orrisformat::kAesKeyLength;
using orrisformat::kIvLength;
using orrisformat::kLengthFieldSize;

// Holds a region's lock for its scope when the lock can be taken, as Qt's own QSharedMemoryLocker
// does; when it cannot (or must not be tried, take false), the scope runs without it.
class RegionLocker {
public:
    RegionLocker(QSharedMemory& region, bool take)
        : m_region(take && region.lock() ? &region : nullptr) {}
    ~RegionLocker() {
        if (m_region) {
            m_region->unlock();
        }
    }

    RegionLocker(const RegionLocker&) = delete;
    RegionLocker& operator=(const RegionLocker&) = delete;

private:
    QSharedMemory* m_region;
};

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
        m_lastRead = RegionRead::NoReader;
        return false;
    }
    QByteArray plain;
    if (!d->readDecrypted(plain)) {
        m_lastRead = d->lastRead();
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(plain);
    data = document.toVariant().toMap();
    if (!data.isEmpty()) {
        m_lastRead = RegionRead::Data;
    } else if (d->lastRead() != RegionRead::NotRead) {
        m_lastRead = d->lastRead();
    } else {
        m_lastRead = document.isNull() ? RegionRead::NotJson : RegionRead::NotAnObject;
    }
    return !data.isEmpty();
}

RegionRead KEncryptedMemory::lastRead() const { return m_lastRead; }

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
    if (create(m_size, m_mode)) {
        m_created = true;
    } else {
        // The host may have created it in between; reads retry attaching when this fails too.
        attach(m_mode);
    }
}

bool KEncryptedMemoryPravete::readDecrypted(QByteArray& plain) {
    // Attach before taking the lock: Qt's attach() takes the region's lock itself, and under a lock
    // this object already holds it prints "QSharedMemory::lock: already locked" and then drops that
    // lock on its way out, so the read would run unlocked.
    const bool lockFree = regionLockFree(this->key());
    m_lastRead = RegionRead::CannotAttach;
    if (!isAttached() && (!lockFree || !attach(m_mode))) {
        return false;
    }
    // When the lock cannot be taken the read goes on without it.
    const RegionLocker locker(*this, lockFree);
    const char* base = static_cast<const char*>(constData());
    if (!base) {
        return false;
    }
    m_lastRead = m_created ? RegionRead::Absent : RegionRead::NoData;
    const qint64 mapped = size();
    if (mapped >= kLengthFieldSize) {
        // Offset 0: L, the blob's length, signed 32-bit in the platform's byte order.
        qint32 length = 0;
        std::memcpy(&length, base, sizeof length);
        // A blob that does not lie inside the mapping holds no data.
        if (length > 0 && static_cast<qint64>(length) > mapped - kLengthFieldSize) {
            m_lastRead = RegionRead::LengthOutOfBounds;
        } else if (length > 0) {
            const QByteArray blob(base + kLengthFieldSize, length);
            bool complete = false;
            plain = decryptData(blob, m_cipherKey, &complete);
            m_lastRead = complete ? RegionRead::NotRead : RegionRead::NotDecrypted;
        }
    }
    return true;
}

QByteArray decryptData(const QByteArray& blob, const QByteArray& cipherKey, bool* complete) {
    if (complete) {
        *complete = false;
    }
    // A blob without a whole IV, or a key too short for AES-256, yields no plaintext.
    if (blob.size() < kIvLength || cipherKey.size() < kAesKeyLength) {
        return QByteArray();
    }
    const QByteArray iv = blob.left(kIvLength);
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                   reinterpret_cast<const unsigned char*>(cipherKey.constData()),
                                   reinterpret_cast<const unsigned char*>(iv.constData())) != 1) {
        return QByteArray();
    }
    // Decryption writes at most the ciphertext's length plus one block; the blob's length covers
    // that.
    QByteArray out(blob.size(), '\0');
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    int updateLength = 0;
    int finalLength = 0;
    // The output holds what the steps wrote: a failed final step (wrong key, bad padding) adds
    // nothing, and the JSON step then refuses what the update step produced.
    EVP_DecryptUpdate(ctx.get(), outBytes, &updateLength,
                      reinterpret_cast<const unsigned char*>(blob.constData()) + kIvLength,
                      blob.size() - kIvLength);
    if (updateLength < 0) {
        updateLength = 0;
    }
    const bool finished =
        EVP_DecryptFinal_ex(ctx.get(), outBytes + updateLength, &finalLength) == 1;
    if (complete) {
        *complete = finished;
    }
    if (finalLength < 0) {
        finalLength = 0;
    }
    out.truncate(updateLength + finalLength);
    return out;
}

}  // namespace orriscore
