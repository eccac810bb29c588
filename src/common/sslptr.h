#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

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

// Bytes OpenSSL allocated for the caller (an i2d function's output); OPENSSL_free is a macro.
inline void freeSslBytes(unsigned char* p) { OPENSSL_free(p); }

using BioPtr = std::unique_ptr<BIO, SslDeleter<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, SslDeleter<BN_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, SslDeleter<BN_CTX_free>>;
using EcKeyPtr = std::unique_ptr<EC_KEY, SslDeleter<EC_KEY_free>>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, SslDeleter<EC_GROUP_free>>;
using EcPointPtr = std::unique_ptr<EC_POINT, SslDeleter<EC_POINT_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, SslDeleter<ECDSA_SIG_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, SslDeleter<EVP_CIPHER_CTX_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, SslDeleter<EVP_PKEY_free>>;
using Pkcs8InfoPtr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, SslDeleter<PKCS8_PRIV_KEY_INFO_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, SslDeleter<X509_SIG_free>>;
using SslBytesPtr = std::unique_ptr<unsigned char, SslDeleter<freeSslBytes>>;

}  // namespace orriscore
