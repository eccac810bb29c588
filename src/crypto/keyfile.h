#pragma once

#include <QByteArray>

#include "common/sslptr.h"
#include "crypto/pemblock.h"

namespace orriscore {

// OpenSSL's password callback (pem_password_cb) for the private key PEM, its userdata the
// passphrase as a const QByteArray*. The passphrase must fit with its NUL; otherwise it gives 0
// and the PEM operation fails.
int passphraseCallback(char* buf, int size, int rwflag, void* userdata);

// The key-pair files of the key-pair region, read and written in one place for the engine and the
// host's generator.

// The P-256 key of a private key PEM (the text up to its first NUL byte), read as OpenSSL 1.1's
// PEM_read_bio_ECPrivateKey reads it: the first block named as a private key decides, in any of
// the forms below. Null unless it opens under the passphrase and is a usable P-256 key pair.
//   "EC PRIVATE KEY": SEC 1 ECPrivateKey DER (or PKCS#8 in the same bytes), encrypted under the
//                     passphrase when its Proc-Type and DEK-Info headers say so;
//   "PRIVATE KEY":    PKCS#8 PrivateKeyInfo;
//   "ENCRYPTED PRIVATE KEY": PKCS#8 under a password-based scheme.
// A cipher or digest that OpenSSL 3 keeps in its legacy provider is refused on 1.1 and 3 alike.
// When given, resourceFault tells a null apart: true when a step failed for want of memory or with
// an OpenSSL call that named no reason about the text (a key that may well be sound), false when
// the text itself is refused. Leaves OpenSSL's error queue empty.
EcKeyPtr readPrivateKeyPem(const QByteArray& pem, const QByteArray& passphrase,
                           bool* resourceFault = nullptr);

// The block of a private key PEM (the text up to its first NUL byte) that readPrivateKeyPem reads,
// as read and not yet decrypted: the first one named as a private key. False when a block before
// it is damaged or none comes. For tools that tell why a key is refused: they judge the same block.
bool readPrivateKeyBlock(const QByteArray& pem, PemBlock& block);

// A key pair the engine can sign with: on P-256, its private scalar d in [1, n-1], and its public
// point d*G.
bool isUsableP256KeyPair(const EC_KEY* key);

// A fresh P-256 key with named-curve parameters; null when OpenSSL fails.
EcKeyPtr generateP256Key();

// SubjectPublicKeyInfo PEM ("PUBLIC KEY"), the point always uncompressed; empty when the key has
// no public point or OpenSSL fails.
QByteArray publicKeyPem(EC_KEY* key);

// Traditional SEC 1 EC private key PEM ("EC PRIVATE KEY"), AES-256-CBC under the passphrase:
// the DEK-Info header carries the cipher and its IV, the key comes from the passphrase through
// EVP_BytesToKey (MD5, as PEM does). Empty on failure, and for a passphrase that is empty or does
// not fit OpenSSL's passphrase buffer with its NUL (1023 bytes at most), which no reader here could
// open.
QByteArray privateKeyPem(EC_KEY* key, const QByteArray& passphrase);

}  // namespace orriscore
