// signPopToken: a proof-of-possession token, an ES256 JWS in compact serialisation that binds the
// request's method and URI, a challenge value and the issue time to the handler's key.
#include "operations/poptoken.h"

#include <algorithm>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVariant>

#include "common/base64url.h"
#include "crypto/curve.h"
#include "crypto/ies256crypto.h"
#include "operations/popclaims.h"
#include "operations/resultcode.h"

namespace orriscore {
namespace {

// Compact JSON, members in ascending key order.
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// base64url of the compact header {"alg": algorithm, "typ": "JWT"}. It depends on the algorithm
// alone, which is the signing curve's, so that text is made once and reused for every token.
QByteArray encodedHeader(const QString& algorithm) {
    auto make = [](const QString& alg) {
        return base64Url(compact(QJsonObject{{QStringLiteral("typ"), QStringLiteral("JWT")},
                                             {QStringLiteral("alg"), alg}}));
    };
    static const QString curveAlgorithm = QLatin1String(kSigningCurve.jwsAlgorithm);
    static const QByteArray curveHeader = make(curveAlgorithm);
    return algorithm == curveAlgorithm ? curveHeader : make(algorithm);
}

// A parameter's text, read in place rather than through a copy of its variant; empty when missing.
QString textParameter(const QVariantMap& params, const QString& key) {
    const auto entry = params.constFind(key);
    return entry == params.constEnd() ? QString() : entry->toString();
}

}  // namespace

bool signPopToken(const EngineSource& engine, const ChallengeSource& storedChallenge,
                  const QVariantMap& params, QVariantMap& result, int maxTokenLength) {
    ResultCode code = ResultCode::Ok;
    const QString method = textParameter(params, QStringLiteral("method"));
    const QString uri = textParameter(params, QStringLiteral("uri"));
    QString cv = textParameter(params, QStringLiteral("cv"));
    IES256Crypto* crypto = nullptr;
    if (method.isEmpty()) {
        code = ResultCode::MissingMethod;
    } else if (uri.isEmpty()) {
        code = ResultCode::MissingUri;
    } else {
        if (cv.isEmpty()) {
            cv = storedChallenge();
        }
        // Argument checks come first, so a refused call never makes the engine.
        crypto = engine();
        if (!crypto) {
            code = ResultCode::InvalidCrypto;
        }
    }
    if (crypto) {
        // iat: whole seconds since the epoch, a 64-bit count written as a plain JSON integer.
        const qint64 issuedAt = QDateTime::currentSecsSinceEpoch();
        // Signing input: ASCII of base64url(header) "." base64url(payload); the token adds "." and
        // the signature. Its length is counted in 64 bits before anything is written: texts of a
        // page's longest strings would overflow an int's sizes, and a token longer than the page
        // can hold would never reach it.
        const QByteArray header = encodedHeader(crypto->algorithm());
        const qint64 claimsSize = popTokenClaimsSize(method, uri, cv, issuedAt);
        const qint64 tokenLength = header.size() + 1 + base64UrlLength(claimsSize) + 1 +
                                   kSigningCurve.signatureTextLength();
        if (tokenLength > std::min(maxTokenLength, kMaxPageTextLength)) {
            code = ResultCode::ResultTooLarge;
        } else {
            const QByteArray claims = popTokenClaims(method, uri, cv, issuedAt, claimsSize);
            QByteArray signingInput;
            // Room for the signature as well, which is appended to this text for the token.
            signingInput.reserve(static_cast<int>(tokenLength));
            signingInput += header;
            signingInput += '.';
            // Within the length counted above, so the writer has room.
            appendBase64Url(signingInput, claims.constData(), static_cast<size_t>(claims.size()));
            QByteArray signature;
            if (!crypto->sign(signingInput, signature)) {
                code = ResultCode::SignFailed;
            } else {
                signingInput += '.';
                signingInput += signature;
                result.insert(QStringLiteral("data"), signingInput);
            }
        }
    }
    return writeResultCode(result, code);
}

}  // namespace orriscore
