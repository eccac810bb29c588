#pragma once

#include <QByteArray>
#include <QString>

namespace orriscore {

// A proof-of-possession token's claims as compact JSON, {"cv":...,"htm":...,"htu":...,"iat":...},
// byte for byte as QJsonDocument's compact writer gives them (members in ascending key order).
QByteArray popTokenClaims(const QString& method, const QString& uri, const QString& cv,
                          qint64 issuedAt);

}  // namespace orriscore
