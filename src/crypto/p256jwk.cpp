#include "crypto/p256jwk.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "common/sslptr.h"
#include "crypto/curve.h"

namespace orriscore {

namespace {

const QByteArray::Base64Options kBase64Url =
    QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// A coordinate as the curve's field size big-endian, left-filled with zeros, in Base64url (43
// characters on P-256).
bool coordinateText(const BIGNUM* value, QString& text) {
    constexpr int size = kSigningCurve.fieldBytes;
    unsigned char bytes[size];
    if (BN_bn2binpad(value, bytes, size) != size) return false;
    text = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), size).toBase64(kBase64Url));
    return true;
}

}  // namespace

QByteArray p256JwkJson(const EC_KEY* key) {
    const EC_GROUP* group = key ? EC_KEY_get0_group(key) : nullptr;
    const EC_POINT* point = key ? EC_KEY_get0_public_key(key) : nullptr;
    if (!group || !point || EC_GROUP_get_curve_name(group) != kSigningCurve.nid)
        return QByteArray();
    BignumPtr x(BN_new()), y(BN_new());
    BnCtxPtr ctx(BN_CTX_new());
    QString xText, yText;
    if (!x || !y || !ctx ||
        EC_POINT_get_affine_coordinates_GFp(group, point, x.get(), y.get(), ctx.get()) != 1 ||
        !coordinateText(x.get(), xText) || !coordinateText(y.get(), yText)) {
        return QByteArray();
    }
    // QJsonObject keeps its members sorted by key.
    QJsonObject jwk;
    jwk.insert(QStringLiteral("kty"), QStringLiteral("EC"));
    jwk.insert(QStringLiteral("crv"), QLatin1String(kSigningCurve.jwkCurve));
    jwk.insert(QStringLiteral("x"), xText);
    jwk.insert(QStringLiteral("y"), yText);
    return QJsonDocument(jwk).toJson(QJsonDocument::Compact);
}

}  // namespace orriscore
