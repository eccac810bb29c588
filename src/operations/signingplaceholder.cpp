// Interim definitions of the handler's signing context and signing operations, until the ES256
// engine arrives: no engine can be made, so every operation that needs one answers "InvalidCrypto"
// without data. Replace this file with the real signing context and operations.
#include <QString>
#include <QVariant>

#include "bridge/authsignhandler.h"

namespace {

bool answerInvalidCrypto(QVariantMap& result) {
    result.insert(QStringLiteral("result"), QStringLiteral("InvalidCrypto"));
    return false;
}

}  // namespace

KJSAuthSignHandler::~KJSAuthSignHandler() {
    // Nothing here creates an engine, so m_crypto is still null.
}

orriscore::KECDSACrypto* KJSAuthSignHandler::acquireCrypto() { return nullptr; }

bool KJSAuthSignHandler::signPopToken(const QVariantMap& /*params*/, QVariantMap& result) {
    return answerInvalidCrypto(result);
}

bool KJSAuthSignHandler::signLoginData(const QVariantMap& /*params*/, QVariantMap& result) {
    return answerInvalidCrypto(result);
}

bool KJSAuthSignHandler::getJwkPublicKeyStr(const QVariantMap& /*params*/, QVariantMap& result) {
    return answerInvalidCrypto(result);
}
