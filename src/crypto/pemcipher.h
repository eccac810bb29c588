#pragma once

#include "crypto/pemblock.h"

namespace orriscore {

// True unless the PEM block, as read and not yet decrypted, is encrypted with a cipher or digest
// that OpenSSL 3.0 keeps in its legacy provider (single DES, Blowfish, CAST5, IDEA, SEED, RC2, RC4,
// RC5, MD2, MD4), in a DEK-Info header or as PKCS#8. OpenSSL 1.1.1, which the production build
// links, opens such a key and 3.0 does not; refusing it on both makes them answer alike.
// Unencrypted and unreadable blocks are left to the decoder.
bool blockNeedsNoLegacyAlgorithm(const PemBlock& block);

}  // namespace orriscore
