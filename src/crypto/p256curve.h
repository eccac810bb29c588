#pragma once

#include <openssl/obj_mac.h>

// The one curve of ES256, and the sizes of what is written on it.
namespace orriscore::p256 {

constexpr int kCurveNid = NID_X9_62_prime256v1;
// A coordinate, the private scalar and each half of a signature: big-endian, left-filled with
// zeros.
constexpr int kFieldBytes = 32;
// A JWS signature: r || s.
constexpr int kSignatureBytes = 2 * kFieldBytes;
// Its Base64url text, unpadded.
constexpr int kSignatureTextLength = (kSignatureBytes * 4 + 2) / 3;
// The curve's name in a JWK.
constexpr char kJwkCurveName[] = "P-256";

}  // namespace orriscore::p256
