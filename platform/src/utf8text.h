#pragma once

// UTF-16 and UTF-8 for the layer's text and for the engines behind it.

#include <cstddef>
#include <string>

#include "include/internal/cef_string.h"

namespace orriscef {

enum class LoneSurrogates {
    kReplace,  // each becomes U+FFFD: well-formed UTF-8, as CefString::ToString gives it
    kKeep,     // each keeps its own three bytes (WTF-8), as QuickJS takes and gives text
};

std::string encodeUtf8(const CefString::char_type* text, size_t size, LoneSurrogates lone);

// UTF-8 to UTF-16. Each maximal ill-formed subsequence (a lead byte and the continuation bytes that
// are valid after it) becomes one U+FFFD, as browsers decode; overlong forms and values above
// U+10FFFF are ill-formed, and so are surrogates unless lone says kKeep (WTF-8).
std::basic_string<CefString::char_type> decodeUtf8(const char* data, size_t size,
                                                   LoneSurrogates lone);

}  // namespace orriscef
