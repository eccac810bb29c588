#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "crypto/kecdsacrypto.h"

namespace orrisbench {

// Checks what the measured calls handed to the page: every token and signature verifies under the
// page's JWK with the engine's verifyWithJwk (an engine of its own, initialised from the host's
// key-pair region), every JWK is that JWK, every PKCE pair is S256-consistent. Each check answers
// an empty text when all is sound, else what was wrong.
class OutputCheck {
public:
    // jwkText: what getJwkPublicKeyStr gave (Base64url of the JWK JSON).
    OutputCheck(const QString& jwkText, const QByteArray& loginData);

    // False when the verifying engine could not be initialised.
    bool ready() const { return m_ready; }

    QString tokens(const QStringList& tokens, int expected);
    QString loginSignatures(const QStringList& signatures, int expected);
    QString jwks(const QStringList& jwks, int expected);
    QString pkcePairs(const QStringList& pairs, int expected);
    // r || s of a signature made outside the library verifies under the page's JWK: the JWK is the
    // host's key.
    QString rawSignature(const QByteArray& data, const QByteArray& signatureText);

    // The independent verifier (tests/python/verify_es256.py); empty when it accepts.
    QString pythonToken(const QString& token) const;
    QString pythonSignature(const QString& signature) const;

private:
    QString count(const QStringList& lines, int expected) const;
    QString python(const QStringList& args) const;

    orriscore::KECDSACrypto m_verifier;
    bool m_ready = false;
    QString m_jwkText;
    QByteArray m_jwkStandard;  // the JWK JSON in the standard alphabet, as verifyWithJwk reads it
    QByteArray m_loginData;
};

}  // namespace orrisbench
