#pragma once

#include <cstddef>
#include <string>
#include <utility>

// UTF-16 text of the script API. Made from UTF-8 and read back as UTF-8; ill-formed input (invalid
// UTF-8, lone surrogates) becomes U+FFFD. Ordered by UTF-16 code units, the empty string first.
//
// Two shapes, each no wider than the host CEFs it stands for, so that library code leaning on what
// only one of them has fails to build here:
//  - the default one of today's CEF: char16_t units, std::u16string, (units, length) where a length
//    of 0 counts up to the NUL;
//  - with ORRISCEF_LEGACY_STRING, the one of 2020-2021 CEF: units of the platform's 16-bit type
//    (wchar_t on Windows, unsigned short elsewhere), their std::basic_string, no char16_t or
//    std::u16string forms, a units-only constructor that counts up to the NUL.
// In both, c_str() is null for empty text and ToString16() returns a copy; (units, length, copy) is
// the one form of units with a length that both have.
class CefStringUTF16 {
public:
#if defined(ORRISCEF_LEGACY_STRING)
#if defined(_WIN32)
    using char_type = wchar_t;
#else
    using char_type = unsigned short;
#endif
#else
    using char_type = char16_t;
#endif

private:
    using Units = std::basic_string<char_type>;

public:
    CefStringUTF16() = default;
    CefStringUTF16(const CefStringUTF16&) = default;
    CefStringUTF16(CefStringUTF16&&) noexcept = default;
    CefStringUTF16& operator=(const CefStringUTF16&) = default;
    CefStringUTF16& operator=(CefStringUTF16&&) noexcept = default;

    // The conversions are implicit, as in CEF.
    // NOLINTBEGIN(google-explicit-constructor)
    CefStringUTF16(const std::string& utf8) { FromString(utf8); }
#if defined(ORRISCEF_LEGACY_STRING)
    CefStringUTF16(const char* utf8);
    CefStringUTF16(const Units& units) : m_text(units) {}
    CefStringUTF16(Units&& units) : m_text(std::move(units)) {}
    CefStringUTF16(const char_type* units) {
        if (units) m_text = units;
    }
#else
    CefStringUTF16(const char* utf8, size_t length = 0);
    CefStringUTF16(const std::u16string& units) : m_text(units) {}
    CefStringUTF16(std::u16string&& units) : m_text(std::move(units)) {}
    CefStringUTF16(const char16_t* units, size_t length = 0) {
        if (units) m_text = length == 0 ? Units(units) : Units(units, length);
    }
#endif
    // NOLINTEND(google-explicit-constructor)
    CefStringUTF16(const char_type* units, size_t length, bool /*copy*/) {
        // Always copied: nothing of this layer keeps a reference to the caller's units.
        if (units && length > 0) m_text.assign(units, length);
    }

    bool FromString(const std::string& utf8);
    std::string ToString() const;
    Units ToString16() const { return m_text; }

    const char_type* c_str() const { return m_text.empty() ? nullptr : m_text.c_str(); }
    size_t length() const { return m_text.length(); }
    size_t size() const { return m_text.length(); }
    bool empty() const { return m_text.empty(); }
    void clear() { m_text.clear(); }

    // Code-unit comparison: negative, zero or positive.
    int compare(const CefStringUTF16& other) const;
    bool operator<(const CefStringUTF16& other) const { return compare(other) < 0; }
    bool operator==(const CefStringUTF16& other) const { return m_text == other.m_text; }
    bool operator!=(const CefStringUTF16& other) const { return m_text != other.m_text; }

private:
    Units m_text;
};

// An alias, as in every CEF: it cannot be forward-declared as a class.
using CefString = CefStringUTF16;
