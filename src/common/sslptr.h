#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

// Owning holders for OpenSSL objects: each frees its object with the matching function, so every
// early return releases what was made.
namespace orriscore {

template <auto FreeFn>
struct SslDeleter {
    template <typename T>
    void operator()(T* p) const {
        FreeFn(p);
    }
};

using BioPtr = std::unique_ptr<BIO, SslDeleter<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, SslDeleter<BN_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, SslDeleter<BN_CTX_free>>;
using EcKeyPtr = std::unique_ptr<EC_KEY, SslDeleter<EC_KEY_free>>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, SslDeleter<EC_GROUP_free>>;
using EcPointPtr = std::unique_ptr<EC_POINT, SslDeleter<EC_POINT_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, SslDeleter<ECDSA_SIG_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, SslDeleter<EVP_CIPHER_CTX_free>>;

}  // namespace orriscore
