#pragma once

// A key pair for the fault tests, and the checks of what the library made with it; the checks run
// with injection off.
#include <openssl/ecdsa.h>
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "common/sslptr.h"
#include "crypto/cryptotestsupport.h"
#include "crypto/curve.h"
#include "sharedstate/deploymentvalues.h"

namespace orrisfaults {

// A key pair under the deployment's passphrase, as the host writes it.
struct KeyPair {
    KeyPair() {
        key = cryptotest::newSigningKey();
        passphrase = orriscore::keyPassphrase();
        publicPem = cryptotest::publicPemOf(key.get());
        privatePem = cryptotest::encryptedPrivatePemOf(key.get(), passphrase);
        const auto xy = cryptotest::coordinates(key.get());
        jwk = cryptotest::toBase64Url(
            QJsonDocument(
                QJsonObject{
                    {QStringLiteral("crv"), QLatin1String(orriscore::kSigningCurve.jwkCurve)},
                    {QStringLiteral("kty"), QStringLiteral("EC")},
                    {QStringLiteral("x"), QString::fromLatin1(cryptotest::toBase64Url(xy.first))},
                    {QStringLiteral("y"), QString::fromLatin1(cryptotest::toBase64Url(xy.second))}})
                .toJson(QJsonDocument::Compact));
    }
    // Whether signature (Base64url r || s) signs data under this key; checked with injection off.
    bool signs(const QByteArray& data, const QByteArray& signature) const {
        const orriscore::CurveDescriptor& curve = orriscore::kSigningCurve;
        const QByteArray raw = cryptotest::fromBase64Url(signature);
        if (raw.size() != curve.signatureBytes()) return false;
        unsigned char digest[orriscore::kMaxDigestBytes];
        if (!curve.digest(data.constData(), static_cast<size_t>(data.size()), digest)) return false;
        const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
        orriscore::EcdsaSigPtr sig(ECDSA_SIG_new());
        BIGNUM* r = BN_bin2bn(bytes, curve.fieldBytes, nullptr);
        BIGNUM* s = BN_bin2bn(bytes + curve.fieldBytes, curve.fieldBytes, nullptr);
        if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
            BN_free(r);
            BN_free(s);
            return false;
        }
        return ECDSA_do_verify(digest, curve.digestBytes, sig.get(), key.get()) == 1;
    }

    orriscore::EcKeyPtr key;
    QByteArray passphrase;
    QByteArray publicPem;
    QByteArray privatePem;
    QByteArray jwk;  // the engine's JWK text for this key
};

}  // namespace orrisfaults
