#include "host/keypairgen.h"

#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "common/sslptr.h"
#include "common/wipebytes.h"
#include "sharedstate/regionformat.h"

namespace orrishost {
namespace {

QByteArray bioBytes(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (length <= 0 || !data) {
        return QByteArray();
    }
    return QByteArray(data, static_cast<int>(length));
}

}  // namespace

bool generateKeyPair(const QByteArray& passphrase, QByteArray& publicPem, QByteArray& privatePem) {
    // An empty passphrase would make OpenSSL fall back to prompting on the terminal.
    if (passphrase.isEmpty()) {
        return false;
    }
    orriscore::EcKeyPtr key(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
    if (!key || EC_KEY_generate_key(key.get()) != 1) {
        return false;
    }
    // Named-curve parameters, so readers see the curve's OID rather than explicit parameters.
    EC_KEY_set_asn1_flag(key.get(), OPENSSL_EC_NAMED_CURVE);

    orriscore::BioPtr pubBio(BIO_new(BIO_s_mem()));
    if (!pubBio || PEM_write_bio_EC_PUBKEY(pubBio.get(), key.get()) != 1) {
        return false;
    }
    // Traditional EC PEM, AES-256-CBC under the passphrase: the DEK-Info header carries the cipher
    // and its IV, the key comes from the passphrase through EVP_BytesToKey (MD5, as PEM does).
    QByteArray pass = passphrase;
    orriscore::BioPtr privBio(BIO_new(BIO_s_mem()));
    const bool written =
        privBio && PEM_write_bio_ECPrivateKey(privBio.get(), key.get(), EVP_aes_256_cbc(),
                                              reinterpret_cast<unsigned char*>(pass.data()),
                                              pass.size(), nullptr, nullptr) == 1;
    orriscore::wipeBytes(pass);
    if (!written) {
        return false;
    }
    const QByteArray pub = bioBytes(pubBio.get());
    const QByteArray priv = bioBytes(privBio.get());
    if (pub.isEmpty() || priv.isEmpty()) {
        return false;
    }
    publicPem = pub;
    privatePem = priv;
    return true;
}

QByteArray keyPairJson(const QByteArray& publicPem, const QByteArray& privatePem) {
    QJsonObject object;
    object.insert(QLatin1String(orrisformat::kPublicKeyEntry), QString::fromUtf8(publicPem));
    object.insert(QLatin1String(orrisformat::kPrivateKeyEntry), QString::fromUtf8(privatePem));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray damagedPem(const QByteArray& pem) {
    QByteArray out = pem;
    // The body starts after the armour line, or after the blank line that ends the headers of an
    // encrypted PEM.
    int body = out.indexOf("-----BEGIN");
    if (body < 0) {
        return out;
    }
    body = out.indexOf('\n', body);
    if (body < 0) {
        return out;
    }
    ++body;
    const int headersEnd = out.indexOf("\n\n", body);
    if (out.mid(body).startsWith("Proc-Type:") && headersEnd >= 0) {
        body = headersEnd + 2;
    }
    const int lineEnd = out.indexOf('\n', body);
    const int end = lineEnd < 0 ? out.size() : lineEnd;
    for (int i = body; i < end && i < body + 8; ++i) {
        out[i] = '*';
    }
    return out;
}

}  // namespace orrishost
