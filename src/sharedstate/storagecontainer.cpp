#include "sharedstate/storagecontainer.h"

#include <QString>
#include <QVariant>

#include "common/wipebytes.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/regionformat.h"
#include "sharedstate/regiontable.h"

KJSStorageContainer::~KJSStorageContainer() { orriscore::wipeBytes(m_privateKeyPem); }

bool KJSStorageContainer::isReadOnly() { return true; }

bool KJSStorageContainer::importKeyPair(const QByteArray&, const QByteArray&) { return false; }

bool KJSStorageContainer::exportKeyPair(QByteArray& publicKeyPem, QByteArray& privateKeyPem) {
    return exportKeyPair(publicKeyPem, privateKeyPem, nullptr);
}

bool KJSStorageContainer::exportKeyPair(QByteArray& publicKeyPem, QByteArray& privateKeyPem,
                                        orriscore::RegionRead* lastRead) {
    const orriscore::RegionContent region = orriscore::readRegion(orriscore::Region::KeyPair);
    if (lastRead) {
        *lastRead = region.status;
    }
    m_lastExportFaulted = region.faulted;
    // A region that could not be read may hold a pair: the cache is not the answer then.
    if (region.faulted) {
        return false;
    }
    if (region.read) {
        // The region wins even when it lacks an entry: the cache is not consulted then.
        publicKeyPem =
            region.data.value(orriscore::entryKey<orrisformat::kPublicKeyEntry>()).toByteArray();
        privateKeyPem =
            region.data.value(orriscore::entryKey<orrisformat::kPrivateKeyEntry>()).toByteArray();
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
    QByteArray publicPem =
        entry.value(orriscore::entryKey<orrisformat::kPublicKeyEntry>()).toByteArray();
    QByteArray privatePem =
        entry.value(orriscore::entryKey<orrisformat::kPrivateKeyEntry>()).toByteArray();
    m_publicKeyPem.swap(publicPem);
    m_privateKeyPem.swap(privatePem);
    orriscore::wipeBytes(privatePem);
    return true;
}

KJSStorageContainer* storageContainer() {
    static KJSStorageContainer instance;
    return &instance;
}
