#pragma once

#include <QByteArray>

// The cipher of a region's blob, whose layout regionformat.h gives, for the library's reader and
// every writer (the host kit, the tools, the fuzzer).
namespace orriscore {

// The fewest bytes a region's cipher key value may have: the AES key is derived from it (in
// regioncipher.cpp alone), and a shorter value is refused by the reader and every writer.
constexpr int kMinimumCipherKeyLength = 32;

// Whether a cipher key value is long enough to derive the AES key from.
inline bool isUsableCipherKey(const QByteArray& cipherKey) {
    return cipherKey.size() >= kMinimumCipherKeyLength;
}

// The blob of plain under the given IV, which must be 16 bytes (a writer draws a fresh one for
// every write). Empty when the key is not usable, the IV is not 16 bytes or OpenSSL fails.
QByteArray encryptData(const QByteArray& plain, const QByteArray& cipherKey, const QByteArray& iv);

// The plaintext of a blob. A blob without a whole IV, or a key that is not usable, yields none.
// A final step that fails (wrong key, damaged ciphertext, bad padding) adds nothing: the result is
// then what the update step produced, which the JSON step refuses. *whole, when given, tells
// whether the final step checked the padding. *failed, when given, tells whether OpenSSL could not
// set up the decryption at all (memory, a failed call), which says nothing about the blob.
QByteArray decryptData(const QByteArray& blob, const QByteArray& cipherKey, bool* whole = nullptr,
                       bool* failed = nullptr);

}  // namespace orriscore
