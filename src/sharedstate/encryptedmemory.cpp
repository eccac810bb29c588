#include "sharedstate/encryptedmemory.h"

#include <cstring>
#include <new>

#include <QJsonDocument>
#include <QVariant>

#include "crypto/sslptr.h"
#include "sharedstate/regionlock.h"

namespace orriscore {
namespace {

constexpr int kIvLength = 16;
constexpr int kAesKeyLength = 32;
constexpr int kLengthFieldSize = 4;

}  // namespace

KEncryptedMemory::KEncryptedMemory(const QString& name, int size, const QByteArray& cipherKey,
                                   QSharedMemory::AccessMode mode)
    : d(new (std::nothrow) KEncryptedMemoryPravete(size, cipherKey, mode)) {
    if (d) {
        d->open(name);
    }
}

KEncryptedMemory::~KEncryptedMemory() {
    // Qt's detach() takes the region's lock too. One that a host ended mid-write left taken
    // (Windows) would hold the renderer for ever, so then the attached object is let go instead.
    if (d && d->isAttached() && !regionLockFree(d->key())) {
        return;
    }
    delete d;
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

KEncryptedMemoryPravete::~KEncryptedMemoryPravete() { detach(); }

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
    const bool locked = lockFree && lock();
    auto release = [&] {
        if (locked) {
            unlock();
        }
    };
    const char* base = static_cast<const char*>(constData());
    if (!base) {
        release();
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
    release();
    return true;
}

QByteArray decryptData(const QByteArray& blob, const QByteArray& cipherKey) {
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
    // The steps' own results are not looked at: a failed final step (wrong key, bad padding) adds
    // nothing, and the JSON step then refuses what the update step produced.
    EVP_DecryptUpdate(ctx.get(), outBytes, &updateLength,
                      reinterpret_cast<const unsigned char*>(blob.constData()) + kIvLength,
                      blob.size() - kIvLength);
    if (updateLength < 0) {
        updateLength = 0;
    }
    EVP_DecryptFinal_ex(ctx.get(), outBytes + updateLength, &finalLength);
    if (finalLength < 0) {
        finalLength = 0;
    }
    out.truncate(updateLength + finalLength);
    return out;
}

}  // namespace orriscore
