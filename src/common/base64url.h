#pragma once

#include <cstddef>

#include <QByteArray>

namespace orriscore {

// Base64url without padding (the JOSE form), the same text as QByteArray::toBase64 with
// Base64UrlEncoding | OmitTrailingEquals, written straight into place: Qt's encoder takes about
// three times as many instructions a byte, and a token's claims and signature are encoded on
// every signing call.
void appendBase64Url(QByteArray& out, const char* bytes, size_t size);

inline QByteArray base64Url(const char* bytes, size_t size) {
    QByteArray out;
    appendBase64Url(out, bytes, size);
    return out;
}

inline QByteArray base64Url(const QByteArray& bytes) {
    return base64Url(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace orriscore
