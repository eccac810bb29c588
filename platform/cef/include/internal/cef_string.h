#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "include/cef_base.h"

// UTF-16 text of the script API. Made from UTF-8 and read back as UTF-8; ill-formed input (invalid
// UTF-8, lone surrogates) becomes U+FFFD. Ordered by UTF-16 code units, the empty string first.
class ORRISCEF_EXPORT CefString {
public:
    CefString() = default;
    CefString(const std::string& utf8);  // NOLINT(google-explicit-constructor)
    CefString(const char* utf8);         // NOLINT(google-explicit-constructor)
    CefString(const std::u16string& utf16) : m_text(utf16) {}        // NOLINT
    CefString(std::u16string&& utf16) : m_text(std::move(utf16)) {}  // NOLINT
    CefString(const char16_t* utf16, size_t length) : m_text(utf16, length) {}

    void FromString(const std::string& utf8);
    std::string ToString() const;
    const std::u16string& ToString16() const { return m_text; }

    const char16_t* c_str() const { return m_text.c_str(); }
    size_t length() const { return m_text.length(); }
    bool empty() const { return m_text.empty(); }
    void clear() { m_text.clear(); }

    // Code-unit comparison: negative, zero or positive.
    int compare(const CefString& other) const;
    bool operator<(const CefString& other) const { return compare(other) < 0; }
    bool operator==(const CefString& other) const { return m_text == other.m_text; }
    bool operator!=(const CefString& other) const { return m_text != other.m_text; }

private:
    std::u16string m_text;
};
