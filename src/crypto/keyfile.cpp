#include "crypto/keyfile.h"

#include <cstring>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "common/biobytes.h"
#include "crypto/curve.h"
#include "crypto/pemblock.h"
#include "crypto/pemcipher.h"

namespace orriscore {

// The passphrase goes straight from the caller's array into OpenSSL's buffer, which OpenSSL wipes
// after use, so no copy of it is left with us.
int passphraseCallback(char* buf, int size, int /*rwflag*/, void* userdata) {
    const auto* passphrase = static_cast<const QByteArray*>(userdata);
    if (!passphrase || buf == nullptr || passphrase->size() >= size) return 0;
    std::memcpy(buf, passphrase->constData(), static_cast<size_t>(passphrase->size()));
    buf[passphrase->size()] = '\0';
    return passphrase->size();
}

namespace {

// ES256 is ECDSA on P-256 alone. A key on another curve, even one of 256 bits (secp256k1,
// brainpoolP256r1), would sign, and its JWK would claim P-256 for a point that is not on it.
// Explicit parameters are named by the decoder when they are exactly a known curve's, so the name
// decides for them too.
bool isP256(const EC_KEY* key) {
    const EC_GROUP* group = key ? EC_KEY_get0_group(key) : nullptr;
    return group && EC_GROUP_get_curve_name(group) == kSigningCurve.nid;
}

// The private scalar lies in [1, n-1], as EC_KEY_check_key asks. The decoder takes any octets: a
// larger scalar would still match a public point made from d mod n, and then sign as d mod n or,
// above 2^256, not at all.
bool scalarInRange(const EC_KEY* key) {
    const EC_GROUP* group = EC_KEY_get0_group(key);
    const BIGNUM* d = EC_KEY_get0_private_key(key);
    const BIGNUM* order = group ? EC_GROUP_get0_order(group) : nullptr;
    return d && order && !BN_is_zero(d) && !BN_is_negative(d) && BN_cmp(d, order) < 0;
}

// The public point a private key carries is d*G: otherwise its JWK would name a key that did not
// make the signatures. resourceFault, when given, is set when the check itself could not be made.
bool publicPointMatches(const EC_KEY* key, bool* resourceFault = nullptr) {
    const EC_GROUP* group = EC_KEY_get0_group(key);
    const EC_POINT* point = EC_KEY_get0_public_key(key);
    const BIGNUM* d = EC_KEY_get0_private_key(key);
    if (!group || !point || !d) return false;
    EcPointPtr derived(EC_POINT_new(group));
    BnCtxPtr ctx(BN_CTX_new());
    if (!derived || !ctx ||
        EC_POINT_mul(group, derived.get(), d, nullptr, nullptr, ctx.get()) != 1) {
        if (resourceFault) *resourceFault = true;
        return false;
    }
    // 0 equal, 1 not equal, -1 when the comparison failed.
    const int differs = EC_POINT_cmp(group, derived.get(), point, ctx.get());
    if (differs < 0 && resourceFault) *resourceFault = true;
    return differs == 0;
}

// Whether a failed OpenSSL step refused the input: its queue names a reason, and none of them is
// one OpenSSL gives when it ran out of memory or could not set itself up (an allocation deep in a
// cipher's set-up surfaces as an initialisation error). An empty queue says nothing about the text,
// so it counts as a resource fault too. Empties the queue.
// knownCipher: the block's DEK-Info names AES-256-CBC, which every OpenSSL has, so OpenSSL 1.1's
// "unsupported encryption" for it means its cipher table could not be set up.
bool inputRefused(bool knownCipher = false) {
    bool named = false;
    bool resources = false;
    while (const unsigned long error = ERR_get_error()) {
        const int reason = ERR_GET_REASON(error);
        const bool internal =
            reason == ERR_R_MALLOC_FAILURE || reason == ERR_R_INTERNAL_ERROR ||
            reason == ERR_R_INIT_FAIL ||
            (ERR_GET_LIB(error) == ERR_LIB_EVP && reason == EVP_R_INITIALIZATION_ERROR) ||
            (knownCipher && ERR_GET_LIB(error) == ERR_LIB_PEM &&
             reason == PEM_R_UNSUPPORTED_ENCRYPTION);
        if (internal) {
            resources = true;
        } else {
            named = true;
        }
    }
    return named && !resources;
}

// The EC key of a PKCS#8 PrivateKeyInfo; null for another algorithm's key.
EcKeyPtr ecKeyOf(const PKCS8_PRIV_KEY_INFO* info) {
    EvpPkeyPtr pkey(info ? EVP_PKCS82PKEY(info) : nullptr);
    return EcKeyPtr(pkey ? EVP_PKEY_get1_EC_KEY(pkey.get()) : nullptr);
}

// What PEM_bytes_read_bio takes as a private key block (PEM_STRING_EVP_PKEY): PKCS#8 in either
// form, "<type> PRIVATE KEY" of a type with a traditional form (EC, RSA, DSA), and its own name.
bool isPrivateKeyBlock(const char* name) {
    for (const char* known : {PEM_STRING_ECPRIVATEKEY, PEM_STRING_PKCS8INF, PEM_STRING_PKCS8,
                              PEM_STRING_RSA, PEM_STRING_DSA, PEM_STRING_EVP_PKEY}) {
        if (std::strcmp(name, known) == 0) return true;
    }
    return false;
}

// The first private key block, block by block from where the BIO stands: one pass over the text,
// whatever comes after the key. False when a block before it is damaged or none comes, as for
// PEM_bytes_read_bio.
bool readFirstKeyBlock(BIO* bio, PemBlock& block) {
    for (;;) {
        block.reset();
        if (PEM_read_bio(bio, &block.name, &block.header, &block.der, &block.size) != 1) {
            return false;
        }
        if (isPrivateKeyBlock(block.name)) return true;
    }
}

// The key of a decrypted private key block, before any check of what it is. OpenSSL 3's own
// reader builds a decoder chain on every call, which would be most of a sign-in's first call.
// Null with fault set when a step failed for want of resources rather than on the bytes.
EcKeyPtr decodeKeyBlock(const PemBlock& block, const QByteArray& passphrase, bool& fault) {
    bool otherAlgorithm = false;
    EcKeyPtr key = [&]() -> EcKeyPtr {
        const unsigned char* p = block.der;
        if (std::strcmp(block.name, PEM_STRING_ECPRIVATEKEY) == 0) {
            if (EcKeyPtr sec1{d2i_ECPrivateKey(nullptr, &p, block.size)}) return sec1;
            // The PKCS#8 attempt's reasons would hide why the SEC 1 one failed.
            fault = !inputRefused();
            p = block.der;
            const Pkcs8InfoPtr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, block.size));
            return ecKeyOf(info.get());
        }
        if (std::strcmp(block.name, PEM_STRING_PKCS8INF) == 0) {
            const Pkcs8InfoPtr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, block.size));
            return ecKeyOf(info.get());
        }
        if (std::strcmp(block.name, PEM_STRING_PKCS8) == 0) {
            const X509SigPtr sealed(d2i_X509_SIG(nullptr, &p, block.size));
            if (!sealed) return nullptr;
            char buffer[PEM_BUFSIZE];
            const int length =
                passphraseCallback(buffer, sizeof buffer, 0, const_cast<QByteArray*>(&passphrase));
            const Pkcs8InfoPtr info(PKCS8_decrypt(sealed.get(), buffer, length));
            OPENSSL_cleanse(buffer, sizeof buffer);
            return ecKeyOf(info.get());
        }
        // Another algorithm's key ("RSA PRIVATE KEY"...), refused without asking OpenSSL.
        otherAlgorithm = true;
        return nullptr;
    }();
    if (!key && !otherAlgorithm && !inputRefused()) fault = true;
    return key;
}

}  // namespace

bool readPrivateKeyBlock(const QByteArray& pem, PemBlock& block) {
    // The PEM text up to its first NUL byte (QByteArray always ends in one).
    BioPtr bio(BIO_new_mem_buf(pem.constData(), -1));
    return bio && readFirstKeyBlock(bio.get(), block);
}

EcKeyPtr readPrivateKeyPem(const QByteArray& pem, const QByteArray& passphrase,
                           bool* resourceFault) {
    bool fault = false;
    EcKeyPtr key = [&]() -> EcKeyPtr {
        PemBlock block;
        // A BIO that could not be made names ERR_R_MALLOC_FAILURE, or nothing: a fault either way.
        if (!readPrivateKeyBlock(pem, block)) {
            fault = !inputRefused();
            return nullptr;
        }
        if (!pemBlockEncryptionAccepted(block)) return nullptr;
        // The traditional form's DEK-Info encryption, decrypted in place (nothing to do without
        // one).
        EVP_CIPHER_INFO cipher;
        if (PEM_get_EVP_CIPHER_INFO(block.header, &cipher) != 1 ||
            PEM_do_header(&cipher, block.der, &block.size, passphraseCallback,
                          const_cast<QByteArray*>(&passphrase)) != 1) {
            fault = !inputRefused(block.header &&
                                  std::strstr(block.header, "DEK-Info: AES-256-CBC,") != nullptr);
            return nullptr;
        }
        EcKeyPtr decoded = decodeKeyBlock(block, passphrase, fault);
        if (!decoded) return nullptr;
        if (!isP256(decoded.get()) || !scalarInRange(decoded.get()) ||
            !publicPointMatches(decoded.get(), &fault)) {
            return nullptr;
        }
        return decoded;
    }();
    // Steps that failed on the way and were got round leave reasons too; none is for a later
    // caller.
    ERR_clear_error();
    if (resourceFault) *resourceFault = !key && fault;
    return key;
}

bool isUsableP256KeyPair(const EC_KEY* key) {
    return isP256(key) && scalarInRange(key) && publicPointMatches(key);
}

EcKeyPtr generateP256Key() {
    EcKeyPtr key(EC_KEY_new_by_curve_name(kSigningCurve.nid));
    if (!key || EC_KEY_generate_key(key.get()) != 1) return nullptr;
    // Named-curve parameters, so readers see the curve's OID rather than explicit parameters.
    EC_KEY_set_asn1_flag(key.get(), OPENSSL_EC_NAMED_CURVE);
    return key;
}

// The bytes PEM_write_bio_EC_PUBKEY writes but without OpenSSL 3's encoder set-up. Always the
// uncompressed point, as the host writes it: a key read from a PEM that stores its point
// compressed keeps that form, and its public PEM would not match the host's.
QByteArray publicKeyPem(EC_KEY* key) {
    if (!key || !EC_KEY_get0_public_key(key)) return QByteArray();
    EC_KEY_set_conv_form(key, POINT_CONVERSION_UNCOMPRESSED);
    unsigned char* der = nullptr;
    const int size = i2d_EC_PUBKEY(key, &der);
    const SslBytesPtr held(der);
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (size <= 0 || !bio || PEM_write_bio(bio.get(), PEM_STRING_PUBLIC, "", der, size) <= 0) {
        return QByteArray();
    }
    return memoryBioBytes(bio.get());
}

QByteArray privateKeyPem(EC_KEY* key, const QByteArray& passphrase) {
    // An empty passphrase would make OpenSSL fall back to prompting on the terminal.
    if (!key || passphrase.isEmpty()) return QByteArray();
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_ECPrivateKey(bio.get(), key, EVP_aes_256_cbc(), nullptr, 0,
                                   passphraseCallback, const_cast<QByteArray*>(&passphrase)) != 1) {
        return QByteArray();
    }
    return memoryBioBytes(bio.get());
}

}  // namespace orriscore
