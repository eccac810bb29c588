#pragma once

#include <cstddef>

#include <openssl/obj_mac.h>

namespace orriscore {

// A signature curve and everything written on it, described once: the engine signs and verifies
// with it, the key file module and the point check take keys on it alone, the JWK and the token
// header name it, and the host tools judge keys by it.
struct CurveDescriptor {
    int nid;  // OpenSSL's name of the curve
    // A coordinate, the private scalar and each half of a signature: big-endian, left-filled with
    // zeros to this many bytes.
    int fieldBytes;
    const char* jwkCurve;      // "crv" of a JWK
    const char* jwsAlgorithm;  // "alg" of a JWS header
    const char* displayName;   // for people: the curve's names in the standards and in OpenSSL
    // The message digest a signature is over, digestBytes long; false when OpenSSL fails.
    bool (*digest)(const char* data, size_t size, unsigned char* out);
    int digestBytes;

    // A JWS signature: r || s.
    constexpr int signatureBytes() const { return 2 * fieldBytes; }
    // Its Base64url text, unpadded.
    constexpr int signatureTextLength() const { return (signatureBytes() * 4 + 2) / 3; }
};

// SHA-256 through OpenSSL's low-level digest: the same bytes as the EVP interface without a fetch
// of the algorithm on every signature.
bool sha256Digest(const char* data, size_t size, unsigned char* out);

// ES256: ECDSA on P-256 over SHA-256.
inline constexpr CurveDescriptor kEs256P256{
    NID_X9_62_prime256v1, 32, "P-256", "ES256", "P-256 (prime256v1)", &sha256Digest, 32};

// The one curve the library signs, verifies and accepts keys on.
inline constexpr const CurveDescriptor& kSigningCurve = kEs256P256;

// The largest digest and signature of any descriptor, for buffers on the stack.
constexpr int kMaxDigestBytes = 64;
static_assert(kSigningCurve.digestBytes <= kMaxDigestBytes, "a digest buffer's size");

}  // namespace orriscore
