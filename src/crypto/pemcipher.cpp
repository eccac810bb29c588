#include "crypto/pemcipher.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/sslptr.h"
#include "crypto/pemblock.h"

namespace orriscore {

namespace {

// By short name: what OpenSSL 3.0 moved to its legacy provider of the algorithms a PEM's encryption
// can name. Triple DES ("DES-EDE...") stayed in the default provider.
bool isLegacyIn3(int nid) {
    const char* name = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
    if (!name || std::strncmp(name, "DES-EDE", 7) == 0) return false;
    for (const char* prefix :
         {"DES-", "DESX", "BF-", "CAST5-", "IDEA-", "SEED-", "RC2", "RC4", "RC5", "MD2", "MD4"}) {
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
    }
    return false;
}

using Pbes2ParamsPtr = std::unique_ptr<PBE2PARAM, SslDeleter<PBE2PARAM_free>>;
using Pbkdf2ParamsPtr = std::unique_ptr<PBKDF2PARAM, SslDeleter<PBKDF2PARAM_free>>;
using PbeParamsPtr = std::unique_ptr<PBEPARAM, SslDeleter<PBEPARAM_free>>;
using ScryptParamsPtr = std::unique_ptr<SCRYPT_PARAMS, SslDeleter<SCRYPT_PARAMS_free>>;

// The parameters of an algorithm identifier as the given ASN.1 type; null when they are not.
template <typename Params, typename Holder>
Holder parametersAs(const X509_ALGOR* algorithm,
                    Params* (*decode)(Params**, const unsigned char**, long)) {
    if (!algorithm || !algorithm->parameter || algorithm->parameter->type != V_ASN1_SEQUENCE) {
        return nullptr;
    }
    const ASN1_STRING* sequence = algorithm->parameter->value.sequence;
    const unsigned char* p = ASN1_STRING_get0_data(sequence);
    return Holder(decode(nullptr, &p, ASN1_STRING_length(sequence)));
}

// A count at most `most`; a negative count or one past 64 bits is refused too.
bool countUpTo(const ASN1_INTEGER* count, uint64_t most, uint64_t& value) {
    return count && ASN1_INTEGER_get_uint64(&value, count) == 1 && value <= most;
}

// scrypt's work, N * r * p, within its bound, counted without overflow. A zero r or p is left to
// the decoder, which refuses it.
bool scryptWithinBounds(const SCRYPT_PARAMS* params) {
    uint64_t n = 0, r = 0, p = 0;
    if (!countUpTo(params->costParameter, kMostScryptWork, n) ||
        !countUpTo(params->blockSize, kMostScryptWork, r) ||
        !countUpTo(params->parallelizationParameter, kMostScryptWork, p)) {
        return false;
    }
    return r == 0 || p == 0 || (n <= kMostScryptWork / r && n * r <= kMostScryptWork / p);
}

// The key derivation of PBES2: PBKDF2's iterations or scrypt's work. Another function, or
// parameters that do not parse, are left to the decoder, which cannot use them either.
bool pbes2DerivationWithinBounds(const PBE2PARAM* params) {
    if (!params->keyfunc) return true;
    uint64_t count = 0;
    switch (OBJ_obj2nid(params->keyfunc->algorithm)) {
        case NID_id_pbkdf2: {
            const auto pbkdf2 =
                parametersAs<PBKDF2PARAM, Pbkdf2ParamsPtr>(params->keyfunc, d2i_PBKDF2PARAM);
            return !pbkdf2 || countUpTo(pbkdf2->iter, kMostKeyDerivationIterations, count);
        }
        case NID_id_scrypt: {
            const auto scrypt =
                parametersAs<SCRYPT_PARAMS, ScryptParamsPtr>(params->keyfunc, d2i_SCRYPT_PARAMS);
            return !scrypt || scryptWithinBounds(scrypt.get());
        }
        default:
            return true;
    }
}

// A PKCS#8 EncryptedPrivateKeyInfo: its cipher (and for the older schemes, its digest) is none of
// OpenSSL 3's legacy algorithms, and its key derivation asks for no more than the limits.
bool pkcs8Accepted(const unsigned char* der, long length) {
    X509SigPtr sealed(d2i_X509_SIG(nullptr, &der, length));
    const X509_ALGOR* scheme = nullptr;
    if (sealed) X509_SIG_get0(sealed.get(), &scheme, nullptr);
    if (!scheme) return true;
    const int schemeNid = OBJ_obj2nid(scheme->algorithm);
    if (schemeNid == NID_pbes2) {
        const auto params = parametersAs<PBE2PARAM, Pbes2ParamsPtr>(scheme, d2i_PBE2PARAM);
        return !params ||
               ((!params->encryption || !isLegacyIn3(OBJ_obj2nid(params->encryption->algorithm))) &&
                pbes2DerivationWithinBounds(params.get()));
    }
    // PKCS#5 v1.5 and PKCS#12 schemes name their cipher and digest together, and carry a salt and
    // an iteration count.
    int cipherNid = NID_undef;
    int digestNid = NID_undef;
    if (EVP_PBE_find(EVP_PBE_TYPE_OUTER, schemeNid, &cipherNid, &digestNid, nullptr) != 1) {
        return true;
    }
    if (isLegacyIn3(cipherNid) || isLegacyIn3(digestNid)) return false;
    const auto pbe = parametersAs<PBEPARAM, PbeParamsPtr>(scheme, d2i_PBEPARAM);
    uint64_t count = 0;
    return !pbe || countUpTo(pbe->iter, kMostKeyDerivationIterations, count);
}

}  // namespace

bool pemBlockEncryptionAccepted(const PemBlock& block) {
    EVP_CIPHER_INFO cipher;
    if (PEM_get_EVP_CIPHER_INFO(block.header, &cipher) == 1 && cipher.cipher != nullptr &&
        isLegacyIn3(EVP_CIPHER_nid(cipher.cipher))) {
        return false;
    }
    // A DEK-Info cipher this OpenSSL lacks is left to the decoder, which cannot open it either.
    ERR_clear_error();
    return !block.name || std::strcmp(block.name, PEM_STRING_PKCS8) != 0 ||
           pkcs8Accepted(block.der, block.size);
}

}  // namespace orriscore
