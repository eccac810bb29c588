#pragma once

#include <functional>

namespace orriscore {

class IES256Crypto;

// How an operation reaches its ES256 engine: called at the point where the operation needs it, so
// the operation's own order decides whether the engine gets made at all. Null when no engine can
// be had.
using EngineSource = std::function<IES256Crypto*()>;

}  // namespace orriscore
