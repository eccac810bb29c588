#pragma once

// UTF-16 to UTF-8 for the layer's text and for the engines behind it.

#include <cstddef>
#include <string>

#include "include/internal/cef_string.h"

namespace orriscef {

enum class LoneSurrogates {
    kReplace,  // each becomes U+FFFD: well-formed UTF-8, as CefString::ToString gives it
    kKeep,     // each keeps its own three bytes (WTF-8), as QuickJS takes and gives text
};

std::string encodeUtf8(const CefString::char_type* text, size_t size, LoneSurrogates lone);

}  // namespace orriscef
