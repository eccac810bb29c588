#pragma once

#include <QByteArray>

#include "common/sslptr.h"

namespace orriscore {

// A P-256 public key from affine coordinates given as big-endian integers of any length. Null
// unless both coordinates are field elements (below the prime) and the point lies on the curve: a
// point off the curve would let a signature be checked in a weaker group.
EcKeyPtr p256PublicKeyFromCoordinates(const QByteArray& x, const QByteArray& y);

}  // namespace orriscore
