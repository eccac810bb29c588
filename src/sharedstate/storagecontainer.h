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

    // Takes a key pair from syncData's parameters into the cache; true when they carried one.
    bool updateFromParams(const QVariantMap& params);

private:
    QByteArray m_publicKeyPem;
    QByteArray m_privateKeyPem;
};

// The process-wide instance, created on first use.
KJSStorageContainer* storageContainer();
