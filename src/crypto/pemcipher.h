#pragma once

#include "crypto/pemblock.h"

namespace orriscore {

// The most key-derivation work an encrypted PKCS#8 private key may ask for. The text can come from
// a page (through syncData), and the work runs on the renderer's thread. Both are far above what
// real keys use: OpenSSL writes 2048 iterations and scrypt N=16384, r=8, p=1.
// - Iterations of PBKDF2 and of the PKCS#5 v1.5 and PKCS#12 schemes (the benchmark's key rows
//   show what the limit costs).
constexpr long kMostKeyDerivationIterations = 2000000;
// - scrypt's N * r * p (eight times OpenSSL's own choice; its memory, N * r, OpenSSL bounds
// itself).
constexpr unsigned long kMostScryptWork = 1UL << 20;

// True unless the PEM block, as read and not yet decrypted, is encrypted with a cipher or digest
// that OpenSSL 3.0 keeps in its legacy provider (single DES, Blowfish, CAST5, IDEA, SEED, RC2, RC4,
// RC5, MD2, MD4), in a DEK-Info header or as PKCS#8, or is PKCS#8 whose key derivation asks for
// more than the limits above. OpenSSL 1.1.1, which the production build links, opens a
// legacy-cipher key and 3.0 does not; refusing it on both makes them answer alike. Unencrypted and
// unreadable blocks are left to the decoder.
bool pemBlockEncryptionAccepted(const PemBlock& block);

}  // namespace orriscore
