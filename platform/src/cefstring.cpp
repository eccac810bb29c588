#include "include/internal/cef_string.h"

#include <algorithm>
#include <cstring>

#include "faulthook.h"
#include "utf8text.h"

namespace {

using Unit = CefString::char_type;
using Units = std::basic_string<Unit>;
static_assert(sizeof(Unit) == 2, "this layer's text is UTF-16");

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

namespace orriscef {
namespace {

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

Units decodeUtf8(const char* data, size_t size, LoneSurrogates lone) {
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    Units out;
    out.reserve(size);
    size_t i = 0;
    while (i < size) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int need = 0;
        char32_t cp = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;                                       // no overlongs
            if (lead == 0xED && lone == LoneSurrogates::kReplace) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            cp = lead & 0x07;
            if (lead == 0xF0) low = 0x90;   // no overlongs
            if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            out.push_back(static_cast<Unit>(kReplacement));
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool complete = true;
        for (int k = 0; k < need; ++k, ++j) {
            const unsigned char lo = k == 0 ? low : 0x80;
            const unsigned char hi = k == 0 ? high : 0xBF;
            if (j >= size || s[j] < lo || s[j] > hi) {
                complete = false;
                break;
            }
            cp = (cp << 6) | (s[j] & 0x3F);
        }
        i = j;
        if (!complete) {
            out.push_back(static_cast<Unit>(kReplacement));
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<Unit>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<Unit>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<Unit>(cp));
        }
    }
    return out;
}

std::string encodeUtf8(const Unit* text, size_t size, LoneSurrogates lone) {
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        const char32_t unit = static_cast<char16_t>(text[i]);
        const char32_t next = i + 1 < size ? static_cast<char16_t>(text[i + 1]) : 0;
        if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF && lone == LoneSurrogates::kReplace) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace orriscef

#if defined(ORRISCEF_LEGACY_STRING)
CefStringUTF16::CefStringUTF16(const char* utf8) {
    const orriscef::LayerRuns layer;
    if (utf8)
        m_text = orriscef::decodeUtf8(utf8, std::strlen(utf8), orriscef::LoneSurrogates::kReplace);
}
#else
CefStringUTF16::CefStringUTF16(const char* utf8, size_t length) {
    const orriscef::LayerRuns layer;
    if (utf8)
        m_text = orriscef::decodeUtf8(utf8, length == 0 ? std::strlen(utf8) : length,
                                      orriscef::LoneSurrogates::kReplace);
}
#endif

bool CefStringUTF16::FromString(const std::string& utf8) {
    const orriscef::LayerRuns layer;
    m_text = orriscef::decodeUtf8(utf8.data(), utf8.size(), orriscef::LoneSurrogates::kReplace);
    return true;
}

std::string CefStringUTF16::ToString() const {
    const orriscef::LayerRuns layer;
    return orriscef::encodeUtf8(m_text.data(), m_text.size(), orriscef::LoneSurrogates::kReplace);
}

int CefStringUTF16::compare(const CefStringUTF16& other) const {
    // As unsigned 16-bit units whatever the unit type (wchar_t is signed on some platforms).
    const size_t common = std::min(m_text.size(), other.m_text.size());
    for (size_t i = 0; i < common; ++i) {
        const auto a = static_cast<char16_t>(m_text[i]);
        const auto b = static_cast<char16_t>(other.m_text[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    if (m_text.size() == other.m_text.size()) return 0;
    return m_text.size() < other.m_text.size() ? -1 : 1;
}
