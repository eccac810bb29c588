// How the engine comes to its key pair, and what it refuses before and after.
#include <thread>

#include <gtest/gtest.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <QVariantMap>

#include "common/biobytes.h"
#include "crypto/cryptotestsupport.h"
#include "crypto/curve.h"
#include "crypto/kecdsacrypto.h"

namespace {

using cryptotest::MemoryContainer;
using orriscore::KECDSACrypto;

const QByteArray kPassphrase = QByteArrayLiteral("engine-test-passphrase-0123456789");
// OpenSSL hands the passphrase callback a buffer of this size; the passphrase and its NUL must fit.
constexpr int kOpenSslPassphraseBuffer = 1024;

// The coordinates in an engine's JWK text, decoded.
QPair<QByteArray, QByteArray> jwkCoordinates(const QByteArray& jwkText) {
    const QJsonObject members = cryptotest::engineJwkMembers(jwkText);
    return {cryptotest::fromBase64Url(members.value(QStringLiteral("x")).toString().toLatin1()),
            cryptotest::fromBase64Url(members.value(QStringLiteral("y")).toString().toLatin1())};
}

enum class Stored {
    ExportFails,
    EmptyPrivate,
    MatchingPair,
    StalePublic,  // the public PEM of another key
    EmptyPublic,
    WrongPassphrase,
    NotPem,
    OtherCurve,  // the same layout for a key on secp256k1
};

enum class KeyAfter { None, Stored, Generated };

struct InitCase {
    const char* name;
    bool readOnly;
    bool importSucceeds;
    Stored stored;
    int passphraseLength;  // 0: kPassphrase
    bool ready;
    const char* lastError;
    KeyAfter key;
};

const InitCase kInitCases[] = {
    {"read-only, export fails", true, false, Stored::ExportFails, 0, false,
     "keyStroge is read only", KeyAfter::None},
    {"read-only, empty private PEM", true, false, Stored::EmptyPrivate, 0, false,
     "keyStroge is read only", KeyAfter::None},
    {"read-only, wrong passphrase", true, false, Stored::WrongPassphrase, 0, false,
     "keyStroge is read only", KeyAfter::None},
    {"read-only, private PEM is no PEM", true, false, Stored::NotPem, 0, false,
     "keyStroge is read only", KeyAfter::None},
    {"read-only, matching pair", true, false, Stored::MatchingPair, 0, true, "", KeyAfter::Stored},
    {"read-only, stale public PEM", true, false, Stored::StalePublic, 0, true, "",
     KeyAfter::Stored},
    {"read-only, empty public PEM", true, false, Stored::EmptyPublic, 0, true, "",
     KeyAfter::Stored},
    {"writable, stale public PEM", false, true, Stored::StalePublic, 0, true, "", KeyAfter::Stored},
    {"writable, export fails", false, true, Stored::ExportFails, 0, true, "exportKeyPair failed",
     KeyAfter::Generated},
    {"writable, empty private PEM", false, true, Stored::EmptyPrivate, 0, true,
     "pubkey or privkey not found", KeyAfter::Generated},
    {"writable, wrong passphrase", false, true, Stored::WrongPassphrase, 0, true,
     "convert privkey failed", KeyAfter::Generated},
    {"read-only, key on another curve", true, false, Stored::OtherCurve, 0, false,
     "keyStroge is read only", KeyAfter::None},
    {"writable, key on another curve", false, true, Stored::OtherCurve, 0, true,
     "convert privkey failed", KeyAfter::Generated},
    {"writable container that refuses the pair", false, false, Stored::ExportFails, 0, false,
     "importKeyPair failed", KeyAfter::None},
    {"passphrase one byte short of the buffer: stored pair loads", true, false,
     Stored::MatchingPair, kOpenSslPassphraseBuffer - 1, true, "", KeyAfter::Stored},
    {"passphrase one byte short of the buffer: generated", false, true, Stored::ExportFails,
     kOpenSslPassphraseBuffer - 1, true, "exportKeyPair failed", KeyAfter::Generated},
    {"passphrase as long as the buffer: stored pair refused", true, false, Stored::MatchingPair,
     kOpenSslPassphraseBuffer, false, "keyStroge is read only", KeyAfter::None},
    {"passphrase as long as the buffer: no PEM written", false, true, Stored::ExportFails,
     kOpenSslPassphraseBuffer, false, "convert failed", KeyAfter::None},
    {"passphrase longer than the buffer", false, true, Stored::ExportFails,
     kOpenSslPassphraseBuffer + 100, false, "convert failed", KeyAfter::None},
};

TEST(EngineInit, KeyPairSituations) {
    for (const InitCase& c : kInitCases) {
        SCOPED_TRACE(c.name);
        // A failed row ends here; the rows after it still run.
        [&] {
            const QByteArray passphrase =
                c.passphraseLength ? QByteArray(c.passphraseLength, 'p') : kPassphrase;
            orriscore::EcKeyPtr storedKey = cryptotest::newSigningKey();
            orriscore::EcKeyPtr otherKey = cryptotest::newSigningKey();
            ASSERT_TRUE(storedKey && otherKey);

            MemoryContainer container(c.readOnly);
            container.importSucceeds = c.importSucceeds;
            container.exportSucceeds = c.stored != Stored::ExportFails;
            container.publicPem = cryptotest::publicPemOf(storedKey.get());
            container.privatePem = cryptotest::encryptedPrivatePemOf(storedKey.get(), passphrase);
            switch (c.stored) {
                case Stored::EmptyPrivate:
                    container.privatePem.clear();
                    break;
                case Stored::StalePublic:
                    container.publicPem = cryptotest::publicPemOf(otherKey.get());
                    break;
                case Stored::EmptyPublic:
                    container.publicPem.clear();
                    break;
                case Stored::WrongPassphrase:
                    container.privatePem =
                        cryptotest::encryptedPrivatePemOf(storedKey.get(), "another passphrase");
                    break;
                case Stored::NotPem:
                    container.privatePem = "-----BEGIN EC PRIVATE KEY-----\nAAAA";
                    break;
                case Stored::OtherCurve: {
                    orriscore::EcKeyPtr k1(EC_KEY_new_by_curve_name(NID_secp256k1));
                    ASSERT_TRUE(k1 && EC_KEY_generate_key(k1.get()) == 1);
                    container.publicPem = cryptotest::publicPemOf(k1.get());
                    container.privatePem = cryptotest::encryptedPrivatePemOf(k1.get(), passphrase);
                    break;
                }
                default:
                    break;
            }
            const QByteArray storedPrivatePem = container.privatePem;
            const QByteArray derivedPublicPem = cryptotest::publicPemOf(storedKey.get());

            KECDSACrypto engine;
            EXPECT_EQ(engine.init(&container, passphrase), c.ready);
            EXPECT_EQ(engine.lastError(), QString::fromLatin1(c.lastError));
            EXPECT_EQ(container.exports, 1);

            QByteArray signature;
            EXPECT_EQ(engine.sign("data", signature), c.ready);
            switch (c.key) {
                case KeyAfter::None:
                    EXPECT_TRUE(engine.getJwkPublicKey().isEmpty());
                    EXPECT_EQ(engine.lastError(), QStringLiteral("check env failed"));
                    if (c.readOnly) {
                        EXPECT_TRUE(container.imports.isEmpty());
                    }
                    break;
                case KeyAfter::Stored:
                    EXPECT_EQ(jwkCoordinates(engine.getJwkPublicKey()),
                              cryptotest::coordinates(storedKey.get()));
                    if (c.stored == Stored::MatchingPair) {
                        EXPECT_TRUE(container.imports.isEmpty());
                    } else {
                        // The repaired public PEM is offered back; its refusal does not matter.
                        ASSERT_EQ(container.imports.size(), 1);
                        EXPECT_EQ(container.imports[0].first, derivedPublicPem);
                        EXPECT_EQ(container.imports[0].second, storedPrivatePem);
                    }
                    break;
                case KeyAfter::Generated: {
                    ASSERT_EQ(container.imports.size(), 1);
                    const auto& [publicPem, privatePem] = container.imports[0];
                    orriscore::EcKeyPtr generated =
                        cryptotest::readPrivatePem(privatePem, passphrase);
                    ASSERT_TRUE(generated)
                        << "the generated private PEM must open with the passphrase";
                    EXPECT_TRUE(privatePem.contains("DEK-Info: AES-256-CBC,"));
                    EXPECT_EQ(publicPem, cryptotest::publicPemOf(generated.get()));
                    EXPECT_EQ(jwkCoordinates(engine.getJwkPublicKey()),
                              cryptotest::coordinates(generated.get()));
                    EXPECT_NE(cryptotest::coordinates(generated.get()),
                              cryptotest::coordinates(storedKey.get()));
                    // The container now holds the new pair: the next engine loads it.
                    KECDSACrypto next;
                    container.exportSucceeds = true;
                    EXPECT_TRUE(next.init(&container, passphrase));
                    EXPECT_EQ(next.getJwkPublicKey(), engine.getJwkPublicKey());
                    EXPECT_EQ(next.lastError(), QString());
                    break;
                }
            }
            if (c.ready) {
                EXPECT_TRUE(engine.verify("data", signature));
                EXPECT_TRUE(engine.verifyWithJwk(
                    cryptotest::engineJwkForVerify(engine.getJwkPublicKey()), "data", signature));
            }
        }();
    }
}

// Private key PEMs in the forms OpenSSL's tools and writers make, for a given key.
enum class Form {
    Traditional,  // "EC PRIVATE KEY", AES-256-CBC with DEK-Info: what the host writes
    TraditionalUnencrypted,
    TraditionalDes3,
    TraditionalDes2,    // two-key triple DES, "DES-EDE-CBC"
    Pkcs8UnderEcLabel,  // PKCS#8 PrivateKeyInfo DER in an "EC PRIVATE KEY" block, AES-256-CBC
    Pkcs8UnderEcLabelUnencrypted,
    Pkcs8,             // "ENCRYPTED PRIVATE KEY" (PBES2, AES-256-CBC)
    Pkcs8Unencrypted,  // "PRIVATE KEY"
    Pkcs8OtherPassphrase,
    ExplicitParameters,
    CompressedPoint,
    NoPublicPoint,
    ParametersBlockFirst,  // an "EC PARAMETERS" block, then the key
    DamagedBlockFirst,     // a damaged copy of the key's block, then the key
    ForeignPublicPoint,    // d of the key, the public point of another
};

// pkey: the key as EVP_PKEY, for the PKCS#8 and non-EC forms; ec: the same key as EC_KEY, or null.
QByteArray privatePemIn(Form form, EVP_PKEY* pkey, EC_KEY* ec, const QByteArray& passphrase) {
    QByteArray pass =
        form == Form::Pkcs8OtherPassphrase ? QByteArray("another passphrase") : passphrase;
    auto* passBytes = reinterpret_cast<unsigned char*>(pass.data());
    orriscore::BioPtr bio(BIO_new(BIO_s_mem()));
    orriscore::EcKeyPtr copy(ec ? EC_KEY_dup(ec) : nullptr);
    const EVP_CIPHER* cipher = EVP_aes_256_cbc();
    switch (form) {
        case Form::Pkcs8:
        case Form::Pkcs8OtherPassphrase:
            return PEM_write_bio_PKCS8PrivateKey(bio.get(), pkey, cipher, pass.data(), pass.size(),
                                                 nullptr, nullptr) == 1
                       ? orriscore::memoryBioBytes(bio.get())
                       : QByteArray();
        case Form::Pkcs8Unencrypted:
            return PEM_write_bio_PKCS8PrivateKey(bio.get(), pkey, nullptr, nullptr, 0, nullptr,
                                                 nullptr) == 1
                       ? orriscore::memoryBioBytes(bio.get())
                       : QByteArray();
        case Form::TraditionalUnencrypted:
            cipher = nullptr;
            break;
        case Form::TraditionalDes3:
            cipher = EVP_des_ede3_cbc();
            break;
        case Form::TraditionalDes2:
            cipher = EVP_des_ede_cbc();
            break;
        case Form::Pkcs8UnderEcLabel:
        case Form::Pkcs8UnderEcLabelUnencrypted: {
            // What OpenSSL 1.1 also takes under that label; the writer's DER callback takes a
            // const object on 3.0 and a mutable one on 1.1.
            const orriscore::Pkcs8InfoPtr info(EVP_PKEY2PKCS8(pkey));
            i2d_of_void* i2d = [](auto* object, unsigned char** out) {
                return i2d_PKCS8_PRIV_KEY_INFO(
                    static_cast<PKCS8_PRIV_KEY_INFO*>(const_cast<void*>(object)), out);
            };
            const bool encrypted = form == Form::Pkcs8UnderEcLabel;
            return info && PEM_ASN1_write_bio(i2d, PEM_STRING_ECPRIVATEKEY, bio.get(), info.get(),
                                              encrypted ? cipher : nullptr,
                                              encrypted ? passBytes : nullptr,
                                              encrypted ? pass.size() : 0, nullptr, nullptr) == 1
                       ? orriscore::memoryBioBytes(bio.get())
                       : QByteArray();
        }
        case Form::ExplicitParameters:
            EC_KEY_set_asn1_flag(copy.get(), OPENSSL_EC_EXPLICIT_CURVE);
            break;
        case Form::CompressedPoint:
            EC_KEY_set_conv_form(copy.get(), POINT_CONVERSION_COMPRESSED);
            break;
        case Form::NoPublicPoint:
            EC_KEY_set_enc_flags(copy.get(), EC_PKEY_NO_PUBKEY);
            break;
        case Form::ParametersBlockFirst:
            if (PEM_write_bio_ECPKParameters(bio.get(), EC_KEY_get0_group(ec)) != 1) return {};
            break;
        case Form::DamagedBlockFirst: {
            QByteArray damaged = privatePemIn(Form::Traditional, pkey, ec, passphrase);
            // A character early in the body: the first cipher block and the DER header under it.
            const int at = damaged.indexOf("\n\n") + 12;
            damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
            BIO_write(bio.get(), damaged.constData(), damaged.size());
            break;
        }
        case Form::ForeignPublicPoint: {
            orriscore::EcKeyPtr other(
                EC_KEY_new_by_curve_name(EC_GROUP_get_curve_name(EC_KEY_get0_group(ec))));
            if (!other || EC_KEY_generate_key(other.get()) != 1 ||
                EC_KEY_set_public_key(copy.get(), EC_KEY_get0_public_key(other.get())) != 1) {
                return {};
            }
            break;
        }
        case Form::Traditional:
            break;
    }
    const bool written =
        copy ? PEM_write_bio_ECPrivateKey(bio.get(), copy.get(), cipher,
                                          cipher ? passBytes : nullptr, cipher ? pass.size() : 0,
                                          nullptr, nullptr) == 1
             : PEM_write_bio_RSAPrivateKey(bio.get(), EVP_PKEY_get0_RSA(pkey), cipher, passBytes,
                                           pass.size(), nullptr, nullptr) == 1;
    return written ? orriscore::memoryBioBytes(bio.get()) : QByteArray();
}

// A fresh key: EC on the curve nid, or RSA for NID_rsaEncryption.
orriscore::EvpPkeyPtr newKey(int nid) {
    orriscore::EvpPkeyPtr pkey(EVP_PKEY_new());
    if (nid == NID_rsaEncryption) {
        std::unique_ptr<EVP_PKEY_CTX, orriscore::SslDeleter<EVP_PKEY_CTX_free>> ctx(
            EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
        EVP_PKEY* made = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 1024) != 1 ||
            EVP_PKEY_keygen(ctx.get(), &made) != 1) {
            return nullptr;
        }
        return orriscore::EvpPkeyPtr(made);
    }
    orriscore::EcKeyPtr ec(EC_KEY_new_by_curve_name(nid));
    if (!pkey || !ec || EC_KEY_generate_key(ec.get()) != 1 ||
        EVP_PKEY_set1_EC_KEY(pkey.get(), ec.get()) != 1) {
        return nullptr;
    }
    return pkey;
}

// Every private key form loads or is refused by what it holds, the same on OpenSSL 1.1 and 3: a
// P-256 key in any of OpenSSL's PEM forms loads; a key on any other curve, a key of another
// algorithm, a key whose public point is not its own, one under another passphrase, and a text
// whose first key block is damaged are an unusable key pair.
TEST(EngineInit, PrivateKeyFormsAndCurves) {
    struct Case {
        const char* name;
        int nid;
        Form form;
        bool loads;
    };
    const int p256 = NID_X9_62_prime256v1;
    const Case cases[] = {
        {"P-256, traditional AES-256-CBC", p256, Form::Traditional, true},
        {"P-256, traditional unencrypted", p256, Form::TraditionalUnencrypted, true},
        {"P-256, traditional DES-EDE3-CBC", p256, Form::TraditionalDes3, true},
        {"P-256, traditional DES-EDE-CBC", p256, Form::TraditionalDes2, true},
        {"P-256, PKCS#8 under the EC PRIVATE KEY label, AES-256-CBC", p256, Form::Pkcs8UnderEcLabel,
         true},
        {"P-256, PKCS#8 under the EC PRIVATE KEY label, unencrypted", p256,
         Form::Pkcs8UnderEcLabelUnencrypted, true},
        {"RSA, PKCS#8 under the EC PRIVATE KEY label", NID_rsaEncryption, Form::Pkcs8UnderEcLabel,
         false},
        {"P-256, encrypted PKCS#8", p256, Form::Pkcs8, true},
        {"P-256, unencrypted PKCS#8", p256, Form::Pkcs8Unencrypted, true},
        {"P-256, PKCS#8 under another passphrase", p256, Form::Pkcs8OtherPassphrase, false},
        {"P-256, explicit parameters", p256, Form::ExplicitParameters, true},
        {"P-256, compressed public point", p256, Form::CompressedPoint, true},
        {"P-256, no public point", p256, Form::NoPublicPoint, true},
        {"P-256, EC PARAMETERS block first", p256, Form::ParametersBlockFirst, true},
        {"P-256, damaged block before a sound one", p256, Form::DamagedBlockFirst, false},
        {"P-256, public point of another key", p256, Form::ForeignPublicPoint, false},
        {"secp256k1, traditional", NID_secp256k1, Form::Traditional, false},
        {"secp256k1, encrypted PKCS#8", NID_secp256k1, Form::Pkcs8, false},
        {"secp256k1, explicit parameters", NID_secp256k1, Form::ExplicitParameters, false},
        {"brainpoolP256r1, traditional", NID_brainpoolP256r1, Form::Traditional, false},
        {"brainpoolP256r1, encrypted PKCS#8", NID_brainpoolP256r1, Form::Pkcs8, false},
        {"brainpoolP256r1, explicit parameters", NID_brainpoolP256r1, Form::ExplicitParameters,
         false},
        {"P-384, traditional", NID_secp384r1, Form::Traditional, false},
        {"RSA, traditional", NID_rsaEncryption, Form::Traditional, false},
        {"RSA, encrypted PKCS#8", NID_rsaEncryption, Form::Pkcs8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed row ends here; the rows after it still run.
        [&] {
            const orriscore::EvpPkeyPtr pkey = newKey(c.nid);
            ASSERT_TRUE(pkey);
            // Null for the RSA keys.
            const orriscore::EcKeyPtr ecKey(EVP_PKEY_get1_EC_KEY(pkey.get()));
            EC_KEY* ec = ecKey.get();
            MemoryContainer container(true);
            container.privatePem = privatePemIn(c.form, pkey.get(), ec, kPassphrase);
            ASSERT_FALSE(container.privatePem.isEmpty());
            if (ec) container.publicPem = cryptotest::publicPemOf(ec);

            KECDSACrypto engine;
            EXPECT_EQ(engine.init(&container, kPassphrase), c.loads);
            QByteArray signature;
            EXPECT_EQ(engine.sign("data", signature), c.loads);
            if (c.loads) {
                EXPECT_EQ(jwkCoordinates(engine.getJwkPublicKey()), cryptotest::coordinates(ec));
                EXPECT_TRUE(engine.verifyWithJwk(
                    cryptotest::engineJwkForVerify(engine.getJwkPublicKey()), "data", signature));
            } else {
                EXPECT_EQ(engine.lastError(), QStringLiteral("check env failed"));
                EXPECT_TRUE(engine.getJwkPublicKey().isEmpty());
                EXPECT_TRUE(container.imports.isEmpty());
            }
        }();
    }
}

class ReadyEngine : public ::testing::Test {
protected:
    void SetUp() override {
        key = cryptotest::newSigningKey();
        container.publicPem = cryptotest::publicPemOf(key.get());
        container.privatePem = cryptotest::encryptedPrivatePemOf(key.get(), kPassphrase);
        ASSERT_TRUE(engine.init(&container, kPassphrase));
        jwk = engine.getJwkPublicKey();
    }

    orriscore::EcKeyPtr key;
    MemoryContainer container{true};
    KECDSACrypto engine;
    QByteArray jwk;
};

TEST(EngineInit, RefusalsBeforeInitWriteNoErrorAndChangeNothing) {
    KECDSACrypto engine;
    EXPECT_FALSE(engine.init(QVariantMap{{QStringLiteral("passphrase"), kPassphrase}}));
    EXPECT_FALSE(engine.init(nullptr, kPassphrase));
    EXPECT_EQ(engine.lastError(), QString());
    EXPECT_EQ(engine.algorithm(), QLatin1String(orriscore::kSigningCurve.jwsAlgorithm));
    EXPECT_TRUE(engine.getJwkPublicKey().isEmpty());

    QByteArray signature = "untouched";
    EXPECT_FALSE(engine.sign("data", signature));
    EXPECT_EQ(signature, QByteArray("untouched"));
    EXPECT_EQ(engine.lastError(), QStringLiteral("check env failed"));

    // Neither refusal left the engine half-initialised.
    orriscore::EcKeyPtr key = cryptotest::newSigningKey();
    MemoryContainer container(true);
    container.publicPem = cryptotest::publicPemOf(key.get());
    container.privatePem = cryptotest::encryptedPrivatePemOf(key.get(), kPassphrase);
    EXPECT_TRUE(engine.init(&container, kPassphrase));
    EXPECT_TRUE(engine.sign("data", signature));
}

TEST_F(ReadyEngine, SecondInitChangesNothing) {
    orriscore::EcKeyPtr otherKey = cryptotest::newSigningKey();
    MemoryContainer other(true);
    other.publicPem = cryptotest::publicPemOf(otherKey.get());
    other.privatePem = cryptotest::encryptedPrivatePemOf(otherKey.get(), kPassphrase);
    EXPECT_FALSE(engine.init(&other, kPassphrase));
    EXPECT_EQ(other.exports, 0);
    EXPECT_EQ(engine.getJwkPublicKey(), jwk);
    EXPECT_EQ(engine.lastError(), QString());
    QByteArray signature;
    ASSERT_TRUE(engine.sign("data", signature));
    EXPECT_TRUE(engine.verifyWithJwk(cryptotest::engineJwkForVerify(jwk), "data", signature));
}

TEST_F(ReadyEngine, UninitKeepsJwkAndRefusesToSign) {
    QByteArray signature;
    ASSERT_TRUE(engine.sign("data", signature));
    engine.uninit();
    EXPECT_EQ(engine.getJwkPublicKey(), jwk);
    QByteArray again;
    EXPECT_FALSE(engine.sign("data", again));
    EXPECT_TRUE(again.isEmpty());
    EXPECT_EQ(engine.lastError(), QStringLiteral("check env failed"));
    EXPECT_FALSE(engine.verify("data", signature));
    engine.uninit();  // a second uninit does nothing

    // After uninit the engine may be initialised again.
    EXPECT_TRUE(engine.init(&container, kPassphrase));
    EXPECT_TRUE(engine.verify("data", signature));
}

TEST_F(ReadyEngine, RefusesEveryCheckedOperationOnAnotherThread) {
    QByteArray signature;
    ASSERT_TRUE(engine.sign("data", signature));
    const QByteArray jwkForVerify = cryptotest::engineJwkForVerify(jwk);
    bool signed_ = true, verified = true, verifiedWithJwk = true;
    QByteArray otherSignature;
    QString errorThere;
    std::thread([&] {
        signed_ = engine.sign("data", otherSignature);
        errorThere = engine.lastError();
        verified = engine.verify("data", signature);
        verifiedWithJwk = engine.verifyWithJwk(jwkForVerify, "data", signature);
    }).join();
    EXPECT_FALSE(signed_);
    EXPECT_TRUE(otherSignature.isEmpty());
    EXPECT_EQ(errorThere, QStringLiteral("check env failed"));
    EXPECT_FALSE(verified);
    EXPECT_FALSE(verifiedWithJwk);
    EXPECT_EQ(engine.lastError(), QStringLiteral("check env failed"));
    // The owner thread is still served.
    EXPECT_TRUE(engine.verify("data", signature));
    EXPECT_TRUE(engine.verifyWithJwk(jwkForVerify, "data", signature));
}

TEST_F(ReadyEngine, VerifySplitsTheSignatureIntoHalves) {
    QByteArray signature;
    ASSERT_TRUE(engine.sign("data", signature));
    const QByteArray raw = cryptotest::fromBase64Url(signature);
    const int half = orriscore::kSigningCurve.fieldBytes;
    ASSERT_EQ(raw.size(), 2 * half);
    QByteArray flipped = raw;
    flipped[half + 8] = static_cast<char>(flipped[half + 8] ^ 0x01);
    const QByteArray r = raw.left(half), s = raw.mid(half);

    struct Case {
        const char* name;
        QByteArray raw;
        bool valid;
    } cases[] = {
        {"r || s", raw, true},
        {"one byte more: the last byte is ignored", raw + '\x5a', true},
        {"halves with an extra leading zero byte each", '\0' + r + '\0' + s, true},
        {"one flipped bit", flipped, false},
        {"halves swapped", s + r, false},
        {"one byte short", raw.left(2 * half - 1), false},
        {"1 byte", raw.left(1), false},
        {"empty", QByteArray(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = cryptotest::toBase64Url(c.raw);
        engine.verify("other", signature);  // leaves "verify failed"
        const QString before = engine.lastError();
        EXPECT_EQ(engine.verify("data", text), c.valid);
        EXPECT_EQ(engine.lastError(), c.valid ? before : QStringLiteral("verify failed"));
        EXPECT_EQ(engine.verifyWithJwk(cryptotest::engineJwkForVerify(jwk), "data", text), c.valid);
    }
    // A valid signature of other data is refused.
    EXPECT_FALSE(engine.verify("Data", signature));
}

TEST_F(ReadyEngine, VerifyWithJwkWritesNoLastError) {
    QByteArray signature;
    ASSERT_TRUE(engine.sign("data", signature));
    const QByteArray jwkForVerify = cryptotest::engineJwkForVerify(jwk);
    EXPECT_FALSE(engine.verifyWithJwk(jwkForVerify, "other", signature));
    EXPECT_FALSE(engine.verifyWithJwk("not a JWK", "data", signature));
    EXPECT_FALSE(engine.verifyWithJwk(QByteArray("[1,2]").toBase64(), "data", signature));
    EXPECT_EQ(engine.lastError(), QString());
}

}  // namespace
