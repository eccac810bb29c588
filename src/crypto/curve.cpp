#include "crypto/curve.h"

#include <openssl/sha.h>

namespace orriscore {

bool sha256Digest(const char* data, size_t size, unsigned char* out) {
    SHA256_CTX ctx;
    return SHA256_Init(&ctx) == 1 && SHA256_Update(&ctx, data, size) == 1 &&
           SHA256_Final(out, &ctx) == 1;
}

static_assert(SHA256_DIGEST_LENGTH == kEs256P256.digestBytes, "ES256's digest");

}  // namespace orriscore
