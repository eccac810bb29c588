#include "outputcheck.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "common/wipebytes.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/storagecontainer.h"

namespace orrisbench {
namespace {

const QByteArray::Base64Options kBase64Url =
    QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

const QByteArray kHeader = R"({"alg":"ES256","typ":"JWT"})";

}  // namespace

OutputCheck::OutputCheck(const QString& jwkText, const QByteArray& loginData)
    : m_jwkText(jwkText),
      m_jwkStandard(QByteArray::fromBase64(jwkText.toLatin1(), kBase64Url).toBase64()),
      m_loginData(loginData) {
    QByteArray passphrase = orriscore::keyPassphrase();
    m_ready = m_verifier.init(storageContainer(), passphrase);
    orriscore::wipeBytes(passphrase);
}

QString OutputCheck::count(const QStringList& lines, int expected) const {
    if (lines.size() == expected) return {};
    return QStringLiteral("%1 answers for %2 calls").arg(lines.size()).arg(expected);
}

QString OutputCheck::tokens(const QStringList& tokens, int expected) {
    if (QString e = count(tokens, expected); !e.isEmpty()) return e;
    for (const QString& token : tokens) {
        const QStringList parts = token.split(QLatin1Char('.'));
        if (parts.size() != 3) return QStringLiteral("not a compact JWS: ") + token;
        if (QByteArray::fromBase64(parts[0].toLatin1(), kBase64Url) != kHeader) {
            return QStringLiteral("unexpected header: ") + token;
        }
        const QJsonObject claims =
            QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), kBase64Url))
                .object();
        if (claims.value(QStringLiteral("htm")).toString() != QStringLiteral("POST") ||
            claims.value(QStringLiteral("cv")).toString().isEmpty() ||
            !claims.value(QStringLiteral("iat")).isDouble()) {
            return QStringLiteral("unexpected claims: ") + token;
        }
        const QByteArray signingInput = (parts[0] + QLatin1Char('.') + parts[1]).toLatin1();
        if (!m_verifier.verifyWithJwk(m_jwkStandard, signingInput, parts[2].toLatin1())) {
            return QStringLiteral("token does not verify: ") + token;
        }
    }
    return {};
}

QString OutputCheck::loginSignatures(const QStringList& signatures, int expected) {
    if (QString e = count(signatures, expected); !e.isEmpty()) return e;
    for (const QString& signature : signatures) {
        if (signature.size() != 86 ||
            !m_verifier.verifyWithJwk(m_jwkStandard, m_loginData, signature.toLatin1())) {
            return QStringLiteral("login signature does not verify: ") + signature;
        }
    }
    return {};
}

QString OutputCheck::jwks(const QStringList& jwks, int expected) {
    if (QString e = count(jwks, expected); !e.isEmpty()) return e;
    for (const QString& jwk : jwks) {
        if (jwk != m_jwkText) return QStringLiteral("another JWK: ") + jwk;
    }
    return {};
}

QString OutputCheck::pkcePairs(const QStringList& pairs, int expected) {
    if (QString e = count(pairs, expected); !e.isEmpty()) return e;
    for (const QString& pair : pairs) {
        const QStringList parts = pair.split(QLatin1Char(' '));
        if (parts.size() != 2) return QStringLiteral("not a PKCE pair: ") + pair;
        const QByteArray verifier = parts[0].toLatin1();
        bool hex = verifier.size() >= 43 && verifier.size() <= 128;
        for (const char c : verifier)
            hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        const QByteArray challenge =
            QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kBase64Url);
        if (!hex || parts[1].toLatin1() != challenge) {
            return QStringLiteral("PKCE pair is not S256: ") + pair;
        }
    }
    return {};
}

QString OutputCheck::rawSignature(const QByteArray& data, const QByteArray& signatureText) {
    if (m_verifier.verifyWithJwk(m_jwkStandard, data, signatureText)) return {};
    return QStringLiteral("the page's JWK is not the host's key");
}

QString OutputCheck::python(const QStringList& args) const {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{QStringLiteral(ORRIS_SOURCE_DIR "/tests/python/verify_es256.py"),
                              QStringLiteral("--jwk-text=") + m_jwkText} +
                      args);
    if (!process.waitForFinished(60000)) return QStringLiteral("the verifier did not finish");
    const QString output =
        QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return {};
    return QStringLiteral("verify_es256.py refused (exit %1): %2")
        .arg(process.exitCode())
        .arg(output.trimmed());
}

QString OutputCheck::pythonToken(const QString& token) const {
    return python({QStringLiteral("--token=") + token});
}

QString OutputCheck::pythonSignature(const QString& signature) const {
    return python({QStringLiteral("--data-hex=") + QString::fromLatin1(m_loginData.toHex()),
                   QStringLiteral("--signature=") + signature});
}

}  // namespace orrisbench
