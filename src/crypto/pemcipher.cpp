#include "crypto/pemcipher.h"

#include <cstring>

#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/sslptr.h"

namespace orriscore {

namespace {

// Whether a PKCS#8 EncryptedPrivateKeyInfo is sealed with PBES2 under AES-256-CBC.
bool pkcs8UnderAes256Cbc(const unsigned char* der, long length) {
    using SealedKeyPtr = std::unique_ptr<X509_SIG, SslDeleter<X509_SIG_free>>;
    using Pbes2ParamsPtr = std::unique_ptr<PBE2PARAM, SslDeleter<PBE2PARAM_free>>;
    SealedKeyPtr sealed(d2i_X509_SIG(nullptr, &der, length));
    if (!sealed) return false;
    const X509_ALGOR* scheme = nullptr;
    X509_SIG_get0(sealed.get(), &scheme, nullptr);
    if (!scheme || OBJ_obj2nid(scheme->algorithm) != NID_pbes2 || !scheme->parameter ||
        scheme->parameter->type != V_ASN1_SEQUENCE) {
        return false;
    }
    const ASN1_STRING* sequence = scheme->parameter->value.sequence;
    const unsigned char* p = ASN1_STRING_get0_data(sequence);
    Pbes2ParamsPtr params(d2i_PBE2PARAM(nullptr, &p, ASN1_STRING_length(sequence)));
    return params && params->encryption &&
           OBJ_obj2nid(params->encryption->algorithm) == NID_aes_256_cbc;
}

}  // namespace

bool pemEncryptedOnlyWithAes256Cbc(const QByteArray& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.constData(), -1));
    if (!bio) return false;
    bool allowed = true;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) break;
        EVP_CIPHER_INFO cipher;
        if (PEM_get_EVP_CIPHER_INFO(header, &cipher) != 1 ||
            (cipher.cipher != nullptr && EVP_CIPHER_nid(cipher.cipher) != NID_aes_256_cbc) ||
            (std::strcmp(name, PEM_STRING_PKCS8) == 0 && !pkcs8UnderAes256Cbc(data, length))) {
            allowed = false;
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_clear_free(data, static_cast<size_t>(length));  // a plain key block is the key
        if (!allowed) break;
    }
    // The end of the text leaves "no start line" behind.
    ERR_clear_error();
    return allowed;
}

}  // namespace orriscore
