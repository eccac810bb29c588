#pragma once

#include <cstddef>

#include <QByteArray>

namespace orriscore {

// The length of the Base64url text (no padding) of size bytes: 4 characters for every 3 bytes, and
// 2 or 3 for a tail of 1 or 2.
constexpr qint64 base64UrlLength(qint64 size) {
    return size / 3 * 4 + (size % 3 ? size % 3 + 1 : 0);
}

// Appends Base64url without padding (the JOSE form): QByteArray::toBase64 with Base64UrlEncoding |
// OmitTrailingEquals. False, with out unchanged, when out would grow past what a QByteArray holds.
// (A hand-written encoder saved 0.3 % of signLoginData's instructions and 0.9 % of signPopToken's,
// too little to keep a second encoder.)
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
