// signLoginData: an ES256 signature of the page's login data.
#include <QString>
#include <QVariant>

#include "bridge/authsignhandler.h"
#include "crypto/kecdsacrypto.h"

bool KJSAuthSignHandler::signLoginData(const QVariantMap& params, QVariantMap& result) {
    QString code = QStringLiteral("ok");
    // The engine comes first, so a handler's first call makes it even when signData is missing.
    orriscore::KECDSACrypto* crypto = acquireCrypto();
    if (!crypto) {
        code = QStringLiteral("InvalidCrypto");
    } else {
        const QByteArray data = params.value(QStringLiteral("signData")).toByteArray();
        QByteArray signature;
        if (data.isEmpty()) {
            code = QStringLiteral("MissingSignData");
        } else if (!crypto->sign(data, signature)) {
            code = QStringLiteral("SignFailed");
        } else {
            // 86 characters: Base64url of r || s.
            result.insert(QStringLiteral("data"), signature);
        }
    }
    result.insert(QStringLiteral("result"), code);
    return code == QLatin1String("ok");
}
