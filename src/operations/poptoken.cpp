// signPopToken: a proof-of-possession token, an ES256 JWS in compact serialisation that binds the
// request's method and URI, a challenge value and the issue time to the handler's key.
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVariant>

#include "bridge/authsignhandler.h"
#include "crypto/kecdsacrypto.h"
#include "sharedstate/accountsyncstate.h"

namespace {

QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Compact JSON, members in ascending key order.
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// base64url of the compact header {"alg": algorithm, "typ": "JWT"}. It depends on the algorithm
// alone, which is always "ES256", so that text is made once instead of on every token.
QByteArray encodedHeader(const QString& algorithm) {
    auto make = [](const QString& alg) {
        return base64Url(compact(QJsonObject{{QStringLiteral("typ"), QStringLiteral("JWT")},
                                             {QStringLiteral("alg"), alg}}));
    };
    static const QString es256 = QStringLiteral("ES256");
    static const QByteArray es256Header = make(es256);
    return algorithm == es256 ? es256Header : make(algorithm);
}

}  // namespace

bool KJSAuthSignHandler::signPopToken(const QVariantMap& params, QVariantMap& result) {
    QString code = QStringLiteral("ok");
    const QString method = params.value(QStringLiteral("method")).toString();
    const QString uri = params.value(QStringLiteral("uri")).toString();
    QString cv = params.value(QStringLiteral("cv")).toString();
    orriscore::KECDSACrypto* crypto = nullptr;
    if (method.isEmpty()) {
        code = QStringLiteral("MissingMethod");
    } else if (uri.isEmpty()) {
        code = QStringLiteral("MissingUri");
    } else {
        if (cv.isEmpty()) {
            cv = accountSyncState()->currentValues().first;
        }
        // Argument checks come first, so a refused call never makes the engine.
        crypto = acquireCrypto();
        if (!crypto) {
            code = QStringLiteral("InvalidCrypto");
        }
    }
    if (crypto) {
        // iat: whole seconds since the epoch, a 64-bit count written as a plain JSON integer.
        const qint64 issuedAt = QDateTime::currentSecsSinceEpoch();
        const QJsonObject payload{{QStringLiteral("htm"), method},
                                  {QStringLiteral("htu"), uri},
                                  {QStringLiteral("cv"), cv},
                                  {QStringLiteral("iat"), issuedAt}};
        // Signing input: ASCII of base64url(header) "." base64url(payload).
        const QByteArray signingInput =
            encodedHeader(crypto->algorithm()) + '.' + base64Url(compact(payload));
        QByteArray signature;
        if (!crypto->sign(signingInput, signature)) {
            code = QStringLiteral("SignFailed");
        } else {
            result.insert(QStringLiteral("data"), signingInput + '.' + signature);
        }
    }
    result.insert(QStringLiteral("result"), code);
    return code == QLatin1String("ok");
}
