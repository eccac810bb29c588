#include "crypto/pemcipher.h"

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

// The cipher (and for the older schemes, the digest) of a PKCS#8 EncryptedPrivateKeyInfo.
bool pkcs8NeedsNoLegacyAlgorithm(const unsigned char* der, long length) {
    using Pbes2ParamsPtr = std::unique_ptr<PBE2PARAM, SslDeleter<PBE2PARAM_free>>;
    X509SigPtr sealed(d2i_X509_SIG(nullptr, &der, length));
    const X509_ALGOR* scheme = nullptr;
    if (sealed) X509_SIG_get0(sealed.get(), &scheme, nullptr);
    if (!scheme) return true;
    const int schemeNid = OBJ_obj2nid(scheme->algorithm);
    if (schemeNid == NID_pbes2) {
        if (!scheme->parameter || scheme->parameter->type != V_ASN1_SEQUENCE) return true;
        const ASN1_STRING* sequence = scheme->parameter->value.sequence;
        const unsigned char* p = ASN1_STRING_get0_data(sequence);
        Pbes2ParamsPtr params(d2i_PBE2PARAM(nullptr, &p, ASN1_STRING_length(sequence)));
        return !params || !params->encryption ||
               !isLegacyIn3(OBJ_obj2nid(params->encryption->algorithm));
    }
    // PKCS#5 v1.5 and PKCS#12 schemes name their cipher and digest together.
    int cipherNid = NID_undef;
    int digestNid = NID_undef;
    if (EVP_PBE_find(EVP_PBE_TYPE_OUTER, schemeNid, &cipherNid, &digestNid, nullptr) != 1) {
        return true;
    }
    return !isLegacyIn3(cipherNid) && !isLegacyIn3(digestNid);
}

}  // namespace

bool blockNeedsNoLegacyAlgorithm(const PemBlock& block) {
    EVP_CIPHER_INFO cipher;
    if (PEM_get_EVP_CIPHER_INFO(block.header, &cipher) == 1 && cipher.cipher != nullptr &&
        isLegacyIn3(EVP_CIPHER_nid(cipher.cipher))) {
        return false;
    }
    // A DEK-Info cipher this OpenSSL lacks is left to the decoder, which cannot open it either.
    ERR_clear_error();
    return !block.name || std::strcmp(block.name, PEM_STRING_PKCS8) != 0 ||
           pkcs8NeedsNoLegacyAlgorithm(block.der, block.size);
}

}  // namespace orriscore
