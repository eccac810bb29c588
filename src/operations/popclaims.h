#pragma once

#include <QByteArray>
#include <QString>

namespace orriscore {

// A proof-of-possession token's claims as compact JSON, {"cv":...,"htm":...,"htu":...,"iat":...},
// byte for byte as QJsonDocument's compact writer gives them (members in ascending key order).
// Empty when that text would be longer than kMaxPageTextLength: no token holding it could reach a
// page, and Qt's writer would overflow on texts of a few times that length.
QByteArray popTokenClaims(const QString& method, const QString& uri, const QString& cv,
                          qint64 issuedAt);

// The length of that text, counted without writing it, in 64 bits whatever the texts hold.
qint64 popTokenClaimsSize(const QString& method, const QString& uri, const QString& cv,
                          qint64 issuedAt);

// The same claims when the caller has counted their length already (popTokenClaimsSize of the same
// arguments), so a signing call counts once.
QByteArray popTokenClaims(const QString& method, const QString& uri, const QString& cv,
                          qint64 issuedAt, qint64 countedSize);

}  // namespace orriscore
