#pragma once

#include <string>

#include "include/internal/cef_string.h"

// UTF-16 test texts as CefString and back, whichever shape our layer's CefString has (its units are
// 16-bit in both; their type is char16_t in one and wchar_t or unsigned short in the other).
namespace orristest {

inline CefString cefStringOf(const std::u16string& units) {
    return CefString(reinterpret_cast<const CefString::char_type*>(units.data()), units.size(),
                     true);
}

inline std::u16string unitsOf(const CefString& text) {
    if (text.empty()) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(text.c_str()), text.length());
}

}  // namespace orristest
