#pragma once

#include "crypto/icrypto.h"

namespace orriscore {

// An engine that signs with ES256: ECDSA on P-256 over SHA-256, signatures as JWS r || s.
class IES256Crypto : public ICrypto {};

}  // namespace orriscore
