#pragma once

#include <QByteArray>
#include <QVariantMap>

#include "common/istoragecontainer.h"
#include "sharedstate/encryptedmemory.h"

// The read-only container: the key pair from the host's key-pair region, or, when the region yields
// nothing, the last pair a page passed with syncData.
class KJSStorageContainer : public orriscore::IStorageContainer {
public:
    KJSStorageContainer() = default;
    ~KJSStorageContainer() override;

    bool isReadOnly() override;
    bool importKeyPair(const QByteArray& publicKeyPem, const QByteArray& privateKeyPem) override;
    bool exportKeyPair(QByteArray& publicKeyPem, QByteArray& privateKeyPem) override;
    // The same; read, when given, tells what the key-pair region's read found (for support tools).
    bool exportKeyPair(QByteArray& publicKeyPem, QByteArray& privateKeyPem,
                       orriscore::RegionRead* read);

    // Whether the last export failed because the key-pair region could not be read for want of
    // resources, rather than because no key pair is there.
    bool lastExportFaulted() const { return m_lastExportFaulted; }

    // Takes a key pair from syncData's parameters into the cache; true when they carried one.
    bool updateFromParams(const QVariantMap& params);

private:
    QByteArray m_publicKeyPem;
    QByteArray m_privateKeyPem;
    bool m_lastExportFaulted = false;
};

// The process-wide instance, created on first use.
KJSStorageContainer* storageContainer();
