#pragma once

#include <QByteArray>

namespace orriscore {

// True unless a PEM block of the text (up to its first NUL byte) is encrypted with a cipher or
// digest that OpenSSL 3.0 keeps in its legacy provider (single DES, Blowfish, CAST5, IDEA, SEED,
// RC2, RC4, RC5, MD2, MD4), in a DEK-Info header or as PKCS#8. OpenSSL 1.1.1, which the production
// build links, opens such a key and 3.0 does not; refusing it on both makes them answer alike.
// Unencrypted and unreadable blocks are left to the decoder.
bool pemNeedsNoLegacyAlgorithm(const QByteArray& pem);

}  // namespace orriscore
