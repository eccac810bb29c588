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
    {
        orriscore::KEncryptedMemory region(QString::fromUtf8(orriscore::keyPairRegionName()),
                                           orrisformat::kKeyPairRegionSize, cipherKey,
                                           QSharedMemory::ReadOnly, orriscore::kRegionLockWaitMs);
        read = region.readData(map);
        if (lastRead) {
            *lastRead = region.lastRead();
        }
    }
    orriscore::wipeBytes(cipherKey);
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
    m_publicKeyPem = entry.value(publicKeyEntry()).toByteArray();
    m_privateKeyPem = entry.value(privateKeyEntry()).toByteArray();
    return true;
}

KJSStorageContainer* storageContainer() {
    static KJSStorageContainer instance;
    return &instance;
}
