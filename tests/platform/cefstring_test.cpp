// UTF-8 <-> UTF-16 codec and ordering of CefString.
#include <string>

#include <gtest/gtest.h>

#include "include/internal/cef_string.h"
#include "support/cefunits.h"

namespace {

using orristest::cefStringOf;
using orristest::unitsOf;

// Runs CefString's conversions in both directions, and its ordering, over tables of cases.
// Ill-formed input is not refused: each bad piece becomes U+FFFD and conversion goes on with what
// follows. A zero unit inside a text is kept when the length is given.
TEST(CefStringTest, DecodesUtf8AndReplacesEachIllFormedSubsequence) {
    struct Case {
        const char* name;
        std::string utf8;
        // One U+FFFD stands for the longest run that could still begin a valid sequence: F0 9F 98
        // gives one, but ED A0 80 gives three, because A0 may not follow ED.
        std::u16string utf16;
    } cases[] = {
        {"empty", "", u""},
        {"ascii with zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9\u20AC\U0001F600"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"lone continuation", "a\x80z", u"a\uFFFDz"},
        {"lead without continuation", "\xC3(", u"\uFFFD("},
        {"truncated four-byte form", "\xF0\x9F\x98", u"\uFFFD"},
        {"truncated then ascii", "\xE2\x82x", u"\uFFFDx"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead bytes", "\xF5\xFF", u"\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unitsOf(CefString(c.utf8)), c.utf16);
        // FromString on an existing object must decode just as the constructor does.
        CefString assigned;
        assigned.FromString(c.utf8);
        EXPECT_EQ(unitsOf(assigned), c.utf16);
    }
    // The cast picks the const char* constructor, since a bare nullptr converts to every pointer
    // type.
    EXPECT_TRUE(CefString(static_cast<const char*>(nullptr)).empty());
}

// Only a high surrogate followed directly by a low one forms a pair. DC00 D800 is therefore two
// lone units, and each becomes EF BF BD.
TEST(CefStringTest, EncodesUtf16AndReplacesLoneSurrogates) {
    struct Case {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {"zero kept", std::u16string(u"x\0y", 3), std::string("x\0y", 3)},
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high", std::u16string(1, char16_t(0xD800)) + u"x", "\xEF\xBF\xBDx"},
        {"lone low", u"x" + std::u16string(1, char16_t(0xDC00)), "x\xEF\xBF\xBD"},
        {"reversed pair", {char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"high at end", {u'a', char16_t(0xDBFF)}, "a\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cefStringOf(c.utf16).ToString(), c.utf8);
    }
}

TEST(CefStringTest, OrdersByUtf16CodeUnitsWithEmptyFirst) {
    struct Case {
        std::u16string a;
        std::u16string b;
        // Expected sign of a.compare(b): -1, 0 or 1.
        int sign;
    } cases[] = {
        {u"", u"", 0},
        {u"", u"a", -1},
        {u"a", u"ab", -1},
        {u"B", u"a", -1},
        {u"generatePKCEParam", u"getJwkPublicKeyStr", -1},
        // Code units, not code points: a surrogate pair sorts before U+FFFF.
        {u"\U0001F600", u"\uFFFF", -1},
        {u"ab", u"ab", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(cefStringOf(c.a).ToString() + " vs " + cefStringOf(c.b).ToString());
        const int ab = cefStringOf(c.a).compare(cefStringOf(c.b));
        // The swapped call must give the opposite sign, so each row tests both directions.
        const int ba = cefStringOf(c.b).compare(cefStringOf(c.a));
        // Reduces the result to its sign, as its size is not checked: -7 would give 0 - 1 = -1.
        EXPECT_EQ((ab > 0) - (ab < 0), c.sign);
        EXPECT_EQ((ba > 0) - (ba < 0), -c.sign);
        // operator< must agree with compare, and is false for equal texts.
        EXPECT_EQ(cefStringOf(c.a) < cefStringOf(c.b), c.sign < 0);
    }
}

}  // namespace
