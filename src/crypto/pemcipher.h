#pragma once

#include <QByteArray>

namespace orriscore {

// True unless a PEM block of the text (up to its first NUL byte) is encrypted under another cipher
// than the key pair format's AES-256-CBC, in a DEK-Info header or as PKCS#8 (PBES2). OpenSSL 1.1.1
// opens every cipher it has (DES-CBC, Blowfish, CAST5, SEED, RC2...), 3.0 only those of its default
// provider; taking the format's cipher alone makes both answer alike. Unencrypted blocks are left
// to the decoder.
bool pemEncryptedOnlyWithAes256Cbc(const QByteArray& pem);

}  // namespace orriscore
