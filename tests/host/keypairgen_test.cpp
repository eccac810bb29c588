// The generated key pair in the forms the library's ES256 engine reads.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <QJsonDocument>
#include <QVariantMap>

#include "common/biobytes.h"
#include "common/sslptr.h"
#include "crypto/curve.h"
#include "host/keypairgen.h"

namespace {

const QByteArray kPassphrase = QByteArrayLiteral("correct horse battery staple 0123456");

// Reads a traditional encrypted EC private key PEM; null when the PEM or the passphrase is wrong.
orriscore::EcKeyPtr readPrivate(const QByteArray& pem, const QByteArray& passphrase) {
    orriscore::BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    QByteArray pass = passphrase;  // NUL-terminated for OpenSSL's default callback
    orriscore::EcKeyPtr key(PEM_read_bio_ECPrivateKey(bio.get(), nullptr, nullptr, pass.data()));
    ERR_clear_error();
    return key;
}

QByteArray publicPemOf(EC_KEY* key) {
    orriscore::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_EC_PUBKEY(bio.get(), key) != 1) {
        return QByteArray();
    }
    return orriscore::memoryBioBytes(bio.get());
}

TEST(KeyPairGen, PrivateKeyOpensOnlyUnderItsPassphraseAndMatchesThePublicKey) {
    QByteArray pub;
    QByteArray priv;
    ASSERT_TRUE(orrishost::generateKeyPair(kPassphrase, pub, priv));

    EXPECT_TRUE(pub.startsWith("-----BEGIN PUBLIC KEY-----\n"));
    EXPECT_TRUE(priv.startsWith("-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"));
    EXPECT_TRUE(priv.contains("\nDEK-Info: AES-256-CBC,"));

    orriscore::EcKeyPtr key = readPrivate(priv, kPassphrase);
    ASSERT_TRUE(key);
    EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(key.get())), orriscore::kSigningCurve.nid);
    EXPECT_EQ(EC_KEY_check_key(key.get()), 1);
    EXPECT_EQ(publicPemOf(key.get()), pub);

    EXPECT_FALSE(readPrivate(priv, kPassphrase.left(35) + "7"));
    EXPECT_FALSE(readPrivate(priv, QByteArray()));

    // A second pair is a different key.
    QByteArray pub2;
    QByteArray priv2;
    ASSERT_TRUE(orrishost::generateKeyPair(kPassphrase, pub2, priv2));
    EXPECT_NE(pub2, pub);
}

TEST(KeyPairGen, EmptyPassphraseIsRefusedAndLeavesTheOutputs) {
    QByteArray pub = "old pub";
    QByteArray priv = "old priv";
    EXPECT_FALSE(orrishost::generateKeyPair(QByteArray(), pub, priv));
    EXPECT_EQ(pub, "old pub");
    EXPECT_EQ(priv, "old priv");
}

TEST(KeyPairGen, DamagedPrivatePemKeepsItsHeadersButNoLongerOpens) {
    QByteArray pub;
    QByteArray priv;
    ASSERT_TRUE(orrishost::generateKeyPair(kPassphrase, pub, priv));
    const QByteArray damaged = orrishost::damagedPem(priv);
    EXPECT_NE(damaged, priv);
    EXPECT_EQ(damaged.size(), priv.size());
    EXPECT_EQ(damaged.left(damaged.indexOf("\n\n")), priv.left(priv.indexOf("\n\n")));
    EXPECT_TRUE(damaged.endsWith("-----END EC PRIVATE KEY-----\n"));
    EXPECT_FALSE(readPrivate(damaged, kPassphrase));
}

TEST(KeyPairGen, RegionJsonCarriesBothPemsVerbatim) {
    QByteArray pub;
    QByteArray priv;
    ASSERT_TRUE(orrishost::generateKeyPair(kPassphrase, pub, priv));
    const QByteArray json = orrishost::keyPairJson(pub, priv);
    EXPECT_TRUE(json.startsWith("{\"priv\":\"-----BEGIN EC PRIVATE KEY-----\\n"));
    const QVariantMap map = QJsonDocument::fromJson(json).toVariant().toMap();
    EXPECT_EQ(map.size(), 2);
    EXPECT_EQ(map.value(QStringLiteral("pub")).toByteArray(), pub);
    EXPECT_EQ(map.value(QStringLiteral("priv")).toByteArray(), priv);
}

}  // namespace
