#include "sharedstate/regioncipher.h"

#include <openssl/err.h>

#include "common/sslptr.h"
#include "sharedstate/regionformat.h"

namespace orriscore {
namespace {

using orrisformat::kAesBlockSize;
using orrisformat::kAesKeyLength;
using orrisformat::kIvLength;

static_assert(kMinimumCipherKeyLength >= kAesKeyLength, "the AES key is taken from the value");

const unsigned char* bytesOf(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// The AES-256 key of a usable cipher key value: its first 32 bytes.
const unsigned char* aesKeyOf(const QByteArray& cipherKey) { return bytesOf(cipherKey); }

}  // namespace

QByteArray encryptData(const QByteArray& plain, const QByteArray& cipherKey, const QByteArray& iv) {
    if (!isUsableCipherKey(cipherKey) || iv.size() != kIvLength) {
        return QByteArray();
    }
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, aesKeyOf(cipherKey),
                                   bytesOf(iv)) != 1) {
        // A failed step's reasons belong to no later caller.
        ERR_clear_error();
        return QByteArray();
    }
    // IV | ciphertext; PKCS#7 adds 1 to 16 bytes to the plaintext.
    QByteArray out = iv;
    out.append(QByteArray(plain.size() + kAesBlockSize, '\0'));
    auto* cipherBytes = reinterpret_cast<unsigned char*>(out.data()) + kIvLength;
    int updateLength = 0;
    int finalLength = 0;
    if (EVP_EncryptUpdate(ctx.get(), cipherBytes, &updateLength, bytesOf(plain), plain.size()) !=
            1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipherBytes + updateLength, &finalLength) != 1) {
        ERR_clear_error();
        return QByteArray();
    }
    out.truncate(kIvLength + updateLength + finalLength);
    return out;
}

QByteArray decryptData(const QByteArray& blob, const QByteArray& cipherKey, bool* whole,
                       bool* failed) {
    if (whole) {
        *whole = false;
    }
    if (failed) {
        *failed = false;
    }
    // A key that ends early (a value with a zero byte) is not padded out: AES-256 needs all 32.
    if (blob.size() < kIvLength || !isUsableCipherKey(cipherKey)) {
        return QByteArray();
    }
    const QByteArray iv = blob.left(kIvLength);
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, aesKeyOf(cipherKey),
                                   bytesOf(iv)) != 1) {
        ERR_clear_error();
        if (failed) {
            *failed = true;
        }
        return QByteArray();
    }
    // Decryption writes at most the ciphertext's length plus one block; the blob's length covers
    // that.
    QByteArray out(blob.size(), '\0');
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    int updateLength = 0;
    int finalLength = 0;
    // The results do not decide the output: it holds what the steps wrote, and a failed final step
    // adds nothing. An update fails on no ciphertext (CBC decrypts any bytes), only when OpenSSL
    // itself cannot go on, which the caller hears of.
    if (EVP_DecryptUpdate(ctx.get(), outBytes, &updateLength, bytesOf(blob) + kIvLength,
                          blob.size() - kIvLength) != 1 &&
        failed) {
        *failed = true;
    }
    if (updateLength < 0) {
        updateLength = 0;
    }
    const bool padded = EVP_DecryptFinal_ex(ctx.get(), outBytes + updateLength, &finalLength) == 1;
    if (finalLength < 0) {
        finalLength = 0;
    }
    if (!padded) {
        // OpenSSL names a reason for every blob it refuses (bad decrypt, a wrong final block); a
        // final step that fails without one could not run.
        if (failed && ERR_peek_error() == 0) {
            *failed = true;
        }
        // Its reason is for no later caller.
        ERR_clear_error();
    }
    if (whole) {
        *whole = padded;
    }
    out.truncate(updateLength + finalLength);
    return out;
}

}  // namespace orriscore
