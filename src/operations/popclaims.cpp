// The proof-of-possession token's claims, written directly where QJsonDocument would write the same
// bytes.
#include "operations/popclaims.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orriscore {
namespace {

// Appends text as a JSON string where QJsonDocument writes it unescaped: printable ASCII without
// '"' and '\\'. False for any other text, which is left to QJsonDocument.
bool appendPlainString(QByteArray& json, const QString& text) {
    // Written in place: appending unit by unit costs a capacity check per character.
    const int start = json.size();
    json.resize(start + text.size() + 2);
    char* out = json.data() + start;
    *out++ = '"';
    for (const QChar c : text) {
        const ushort unit = c.unicode();
        if (unit < 0x20 || unit > 0x7e || unit == '"' || unit == '\\') {
            return false;
        }
        *out++ = static_cast<char>(unit);
    }
    *out = '"';
    return true;
}

}  // namespace

// Plain text and an iat within doubles' exact integers are written here, as building the document
// costs more than the rest of the token besides the signature; anything else goes through
// QJsonDocument.
QByteArray popTokenClaims(const QString& method, const QString& uri, const QString& cv,
                          qint64 issuedAt) {
    QByteArray json;
    json.reserve(48 + method.size() + uri.size() + cv.size());
    json += "{\"cv\":";
    bool plain = appendPlainString(json, cv);
    if (plain) {
        json += ",\"htm\":";
        plain = appendPlainString(json, method);
    }
    if (plain) {
        json += ",\"htu\":";
        plain = appendPlainString(json, uri);
    }
    if (plain && issuedAt >= 0 && issuedAt < (qint64(1) << 53)) {
        json += ",\"iat\":";
        json += QByteArray::number(issuedAt);
        json += '}';
        return json;
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("htm"), method},
                                     {QStringLiteral("htu"), uri},
                                     {QStringLiteral("cv"), cv},
                                     {QStringLiteral("iat"), issuedAt}})
        .toJson(QJsonDocument::Compact);
}

}  // namespace orriscore
