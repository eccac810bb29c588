/*
 * Maps each result code to the fixed word a page reads and stores that word in a call's result
 * map. Writing goes through the same mapping, so a code has one spelling.
 */
#include "operations/resultcode.h"

#include <QVariant>

namespace orriscore {

QString resultCodeText(ResultCode code) {
    // No default: a code without its text is a compiler warning.
    switch (code) {
        case ResultCode::Ok:
            return QStringLiteral("ok");
        case ResultCode::EmptyKwtId:
            return QStringLiteral("EmptyKwtId");
        case ResultCode::InvalidKwtId:
            return QStringLiteral("InvalidKwtId");
        case ResultCode::InvalidCrypto:
            return QStringLiteral("InvalidCrypto");
        case ResultCode::MissingSignData:
            return QStringLiteral("MissingSignData");
        case ResultCode::MissingMethod:
            return QStringLiteral("MissingMethod");
        case ResultCode::MissingUri:
            return QStringLiteral("MissingUri");
        case ResultCode::SignFailed:
            return QStringLiteral("SignFailed");
        case ResultCode::GenerateCodeFail:
            return QStringLiteral("GenerateCodeFail");
        case ResultCode::ResultTooLarge:
            return QStringLiteral("ResultTooLarge");
        // Named only to keep the switch complete without a default; it leaves the switch and gets
        // the null string below.
        case ResultCode::Count:
            break;
    }
    return QString();
}

bool writeResultCode(QVariantMap& result, ResultCode code) {
    // Replaces an earlier "result" but leaves other entries, so "data" already in the map would
    // stay beside a failure code.
    result.insert(QStringLiteral("result"), resultCodeText(code));
    return code == ResultCode::Ok;
}

}  // namespace orriscore
