#pragma once

#include <QVariantMap>

#include "operations/enginesource.h"

namespace orriscore {

// signLoginData: signs params' "signData" with the engine, writes "result" and, on success,
// "data" (Base64url of r || s). True exactly when it wrote "ok". The engine is asked for before
// signData is looked at.
bool signLoginData(const EngineSource& engine, const QVariantMap& params, QVariantMap& result);

}  // namespace orriscore
