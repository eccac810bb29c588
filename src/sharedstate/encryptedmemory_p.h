#pragma once

// The region reader's private class: not part of the reader's interface (encryptedmemory.h), used
// by its implementation and by the tests that drive a region below the reader.
#include <QByteArray>
#include <QSharedMemory>
#include <QString>

#include "sharedstate/encryptedmemory.h"

namespace orriscore {

class KEncryptedMemoryPravete : public QSharedMemory {
public:
    KEncryptedMemoryPravete(int size, const QByteArray& cipherKey, QSharedMemory::AccessMode mode,
                            int lockWaitMs);
    ~KEncryptedMemoryPravete() override;

    // Opens the region named name: an existing one at the host's size, otherwise a new empty one.
    void open(const QString& name);

    // Reads and decrypts the current content; true when the region could be read, with or without
    // data.
    bool readDecrypted(QByteArray& plain);

    // What the last read found; readData sets the JSON step's outcome.
    RegionRead status() const { return m_status; }
    void setStatus(RegionRead status) { m_status = status; }
    bool lastReadLocked() const { return m_lastReadLocked; }
    bool lastReadFaulted() const { return m_lastReadFaulted; }

private:
    // Attaches, then lets go again of a region another user could have made or may open.
    bool attachOwn();

    qint32 m_size;
    QByteArray m_cipherKey;
    QSharedMemory::AccessMode m_mode;
    int m_lockWaitMs;
    bool m_refused = false;
    bool m_createdEmpty = false;
    bool m_lastReadLocked = false;
    bool m_lastReadFaulted = false;
    RegionRead m_status = RegionRead::NotRead;
};

}  // namespace orriscore
