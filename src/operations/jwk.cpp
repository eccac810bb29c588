// getJwkPublicKeyStr: the public half of the engine's key pair as JWK text.
#include "operations/jwk.h"

#include <QString>
#include <QVariant>

#include "crypto/ies256crypto.h"

namespace orriscore {

bool getJwkPublicKeyStr(const EngineSource& engine, QVariantMap& result) {
    QString code = QStringLiteral("ok");
    if (IES256Crypto* crypto = engine()) {
        // An engine whose init failed hands out an empty JWK text, still with "ok".
        result.insert(QStringLiteral("data"), crypto->getJwkPublicKey());
    } else {
        code = QStringLiteral("InvalidCrypto");
    }
    result.insert(QStringLiteral("result"), code);
    return code == QLatin1String("ok");
}

}  // namespace orriscore
