#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace orriscore {

class IStorageContainer;

// A signing engine over one key pair. Failures answer false and leave a text in lastError().
class ICrypto {
public:
    virtual ~ICrypto() {}

    virtual bool init(const QVariantMap& params) = 0;
    virtual bool init(IStorageContainer* container, const QByteArray& passphrase) = 0;
    virtual bool sign(const QByteArray& data, QByteArray& signature) = 0;
    virtual bool verify(const QByteArray& data, const QByteArray& signature) = 0;
    virtual bool verifyWithJwk(const QByteArray& jwk, const QByteArray& data,
                               const QByteArray& signature) = 0;
    virtual void uninit() = 0;
    virtual QByteArray getJwkPublicKey() = 0;
    virtual QString algorithm() = 0;
    virtual QString lastError() = 0;
};

}  // namespace orriscore
