#pragma once

#include <QString>
#include <QVariantMap>

// PKCE (RFC 7636, method S256) for generatePKCEParam.
namespace orriscore {

// generatePKCEParam: writes "result" and, on success, "data" with a fresh "code_verifier" and its
// "code_challenge". The page's parameters are not read: a verifier it passes is never taken over.
// True exactly when it wrote "ok".
bool generatePKCEParam(const QVariantMap& params, QVariantMap& result);

// One fresh code verifier (43 to 128 lowercase hex digits) and its S256 challenge; true when the
// challenge is not empty.
bool generateCode(QString& verifier, QString& challenge);

// The verifier length for a millisecond field (0 to 999) of the clock: 43 to 128, from Qt's
// per-thread generator seeded with that field, which this reseeds.
int verifierLength(int millisecond);

// Exactly length lowercase hex digits, taken from the text of fresh random UUIDs.
QString randomHexString(int length);

// The S256 code challenge of a verifier: Base64url, without padding, of SHA-256 over its UTF-8
// bytes.
QString s256CodeChallenge(const QString& verifier);

}  // namespace orriscore
