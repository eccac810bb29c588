#pragma once

#include <QByteArray>

namespace orriscore {

// Where an ES256 engine gets its key pair from, and hands a new one to for keeping.
class IStorageContainer {
public:
    virtual ~IStorageContainer() {}
    virtual bool isReadOnly() = 0;
    virtual bool importKeyPair(const QByteArray& publicKeyPem, const QByteArray& privateKeyPem) = 0;
    virtual bool exportKeyPair(QByteArray& publicKeyPem, QByteArray& privateKeyPem) = 0;
};

}  // namespace orriscore
