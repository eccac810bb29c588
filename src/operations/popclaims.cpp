// The proof-of-possession token's claims, written directly where QJsonDocument would write the same
// bytes.
#include "operations/popclaims.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "operations/resultcode.h"

namespace orriscore {
namespace {

// The issue times written as plain integers: doubles hold every integer below 2^53 exactly, so Qt
// writes those digit for digit.
bool plainIssuedAt(qint64 issuedAt) { return issuedAt >= 0 && issuedAt < (qint64(1) << 53); }

// The issue time's text in the claims. Outside the plain range Qt writes the double it converts
// the number to; its own writer gives that text.
QByteArray issuedAtText(qint64 issuedAt) {
    if (plainIssuedAt(issuedAt)) {
        return QByteArray::number(issuedAt);
    }
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("iat"), issuedAt}})
                                .toJson(QJsonDocument::Compact);
    // {"iat":...}
    return json.mid(7, json.size() - 8);
}

// The length of text as a JSON string in Qt's compact writer, quotes included: two-character
// escapes for '"', '\\', \b, \f, \n, \r and \t, \u00XX for the other controls, UTF-8 for the rest,
// and \uXXXX for a surrogate without its partner.
qint64 jsonStringLength(const QString& text) {
    qint64 length = 2;
    const ushort* unit = text.utf16();
    const ushort* const end = unit + text.size();
    while (unit != end) {
        const ushort u = *unit++;
        if (u < 0x80) {
            const bool shortEscape = u == '"' || u == '\\' || u == '\b' || u == '\f' || u == '\n' ||
                                     u == '\r' || u == '\t';
            length += shortEscape ? 2 : u < 0x20 ? 6 : 1;
        } else if (u < 0x800) {
            length += 2;
        } else if (!QChar::isSurrogate(u)) {
            length += 3;
        } else if (QChar::isHighSurrogate(u) && unit != end && QChar::isLowSurrogate(*unit)) {
            ++unit;
            length += 4;
        } else {
            length += 6;
        }
    }
    return length;
}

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

qint64 popTokenClaimsSize(const QString& method, const QString& uri, const QString& cv,
                          qint64 issuedAt) {
    // {"cv": ,"htm": ,"htu": ,"iat": }
    return 28 + jsonStringLength(cv) + jsonStringLength(method) + jsonStringLength(uri) +
           issuedAtText(issuedAt).size();
}

// Plain text and an iat within doubles' exact integers are written here, as building the document
// costs more than the rest of the token besides the signature: writing every token through
// QJsonDocument took signPopToken from 1.02x to 1.13x its native floor's instructions
// (scripts/bench.sh --instructions). Anything else goes through QJsonDocument.
QByteArray popTokenClaims(const QString& method, const QString& uri, const QString& cv,
                          qint64 issuedAt) {
    return popTokenClaims(method, uri, cv, issuedAt, popTokenClaimsSize(method, uri, cv, issuedAt));
}

QByteArray popTokenClaims(const QString& method, const QString& uri, const QString& cv,
                          qint64 issuedAt, qint64 size) {
    if (size > kMaxPageTextLength) {
        return QByteArray();
    }
    QByteArray json;
    json.reserve(static_cast<int>(size));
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
    if (plain && plainIssuedAt(issuedAt)) {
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
