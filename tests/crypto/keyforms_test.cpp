// Key PEMs that OpenSSL 1.1.1 (the production's) and 3.0 (the other stages') read differently: the
// engine gives the same answer on both. The openssl11 stage runs these against 1.1.1.
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <QFile>

#include "common/biobytes.h"
#include "crypto/cryptotestsupport.h"
#include "crypto/kecdsacrypto.h"
#include "crypto/pemcipher.h"

namespace {

using cryptotest::MemoryContainer;
using orriscore::KECDSACrypto;

// The passphrase tests/data/keys/p256-des-cbc.pem is encrypted under.
const QByteArray kPassphrase = QByteArrayLiteral("engine-test-passphrase-0123456789");

QPair<QByteArray, QByteArray> jwkCoordinates(const QByteArray& jwkText) {
    const QJsonObject members = cryptotest::engineJwkMembers(jwkText);
    return {cryptotest::fromBase64Url(members.value(QStringLiteral("x")).toString().toLatin1()),
            cryptotest::fromBase64Url(members.value(QStringLiteral("y")).toString().toLatin1())};
}

// The engine on a writable container that holds the key's public PEM and pem: the key loads, or it
// is refused as an unreadable PEM is and a fresh pair takes its place.
void expectLoadedOrReplaced(EC_KEY* key, const QByteArray& pem, bool loads) {
    ASSERT_FALSE(pem.isEmpty());
    MemoryContainer container(false);
    container.publicPem = cryptotest::publicPemOf(key);
    container.privatePem = pem;
    KECDSACrypto engine;
    ASSERT_TRUE(engine.init(&container, kPassphrase));
    if (loads) {
        EXPECT_EQ(engine.lastError(), QString());
        EXPECT_TRUE(container.imports.isEmpty());
        EXPECT_EQ(jwkCoordinates(engine.getJwkPublicKey()), cryptotest::coordinates(key));
    } else {
        EXPECT_EQ(engine.lastError(), QStringLiteral("convert privkey failed"));
        ASSERT_EQ(container.imports.size(), 1);
        EXPECT_NE(jwkCoordinates(engine.getJwkPublicKey()), cryptotest::coordinates(key));
    }
}

// A private key PEM that stores its public point compressed: 1.1.1 keeps that form for the key it
// reads, 3.0's decoder does not. The engine derives the uncompressed public PEM the host writes on
// both, so the host's matching pair needs no repair.
TEST(KeyForms, CompressedPointInThePrivatePemGivesTheHostsPublicPem) {
    orriscore::EcKeyPtr key = cryptotest::newSigningKey();
    orriscore::EcKeyPtr compressed(key ? EC_KEY_dup(key.get()) : nullptr);
    ASSERT_TRUE(compressed);
    EC_KEY_set_conv_form(compressed.get(), POINT_CONVERSION_COMPRESSED);
    MemoryContainer container(false);
    container.publicPem = cryptotest::publicPemOf(key.get());
    container.privatePem = cryptotest::encryptedPrivatePemOf(compressed.get(), kPassphrase);

    KECDSACrypto engine;
    ASSERT_TRUE(engine.init(&container, kPassphrase));
    EXPECT_EQ(engine.lastError(), QString());
    EXPECT_TRUE(container.imports.isEmpty());
    EXPECT_EQ(jwkCoordinates(engine.getJwkPublicKey()), cryptotest::coordinates(key.get()));
}

// OpenSSL 1.1.1 opens a private key PEM encrypted with any cipher it has; 3.0 keeps single DES,
// RC2, Blowfish and others in its legacy provider and refuses them. The engine refuses those on
// both, in a DEK-Info header or as PKCS#8, and takes every other cipher as both do.
TEST(KeyForms, PrivateKeyPemUnderALegacyCipherIsRefusedOnBoth) {
    orriscore::EcKeyPtr key = cryptotest::newSigningKey();
    ASSERT_TRUE(key);
    const auto pemUnder = [&](const EVP_CIPHER* cipher) {
        orriscore::BioPtr bio(BIO_new(BIO_s_mem()));
        QByteArray pass = kPassphrase;
        if (PEM_write_bio_ECPrivateKey(bio.get(), key.get(), cipher,
                                       reinterpret_cast<unsigned char*>(pass.data()), pass.size(),
                                       nullptr, nullptr) != 1) {
            return QByteArray();
        }
        return orriscore::memoryBioBytes(bio.get());
    };
    // PKCS#8 EncryptedPrivateKeyInfo: PBES2 with the given cipher, or (nid) another scheme.
    const auto pkcs8Under = [&](const EVP_CIPHER* cipher, int nid) {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_PKEY_new(), EVP_PKEY_free);
        orriscore::BioPtr bio(BIO_new(BIO_s_mem()));
        QByteArray pass = kPassphrase;
        if (!pkey || EVP_PKEY_set1_EC_KEY(pkey.get(), key.get()) != 1 ||
            (nid ? PEM_write_bio_PKCS8PrivateKey_nid(bio.get(), pkey.get(), nid, pass.data(),
                                                     pass.size(), nullptr, nullptr)
                 : PEM_write_bio_PKCS8PrivateKey(bio.get(), pkey.get(), cipher, pass.data(),
                                                 pass.size(), nullptr, nullptr)) != 1) {
            return QByteArray();
        }
        return orriscore::memoryBioBytes(bio.get());
    };
    orriscore::BioPtr parameters(BIO_new(BIO_s_mem()));
    ASSERT_EQ(PEM_write_bio_ECPKParameters(parameters.get(), EC_KEY_get0_group(key.get())), 1);
    const QByteArray parametersPem = orriscore::memoryBioBytes(parameters.get());

    // Written with OpenSSL 3's legacy provider, under kPassphrase (3.0 cannot write them here).
    const auto fixture = [](const char* name) {
        QFile file(QStringLiteral(ORRIS_TEST_DATA_DIR "/keys/") + QString::fromLatin1(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray legacy[] = {fixture("p256-des-cbc.pem"),
                                 fixture("p256-pkcs8-pbes2-des-cbc.pem"),
                                 fixture("p256-pkcs8-pbe-md5-des.pem")};
    if (OpenSSL_version_num() < 0x30000000L) {
        // 1.1.1 itself opens them: the refusal below is the engine's. On 3.0 the decoder fails
        // them by itself, so only the openssl11 stage shows a check of the engine's gone missing.
        for (const QByteArray& pem : legacy) {
            ASSERT_TRUE(cryptotest::readPrivatePem(pem, kPassphrase)) << pem.left(40).constData();
        }
    }

    struct CipherCase {
        const char* name;
        QByteArray pem;
        bool loads;
    };
    const CipherCase cases[] = {
        {"AES-256-CBC", pemUnder(EVP_aes_256_cbc()), true},
        {"unencrypted", pemUnder(nullptr), true},
        {"EC PARAMETERS block, then the key under AES-256-CBC",
         parametersPem + pemUnder(EVP_aes_256_cbc()), true},
        {"DES-EDE3-CBC (triple DES stayed in 3.0's default provider)", pemUnder(EVP_des_ede3_cbc()),
         true},
        {"CAMELLIA-256-CBC", pemUnder(EVP_camellia_256_cbc()), true},
        {"DES-CBC", legacy[0], false},
        {"PKCS#8, unencrypted", pkcs8Under(nullptr, 0), true},
        {"PKCS#8, PBES2 with AES-256-CBC", pkcs8Under(EVP_aes_256_cbc(), 0), true},
        {"PKCS#8, PKCS#12 scheme with triple DES",
         pkcs8Under(nullptr, NID_pbe_WithSHA1And3_Key_TripleDES_CBC), true},
        {"PKCS#8, PBES2 with DES-CBC", legacy[1], false},
        {"PKCS#8, PKCS#5 v1.5 scheme with MD5 and DES", legacy[2], false},
        // Only the block read is looked at: what comes after the key, or a block before it that
        // is no key, does not count.
        {"the key, then a DES-CBC key block", pemUnder(EVP_aes_256_cbc()) + legacy[0], true},
        {"the key, then a legacy PKCS#8 block", pemUnder(EVP_aes_256_cbc()) + legacy[1], true},
        {"a parameters block with a DES-CBC DEK-Info header, then the key",
         "-----BEGIN EC PARAMETERS-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,0123456789ABCDEF"
         "\n\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n" +
             pemUnder(EVP_aes_256_cbc()),
         true},
    };
    for (const CipherCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectLoadedOrReplaced(key.get(), c.pem, c.loads);
    }
}

// An encrypted PKCS#8 block names its own key-derivation work, and a page can hand one over: work
// past the limits is refused before any of it is done, and every count up to them is read. A row
// at a limit does that work twice (written, then read), so each row is a test of its own.
struct KeyDerivationCase {
    const char* name;
    // PBES2 with PBKDF2 and AES-256-CBC, the PKCS#12 scheme with triple DES at count, or scrypt
    // with N, r and p.
    enum Scheme { Pbkdf2, Pkcs12, Scrypt } scheme;
    uint64_t count;
    uint64_t r;
    uint64_t p;
    bool loads;
};

static_assert(orriscore::kMostScryptWork == 16384 * 8 * 8, "the scrypt rows below");
// The limits as the requirement gives them, not the code's constants, so that a changed constant
// fails here.
const KeyDerivationCase kKeyDerivationCases[] = {
    {"Pbkdf2At2048OpenSslsOwn", KeyDerivationCase::Pbkdf2, 2048, 0, 0, true},
    {"Pbkdf2AtTheLimit", KeyDerivationCase::Pbkdf2, 2000000, 0, 0, true},
    {"Pbkdf2OnePastTheLimit", KeyDerivationCase::Pbkdf2, 2000001, 0, 0, false},
    {"Pkcs12At2048", KeyDerivationCase::Pkcs12, 2048, 0, 0, true},
    {"Pkcs12AtTheLimit", KeyDerivationCase::Pkcs12, 2000000, 0, 0, true},
    {"Pkcs12OnePastTheLimit", KeyDerivationCase::Pkcs12, 2000001, 0, 0, false},
    {"ScryptN16384R8P1OpenSslsOwn", KeyDerivationCase::Scrypt, 16384, 8, 1, true},
    {"ScryptN16384R8P8TheLimit", KeyDerivationCase::Scrypt, 16384, 8, 8, true},
    {"ScryptN16384R8P9", KeyDerivationCase::Scrypt, 16384, 8, 9, false},
    {"ScryptN1024R1P1025ALargePInLittleMemory", KeyDerivationCase::Scrypt, 1024, 1, 1025, false},
};

class KeyDerivation : public testing::TestWithParam<KeyDerivationCase> {};

TEST_P(KeyDerivation, IsReadUpToItsLimitAndRefusedPastIt) {
    const KeyDerivationCase& c = GetParam();
    orriscore::EcKeyPtr key = cryptotest::newSigningKey();
    orriscore::EvpPkeyPtr pkey(EVP_PKEY_new());
    ASSERT_TRUE(key && pkey && EVP_PKEY_set1_EC_KEY(pkey.get(), key.get()) == 1);
    const orriscore::Pkcs8InfoPtr info(EVP_PKEY2PKCS8(pkey.get()));
    ASSERT_TRUE(info);
    X509_SIG* sealed = nullptr;
    if (c.scheme == KeyDerivationCase::Scrypt) {
        X509_ALGOR* scheme =
            PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, c.count, c.r, c.p);
        sealed =
            scheme ? PKCS8_set0_pbe(kPassphrase.constData(), kPassphrase.size(), info.get(), scheme)
                   : nullptr;
        if (!sealed) X509_ALGOR_free(scheme);
    } else {
        const bool pbkdf2 = c.scheme == KeyDerivationCase::Pbkdf2;
        sealed =
            PKCS8_encrypt(pbkdf2 ? -1 : NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                          pbkdf2 ? EVP_aes_256_cbc() : nullptr, kPassphrase.constData(),
                          kPassphrase.size(), nullptr, 0, static_cast<int>(c.count), info.get());
    }
    const orriscore::X509SigPtr held(sealed);
    ASSERT_TRUE(sealed);
    orriscore::BioPtr bio(BIO_new(BIO_s_mem()));
    ASSERT_TRUE(bio && PEM_write_bio_PKCS8(bio.get(), sealed) == 1);
    expectLoadedOrReplaced(key.get(), orriscore::memoryBioBytes(bio.get()), c.loads);
}

INSTANTIATE_TEST_SUITE_P(KeyForms, KeyDerivation, testing::ValuesIn(kKeyDerivationCases),
                         [](const testing::TestParamInfo<KeyDerivationCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
