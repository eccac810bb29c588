#pragma once

#include <openssl/crypto.h>

namespace orriscore {

// One PEM block as PEM_read_bio hands it out: its name, its headers and its DER. The DER is wiped
// before it is freed, as it holds the private key once the block is decrypted (or when it never
// was encrypted).
struct PemBlock {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* der = nullptr;
    long size = 0;

    PemBlock() = default;
    PemBlock(const PemBlock&) = delete;
    PemBlock& operator=(const PemBlock&) = delete;
    ~PemBlock() { reset(); }

    void reset() {
        OPENSSL_clear_free(der, static_cast<size_t>(size));
        OPENSSL_free(header);
        OPENSSL_free(name);
        name = header = nullptr;
        der = nullptr;
        size = 0;
    }
};

}  // namespace orriscore
