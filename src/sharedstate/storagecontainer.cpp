#include "sharedstate/storagecontainer.h"

#include <QSharedMemory>
#include <QString>
#include <QVariant>

#include "common/wipebytes.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/encryptedmemory.h"
#include "sharedstate/regionformat.h"
#include "sharedstate/regionlock.h"

namespace {

const QString& publicKeyEntry() {
    static const QString key = QString::fromUtf8(orrisformat::kPublicKeyEntry);
    return key;
}

const QString& privateKeyEntry() {
    static const QString key = QString::fromUtf8(orrisformat::kPrivateKeyEntry);
    return key;
}

}  // namespace

KJSStorageContainer::~KJSStorageContainer() { orriscore::wipeBytes(m_privateKeyPem); }

bool KJSStorageContainer::isReadOnly() { return true; }

bool KJSStorageContainer::importKeyPair(const QByteArray&, const QByteArray&) { return false; }

bool KJSStorageContainer::exportKeyPair(QByteArray& publicKeyPem, QByteArray& privateKeyPem) {
    return exportKeyPair(publicKeyPem, privateKeyPem, nullptr);
}

bool KJSStorageContainer::exportKeyPair(QByteArray& publicKeyPem, QByteArray& privateKeyPem,
                                        orriscore::RegionRead* lastRead) {
    QByteArray cipherKey = orriscore::keyPairCipherKey();
    QVariantMap map;
    bool read = false;
    bool faulted = false;
    {
        orriscore::KEncryptedMemory region(QString::fromUtf8(orriscore::keyPairRegionName()),
                                           orrisformat::kKeyPairRegionSize, cipherKey,
                                           QSharedMemory::ReadOnly, orriscore::kRegionLockWaitMs);
        read = region.readData(map);
        faulted = !read && region.lastReadFaulted();
        if (lastRead) {
            *lastRead = region.lastRead();
        }
    }
    orriscore::wipeBytes(cipherKey);
    m_lastExportFaulted = faulted;
    // A region that could not be read may hold a pair: the cache is not the answer then.
    if (faulted) {
        return false;
    }
    if (read) {
        // The region wins even when it lacks an entry: the cache is not consulted then.
        publicKeyPem = map.value(publicKeyEntry()).toByteArray();
        privateKeyPem = map.value(privateKeyEntry()).toByteArray();
        return true;
    }
    if (!m_publicKeyPem.isEmpty() && !m_privateKeyPem.isEmpty()) {
        publicKeyPem = m_publicKeyPem;
        privateKeyPem = m_privateKeyPem;
        return true;
    }
    return false;
}

bool KJSStorageContainer::updateFromParams(const QVariantMap& params) {
    const QVariantMap entry =
        params.value(QString::fromUtf8(orriscore::keyPairRegionName())).toMap();
    if (entry.isEmpty()) {
        return false;
    }
    // Both made before either is kept, so a failed allocation leaves the cache as it was rather
    // than one half of a new pair beside the other half of the old.
    QByteArray publicPem = entry.value(publicKeyEntry()).toByteArray();
    QByteArray privatePem = entry.value(privateKeyEntry()).toByteArray();
    m_publicKeyPem.swap(publicPem);
    m_privateKeyPem.swap(privatePem);
    orriscore::wipeBytes(privatePem);
    return true;
}

KJSStorageContainer* storageContainer() {
    static KJSStorageContainer instance;
    return &instance;
}
