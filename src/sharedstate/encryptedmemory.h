#pragma once

#include <memory>

#include <QByteArray>
#include <QSharedMemory>
#include <QString>
#include <QVariantMap>

namespace orriscore {

class KEncryptedMemoryPravete;

// Reader of one named, encrypted shared-memory region that the host process writes. A reader is
// used for one read: construct, readData once, destroy (which detaches).
class KEncryptedMemory {
public:
    KEncryptedMemory(const QString& name, int size, const QByteArray& cipherKey,
                     QSharedMemory::AccessMode mode);
    virtual ~KEncryptedMemory();

    KEncryptedMemory(const KEncryptedMemory&) = delete;
    KEncryptedMemory& operator=(const KEncryptedMemory&) = delete;

    // Reads, decrypts and parses the region's current content into data; true when data is
    // non-empty.
    bool readData(QVariantMap& data);

private:
    std::unique_ptr<KEncryptedMemoryPravete> d;
};

class KEncryptedMemoryPravete : public QSharedMemory {
public:
    KEncryptedMemoryPravete(int size, const QByteArray& cipherKey, QSharedMemory::AccessMode mode);
    ~KEncryptedMemoryPravete() override;

    // Opens the region named name: an existing one at the host's size, otherwise a new empty one.
    void open(const QString& name);

    // Reads and decrypts the current content; true when the region could be read, with or without
    // data.
    bool readDecrypted(QByteArray& plain);

private:
    qint32 m_size;
    QByteArray m_cipherKey;
    QSharedMemory::AccessMode m_mode;
};

}  // namespace orriscore
