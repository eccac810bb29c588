#pragma once

#include <memory>

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "bridge/accountbasehandler.h"

namespace orriscore {
class KECDSACrypto;
}

// The handler of the account object's functions: routes each call by method name to its operation
// through the method table (bridge/methodtable.h) and answers the page through the result callback.
// Owns the ES256 engine that its signing operations share; the engine is made on first use.
class KJSAuthSignHandler : public KJSAccountBaseV8Handler {
public:
    KJSAuthSignHandler();

    bool dispatchMethod(const QString& method, const QVariantMap& params,
                        const ResultCallback& callback) override;

    // The method table's names, in row order.
    QStringList methodNames() override;

    // The handler's engine, created and initialised on the first call and kept once its init
    // succeeds; one whose init failed is made again on the next call. Null when it cannot be made
    // or its init failed for want of a resource (memory, an OpenSSL call).
    orriscore::KECDSACrypto* acquireCrypto();

protected:
    // Defined where the engine's type is complete.
    ~KJSAuthSignHandler() override;

private:
    std::unique_ptr<orriscore::KECDSACrypto> m_crypto;
};
