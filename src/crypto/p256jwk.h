#pragma once

#include <QByteArray>

#include <openssl/ec.h>

namespace orriscore {

// The public JWK of a P-256 key as compact JSON, members in ascending order:
//   {"crv":"P-256","kty":"EC","x":...,"y":...}
// x and y each 32 bytes big-endian, left-filled with zeros, in Base64url (43 characters). These are
// also the exact bytes an RFC 7638 thumbprint hashes. Empty for a key on another curve or without
// a public point.
QByteArray p256JwkJson(const EC_KEY* key);

}  // namespace orriscore
