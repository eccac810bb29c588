#include "support/refusedblob.h"

#include <openssl/evp.h>

#include "common/sslptr.h"
#include "host/regionwriter.h"
#include "sharedstate/regionformat.h"

namespace orristest {
namespace {

// Whether the cipher's final step accepts blob (IV | ciphertext) under key, told by OpenSSL alone.
bool paddingAccepted(const QByteArray& blob, const QByteArray& key) {
    orriscore::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    QByteArray out(blob.size() + orrisformat::kAesBlockSize, '\0');
    int length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.constData());
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    return ctx &&
           EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.constData()),
                              bytes) == 1 &&
           EVP_DecryptUpdate(ctx.get(), outBytes, &length, bytes + orrisformat::kIvLength,
                             blob.size() - orrisformat::kIvLength) == 1 &&
           EVP_DecryptFinal_ex(ctx.get(), outBytes + length, &length) == 1;
}

}  // namespace

QString blobRefusedBy(const QByteArray& key, const QByteArray& otherKey) {
    for (;;) {
        const QByteArray blob = orrishost::encryptBlob(R"({"SecureLogin":true})", otherKey);
        if (!blob.isEmpty() && !paddingAccepted(blob, key)) {
            return QString::fromLatin1(blob.toHex());
        }
    }
}

}  // namespace orristest
