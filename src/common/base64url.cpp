#include "common/base64url.h"

#include <limits>

namespace orriscore {
namespace {

// Below the largest QByteArray on every platform (INT_MAX less Qt's header and terminator), so that
// resize never fails for the size alone.
constexpr qint64 kLargestByteArray = std::numeric_limits<int>::max() - 64;

}  // namespace

bool appendBase64Url(QByteArray& out, const char* bytes, size_t size) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // Sized in 64 bits before any int is formed from it.
    if (size > static_cast<size_t>(kLargestByteArray) ||
        out.size() + base64UrlLength(static_cast<qint64>(size)) > kLargestByteArray) {
        return false;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    const size_t whole = size / 3;
    const size_t rest = size % 3;
    const int start = out.size();
    out.resize(start + static_cast<int>(base64UrlLength(static_cast<qint64>(size))));
    char* o = out.data() + start;
    for (size_t i = 0; i < whole; ++i, in += 3) {
        const unsigned v = unsigned(in[0]) << 16 | unsigned(in[1]) << 8 | in[2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (rest) {
        const unsigned v = unsigned(in[0]) << 16 | (rest == 2 ? unsigned(in[1]) << 8 : 0u);
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        if (rest == 2) {
            *o++ = kAlphabet[(v >> 6) & 63];
        }
    }
    return true;
}

}  // namespace orriscore
