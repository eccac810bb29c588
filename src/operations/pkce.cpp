#include "operations/pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QTime>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>
#include <QtGlobal>

#include "operations/resultcode.h"

namespace orriscore {

int verifierLength(int millisecond) {
#if defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    // qsrand/qrand are deprecated in Qt 5.15; the verifier length keeps their per-thread generator.
    qsrand(static_cast<uint>(millisecond));
    const int length = 43 + (qrand() % 86);
#if defined(_MSC_VER)
#pragma warning(pop)
#else
#pragma GCC diagnostic pop
#endif
    return length;
}

bool generateCode(QString& verifier, QString& challenge) {
    verifier = randomHexString(verifierLength(QTime::currentTime().msec()));
    if (verifier.isEmpty()) {
        return false;
    }
    challenge = s256CodeChallenge(verifier);
    return !challenge.isEmpty();
}

QString randomHexString(int length) {
    QString hex;
    while (hex.size() < length) {
        // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" with lowercase digits: 32 hex digits per UUID.
        QString uuid = QUuid::createUuid().toString();
        uuid.remove(QStringLiteral("{"));
        uuid.remove(QStringLiteral("}"));
        uuid.remove(QStringLiteral("-"));
        hex += uuid;
    }
    return hex.left(length);
}

QString s256CodeChallenge(const QString& verifier) {
    // SHA-256 digest (32 bytes) of the verifier's UTF-8 bytes, as Base64url without "=" (43 chars).
    const QByteArray digest =
        QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromUtf8(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool generatePKCEParam(const QVariantMap& /*params*/, QVariantMap& result) {
    ResultCode code = ResultCode::Ok;
    QString verifier;
    QString challenge;
    if (generateCode(verifier, challenge)) {
        QVariantMap data;
        data.insert(QStringLiteral("code_verifier"), verifier);
        data.insert(QStringLiteral("code_challenge"), challenge);
        result.insert(QStringLiteral("data"), data);
    } else {
        code = ResultCode::GenerateCodeFail;
    }
    return writeResultCode(result, code);
}

}  // namespace orriscore
