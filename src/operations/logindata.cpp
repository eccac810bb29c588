// signLoginData: an ES256 signature of the page's login data.
#include "operations/logindata.h"

#include <QString>
#include <QVariant>

#include "crypto/ies256crypto.h"

namespace orriscore {

bool signLoginData(const EngineSource& engine, const QVariantMap& params, QVariantMap& result) {
    QString code = QStringLiteral("ok");
    // The engine comes first, so a handler's first call makes it even when signData is missing.
    IES256Crypto* crypto = engine();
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

}  // namespace orriscore
