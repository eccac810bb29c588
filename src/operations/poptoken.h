#pragma once

#include <functional>

#include <QString>
#include <QVariantMap>

#include "operations/enginesource.h"
#include "operations/resultcode.h"

namespace orriscore {

// Where signPopToken takes the challenge value from when the page passes none.
using ChallengeSource = std::function<QString()>;

// signPopToken: a proof-of-possession token for params' "method", "uri" and "cv" (or, when "cv" is
// missing or empty, storedChallenge's value), signed with the engine. Writes "result" and, on
// success, "data" (the compact JWS). True exactly when it wrote "ok". Neither source is asked
// before method and uri have passed their checks. A token longer than maxTokenLength characters
// is "ResultTooLarge" and is never written.
bool signPopToken(const EngineSource& engine, const ChallengeSource& storedChallenge,
                  const QVariantMap& params, QVariantMap& result,
                  int maxTokenLength = kMaxPageTextLength);

}  // namespace orriscore
