// getJwkPublicKeyStr: the public half of the engine's key pair as JWK text.
#include "operations/jwk.h"

#include <QString>
#include <QVariant>

#include "crypto/ies256crypto.h"
#include "operations/resultcode.h"

namespace orriscore {

bool getJwkPublicKeyStr(const EngineSource& engine, QVariantMap& result) {
    ResultCode code = ResultCode::Ok;
    if (IES256Crypto* crypto = engine()) {
        // An engine whose init failed hands out an empty JWK text, still with "ok".
        result.insert(QStringLiteral("data"), crypto->getJwkPublicKey());
    } else {
        code = ResultCode::InvalidCrypto;
    }
    return writeResultCode(result, code);
}

}  // namespace orriscore
