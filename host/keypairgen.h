#pragma once

#include <QByteArray>

namespace orrishost {

// A fresh P-256 key pair in the forms the key-pair region carries:
//   publicPem:  SubjectPublicKeyInfo PEM ("BEGIN PUBLIC KEY");
//   privatePem: traditional EC private key PEM ("BEGIN EC PRIVATE KEY"), encrypted with AES-256-CBC
//               under the passphrase (Proc-Type/DEK-Info headers).
// Both are written by the library's own key-file module, so the library reads them as written.
// False, leaving both untouched, when the passphrase is empty or longer than 1023 bytes (the most
// OpenSSL's passphrase buffer takes, for the library as for this writer) or OpenSSL fails.
bool generateKeyPair(const QByteArray& passphrase, QByteArray& publicPem, QByteArray& privatePem);

// The key-pair region's plaintext: compact JSON {"priv": ..., "pub": ...}.
QByteArray keyPairJson(const QByteArray& publicPem, const QByteArray& privatePem);

// A copy of a PEM whose base64 body no longer decodes (characters outside the alphabet in its first
// body line), so no passphrase reads it; headers and armour lines stay as they were.
QByteArray damagedPem(const QByteArray& pem);

}  // namespace orrishost
