#pragma once

#include <QVariantMap>

#include "operations/enginesource.h"

namespace orriscore {

// getJwkPublicKeyStr: writes "result" and, with an engine, "data", the engine's JWK text. True
// exactly when it wrote "ok".
bool getJwkPublicKeyStr(const EngineSource& engine, QVariantMap& result);

}  // namespace orriscore
