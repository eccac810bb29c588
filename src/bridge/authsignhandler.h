#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "bridge/accountbasehandler.h"

namespace orriscore {
class KECDSACrypto;
}

// The handler of the account object's five functions: routes each call by method name to its
// operation and answers the page through the result callback. Owns the ES256 engine that its
// signing operations share; the engine is made on first use.
class KJSAuthSignHandler : public KJSAccountBaseV8Handler {
public:
    KJSAuthSignHandler() = default;

    bool dispatchMethod(const QString& method, const QVariantMap& params,
                        const ResultCallback& callback) override;

    // "signPopToken", "signLoginData", "getJwkPublicKeyStr", "generatePKCEParam", "syncData".
    QStringList methodNames() override;

    // The operations: each reads its parameters, writes "result" (and "data" on success) into
    // result, and answers true exactly when it wrote "ok".
    bool signPopToken(const QVariantMap& params, QVariantMap& result);
    bool signLoginData(const QVariantMap& params, QVariantMap& result);
    bool getJwkPublicKeyStr(const QVariantMap& params, QVariantMap& result);
    bool generatePKCEParam(const QVariantMap& params, QVariantMap& result);

    // The handler's engine, created and initialised on the first call; null only when it cannot be
    // created.
    orriscore::KECDSACrypto* acquireCrypto();

protected:
    // Deletes the engine. Defined beside acquireCrypto, where the engine's type is complete.
    ~KJSAuthSignHandler() override;

private:
    orriscore::KECDSACrypto* m_crypto = nullptr;
};
