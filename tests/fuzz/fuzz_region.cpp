// Region content as the reader sees it. The first byte picks how the rest becomes the content of
// one shared-memory region (created once, rewritten for every input):
//   even: raw: the rest is the region's content from offset 0, zeros behind;
//   odd:  the rest is an IV and a plaintext, encrypted under the region's key behind its real L,
//         so that reads get through the cipher to the JSON step.
// The reads are checked against what the content must yield, and every input also goes through
// decryptData directly as a blob.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QSharedMemory>
#include <QString>
#include <QVariant>

#include "sharedstate/encryptedmemory.h"
#include "sharedstate/regioncipher.h"
#include "sharedstate/regionformat.h"
#include "sharedstate/regionlock.h"

namespace {

constexpr int kRegionSize = orrisformat::kSyncRegionSize;
using orrisformat::kIvLength;
using orrisformat::kLengthFieldSize;

const QByteArray& cipherKey() {
    // 36 bytes, as the deployment values are.
    static const QByteArray key("fuzz-region-cipher-key-0123456789abc");
    return key;
}

QString regionName() { return QStringLiteral("orris-fuzz-region"); }

// The writer's side: the region stays created (attached) for the whole run.
QSharedMemory& writer() {
    static QSharedMemory* memory = [] {
        auto* m = new QSharedMemory(regionName());
        if (!m->create(kRegionSize)) {
            // A run that crashed left its segment behind: attaching and detaching releases it.
            if (m->attach()) {
                m->detach();
            }
            if (!m->create(kRegionSize)) {
                std::abort();
            }
        }
        return m;
    }();
    return *memory;
}

void writeContent(const QByteArray& content) {
    QSharedMemory& m = writer();
    const orriscore::RegionLocker<QSharedMemory> locker(m);
    if (!locker.held()) {
        std::abort();
    }
    char* base = static_cast<char*>(m.data());
    const int n = std::min<int>(content.size(), m.size());
    std::memcpy(base, content.constData(), n);
    std::memset(base + n, 0, m.size() - n);
}

QByteArray withLength(const QByteArray& blob) {
    const qint32 length = blob.size();
    QByteArray content(reinterpret_cast<const char*>(&length), sizeof length);
    return content + blob;
}

QVariantMap mapOf(const QByteArray& plain) {
    return QJsonDocument::fromJson(plain).toVariant().toMap();
}

// One reader, one read, as the library's readers do it.
bool readRegion(const QByteArray& key, QVariantMap& data) {
    orriscore::KEncryptedMemory region(regionName(), kRegionSize, key, QSharedMemory::ReadOnly,
                                       orriscore::kRegionLockWaitMs);
    return region.readData(data);
}

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

}  // namespace

QByteArray& privateTempDir() {
    static QByteArray dir;
    return dir;
}

// The last detach removes the segment, its semaphore and key files; then the folder goes.
void removeRegion() {
    delete &writer();
    QDir(QString::fromLocal8Bit(privateTempDir())).removeRecursively();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A folder of its own for Qt's key files, so parallel runs never share the region.
    privateTempDir() = QDir::tempPath().toLocal8Bit() + "/orris-fuzz-XXXXXX";
    if (!mkdtemp(privateTempDir().data())) {
        std::abort();
    }
    setenv("TMPDIR", privateTempDir().constData(), 1);
    writer();
    std::atexit(removeRegion);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) {
        return 0;
    }
    const QByteArray rest(reinterpret_cast<const char*>(bytes) + 1, static_cast<int>(size - 1));

    // The blob as decryptData sees it: never more plaintext than ciphertext.
    const QByteArray direct = orriscore::decryptData(rest, cipherKey());
    check(direct.size() <= std::max(0, rest.size() - kIvLength));

    QVariantMap expected;
    if ((bytes[0] & 1) == 0) {
        const QByteArray content = rest.left(kRegionSize);
        writeContent(content);
        QByteArray padded = content;
        padded.append(QByteArray(kRegionSize - padded.size(), '\0'));
        qint32 length = 0;
        std::memcpy(&length, padded.constData(), sizeof length);
        // A blob must lie inside the region; anything else holds no data.
        if (length > 0 && length <= kRegionSize - kLengthFieldSize) {
            expected =
                mapOf(orriscore::decryptData(padded.mid(kLengthFieldSize, length), cipherKey()));
        }
    } else {
        // Up to 16 bytes of IV, then the plaintext, cut to what fits the region.
        QByteArray iv = rest.left(kIvLength);
        iv.append(QByteArray(kIvLength - iv.size(), '\0'));
        const QByteArray plain =
            rest.mid(kIvLength).left(kRegionSize - kLengthFieldSize - 2 * kIvLength);
        const QByteArray blob = orriscore::encryptData(plain, cipherKey(), iv);
        check(blob.size() == kIvLength + (plain.size() / orrisformat::kAesBlockSize + 1) *
                                             orrisformat::kAesBlockSize);
        check(orriscore::decryptData(blob, cipherKey()) == plain);
        writeContent(withLength(blob));
        expected = mapOf(plain);
    }

    // A map that held entries beforehand is replaced, also by an empty one.
    QVariantMap data{{QStringLiteral("stale"), 1}};
    check(readRegion(cipherKey(), data) == !expected.isEmpty());
    check(data == expected);

    // The key's last four bytes are not key: a reader through another tail reads the same.
    QByteArray otherTail = cipherKey();
    otherTail[35] = static_cast<char>(otherTail[35] ^ 0x5a);
    QVariantMap again;
    check(readRegion(otherTail, again) == !expected.isEmpty());
    check(again == expected);
    return 0;
}
