#include "common/base64url.h"

#include <limits>

namespace orriscore {
namespace {

// Below the largest QByteArray on every platform (INT_MAX less Qt's header and terminator), so that
// resize never fails for the size alone.
constexpr qint64 kLargestByteArray = std::numeric_limits<int>::max() - 64;

}  // namespace

bool appendBase64Url(QByteArray& out, const char* bytes, size_t size) {
    // Qt's encoder counts its output in an int: sizes are refused before they reach it.
    if (size > static_cast<size_t>(kLargestByteArray) ||
        out.size() + base64UrlLength(static_cast<qint64>(size)) > kLargestByteArray) {
        return false;
    }
    out += QByteArray::fromRawData(bytes, static_cast<int>(size))
               .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return true;
}

}  // namespace orriscore
