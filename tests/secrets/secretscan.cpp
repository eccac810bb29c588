#include "secrets/secretscan.h"

#include <algorithm>
#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <QRegularExpression>

#include "common/biobytes.h"
#include "common/sslptr.h"
#include "crypto/curve.h"
#include "sharedstate/deploymentvalues.h"

namespace orristest {
namespace {

// Body lines shorter than this (the last line of a PEM may hold a few characters) could turn up
// in any text by chance.
constexpr int kShortestBodyLine = 16;

// Only the tests need the generic key type (for the PKCS#8 form).
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, orriscore::SslDeleter<EVP_PKEY_free>>;

int passphraseCallback(char* buffer, int size, int /*rwflag*/, void* user) {
    const QByteArray& passphrase = *static_cast<const QByteArray*>(user);
    if (passphrase.isEmpty() || passphrase.size() > size) return 0;
    std::copy(passphrase.constBegin(), passphrase.constEnd(), buffer);
    return passphrase.size();
}

}  // namespace

void SecretSet::add(const QString& name, const QByteArray& value) {
    if (!value.isEmpty()) {
        m_secrets.append({name, value});
    }
}

void SecretSet::addEncoded(const QString& name, const QByteArray& value, bool asText) {
    if (asText) {
        add(name, value);
    }
    add(name + QStringLiteral(" (hex)"), value.toHex());
    add(name + QStringLiteral(" (HEX)"), value.toHex().toUpper());
    add(name + QStringLiteral(" (base64)"), value.toBase64());
    add(name + QStringLiteral(" (base64 without =)"),
        value.toBase64(QByteArray::OmitTrailingEquals));
    add(name + QStringLiteral(" (base64url)"),
        value.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void SecretSet::addDeploymentValues() {
    addEncoded(QStringLiteral("settingsRegionValue"), orriscore::settingsRegionValue());
    addEncoded(QStringLiteral("syncRegionValue"), orriscore::syncRegionValue());
    addEncoded(QStringLiteral("keyPairRegionName"), orriscore::keyPairRegionName());
    addEncoded(QStringLiteral("keyPairCipherKey"), orriscore::keyPairCipherKey());
    addEncoded(QStringLiteral("keyPassphrase"), orriscore::keyPassphrase());
}

void SecretSet::addPem(const QString& name, const QByteArray& pem, const QByteArray& secretPart) {
    add(name, pem);
    // The body's bytes, to find which lines carry the secret part.
    QByteArray body;
    for (const QByteArray& raw : pem.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith('-') && !line.contains(':')) body += line;
    }
    const QByteArray der = QByteArray::fromBase64(body);
    const int secretAt = secretPart.isEmpty() ? -1 : der.indexOf(secretPart);
    int index = 0;
    int offset = 0;  // of the line's first byte in the decoded body
    for (const QByteArray& raw : pem.split('\n')) {
        const QByteArray line = raw.trimmed();
        // Armour ("-----BEGIN ...") and header lines ("Proc-Type: ...") say nothing secret.
        if (!line.startsWith('-') && !line.contains(':') && !line.isEmpty()) {
            const int bytes = line.size() / 4 * 3;
            const bool carriesSecret =
                secretPart.isEmpty() || (secretAt >= 0 && offset < secretAt + secretPart.size() &&
                                         secretAt < offset + bytes);
            if (line.size() >= kShortestBodyLine && carriesSecret) {
                add(name + QStringLiteral(" body line %1").arg(index), line);
            }
            offset += bytes;
        }
        ++index;
    }
}

bool SecretSet::addPrivateKey(const QString& name, const QByteArray& encryptedPem,
                              const QByteArray& passphrase) {
    addPem(name + QStringLiteral(" encrypted PEM"), encryptedPem);
    orriscore::BioPtr in(BIO_new_mem_buf(encryptedPem.constData(), encryptedPem.size()));
    QByteArray pass = passphrase;
    orriscore::EcKeyPtr key(
        in ? PEM_read_bio_ECPrivateKey(in.get(), nullptr, passphraseCallback, &pass) : nullptr);
    if (!key) {
        return false;
    }
    const BIGNUM* d = EC_KEY_get0_private_key(key.get());
    const int size = orriscore::kSigningCurve.fieldBytes;
    QByteArray scalar(size, '\0');
    if (!d || BN_bn2binpad(d, reinterpret_cast<unsigned char*>(scalar.data()), size) != size) {
        return false;
    }
    // d at the field's width, big-endian, and as the shortest hex OpenSSL writes (no leading zero
    // bytes).
    addEncoded(name + QStringLiteral(" d"), scalar, /*asText=*/false);
    // All its bytes: the QByteArray overload of fromLatin1 stops at the first zero byte, which made
    // a scalar with an early zero a one- or two-character "secret" that any page text may hold.
    add(name + QStringLiteral(" d (bytes as Latin-1 text)"),
        QString::fromLatin1(scalar.constData(), scalar.size()).toUtf8());
    if (char* hex = BN_bn2hex(d)) {
        add(name + QStringLiteral(" d (BN hex)"), QByteArray(hex));
        OPENSSL_free(hex);
    }
    orriscore::BioPtr traditional(BIO_new(BIO_s_mem()));
    if (!traditional || PEM_write_bio_ECPrivateKey(traditional.get(), key.get(), nullptr, nullptr,
                                                   0, nullptr, nullptr) != 1) {
        return false;
    }
    // The unencrypted forms also carry the public key; only the lines that hold d are secret.
    addPem(name + QStringLiteral(" plain PEM"), orriscore::memoryBioBytes(traditional.get()),
           scalar);
    const EvpPkeyPtr pkey(EVP_PKEY_new());
    orriscore::BioPtr pkcs8(BIO_new(BIO_s_mem()));
    if (!pkey || !pkcs8 || EVP_PKEY_set1_EC_KEY(pkey.get(), key.get()) != 1 ||
        PEM_write_bio_PrivateKey(pkcs8.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        return false;
    }
    addPem(name + QStringLiteral(" PKCS#8 PEM"), orriscore::memoryBioBytes(pkcs8.get()), scalar);
    return true;
}

QStringList SecretSet::findIn(const QStringList& texts) const {
    // Answers carry Base64url text (the JWK, the token's parts): a secret inside those would not
    // show as such, so every long run of Base64 or Base64url letters is also scanned decoded.
    static const QRegularExpression run(QStringLiteral("[A-Za-z0-9+/_-]{16,}={0,2}"));
    QStringList found;
    for (int i = 0; i < texts.size(); ++i) {
        QList<QByteArray> forms{texts[i].toUtf8()};
        for (auto match = run.globalMatch(texts[i]); match.hasNext();) {
            const QByteArray token = match.next().captured().toLatin1();
            for (const auto option : {QByteArray::Base64UrlEncoding, QByteArray::Base64Encoding}) {
                const QByteArray decoded = QByteArray::fromBase64(token, option);
                if (!decoded.isEmpty()) forms << decoded;
            }
        }
        for (const auto& secret : m_secrets) {
            for (const QByteArray& form : forms) {
                if (form.contains(secret.second)) {
                    found << QStringLiteral("%1 in text %2").arg(secret.first).arg(i);
                    break;
                }
            }
        }
    }
    return found;
}

}  // namespace orristest
