// signLoginData: an ES256 signature of the page's login data.
#include "operations/logindata.h"

#include <QString>
#include <QVariant>

#include "crypto/ies256crypto.h"
#include "operations/resultcode.h"

namespace orriscore {

bool signLoginData(const EngineSource& engine, const QVariantMap& params, QVariantMap& result) {
    ResultCode code = ResultCode::Ok;
    // The engine comes first, so a handler's first call makes it even when signData is missing.
    IES256Crypto* crypto = engine();
    if (!crypto) {
        code = ResultCode::InvalidCrypto;
    } else {
        // Text, the usual form, taken as its UTF-8 directly: what toByteArray makes of it, without
        // the variant's general conversion.
        const auto entry = params.constFind(QStringLiteral("signData"));
        const QByteArray data = entry == params.constEnd()          ? QByteArray()
                                : entry->type() == QVariant::String ? entry->toString().toUtf8()
                                                                    : entry->toByteArray();
        QByteArray signature;
        if (data.isEmpty()) {
            code = ResultCode::MissingSignData;
        } else if (!crypto->sign(data, signature)) {
            code = ResultCode::SignFailed;
        } else {
            // Base64url of r || s (kSigningCurve.signatureTextLength() characters).
            result.insert(QStringLiteral("data"), signature);
        }
    }
    return writeResultCode(result, code);
}

}  // namespace orriscore
