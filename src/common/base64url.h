#pragma once

#include <cstddef>

#include <QByteArray>

namespace orriscore {

// The length of the Base64url text (no padding) of size bytes: 4 characters for every 3 bytes, and
// 2 or 3 for a tail of 1 or 2.
constexpr qint64 base64UrlLength(qint64 size) {
    return size / 3 * 4 + (size % 3 ? size % 3 + 1 : 0);
}

// Base64url without padding (the JOSE form), the same text as QByteArray::toBase64 with
// Base64UrlEncoding | OmitTrailingEquals, written straight into place rather than through Qt's
// general encoder and a copy: a token's claims and signature are encoded on every signing call. False, with out unchanged, when out would grow past what a QByteArray holds.
bool appendBase64Url(QByteArray& out, const char* bytes, size_t size);

// Empty when the text would not fit a QByteArray.
inline QByteArray base64Url(const char* bytes, size_t size) {
    QByteArray out;
    appendBase64Url(out, bytes, size);
    return out;
}

inline QByteArray base64Url(const QByteArray& bytes) {
    return base64Url(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace orriscore
