// The layer declares no more than every CEF a host may build with (branches 3945 to today's), so
// library code that leans on something one of them lacks fails here too; and what it declares
// works.
#include <atomic>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "include/cef_v8.h"
#include "support/cefunits.h"
#include "tests/platform/pagefixture.h"

#if defined(ORRISCEF_EXPORT)
#error "no class of CEF's script API carries an export macro"
#endif

namespace {

using orristest::CountingHandler;

// CefRefPtr: no raw pointer or bool without asking.
static_assert(!std::is_convertible<CefRefPtr<CefV8Value>, CefV8Value*>::value, "");
static_assert(!std::is_convertible<CefRefPtr<CefV8Value>, bool>::value, "");
static_assert(std::is_constructible<bool, CefRefPtr<CefV8Value>>::value, "");
static_assert(std::is_convertible<CefRefPtr<CountingHandler>, CefRefPtr<CefV8Handler>>::value, "");
static_assert(!std::is_convertible<CefRefPtr<CefV8Handler>, CefRefPtr<CountingHandler>>::value, "");

// PropertyAttribute is CefV8Value's; its values are the C enumerators.
static_assert(std::is_same<CefV8Value::PropertyAttribute, cef_v8_propertyattribute_t>::value, "");

// CefString: ToString16() gives a copy, and only the shape's own unit type makes text.
static_assert(!std::is_reference<decltype(CefString().ToString16())>::value, "");
static_assert(sizeof(CefString::char_type) == 2, "");
static_assert(std::is_constructible<CefString, const CefString::char_type*, size_t, bool>::value,
              "");
#if defined(ORRISCEF_LEGACY_STRING)
static_assert(!std::is_constructible<CefString, std::u16string>::value, "");
static_assert(!std::is_constructible<CefString, const char16_t*>::value, "");
static_assert(!std::is_constructible<CefString, const char16_t*, size_t>::value, "");
static_assert(!std::is_constructible<CefString, const CefString::char_type*, size_t>::value, "");
#if defined(_WIN32)
static_assert(std::is_same<CefString::char_type, wchar_t>::value, "");
#else
static_assert(std::is_same<CefString::char_type, unsigned short>::value, "");
#endif
#else
static_assert(std::is_same<CefString::char_type, char16_t>::value, "");
static_assert(std::is_same<decltype(CefString().ToString16()), std::u16string>::value, "");
#endif

TEST(CefRefPtrTest, HoldsExactlyOneReferenceThroughCopiesMovesAndAssignments) {
    std::atomic<int> alive{0};
    {
        CefRefPtr<CountingHandler> first(new CountingHandler(&alive));
        EXPECT_TRUE(first->HasOneRef());
        {
            const CefRefPtr<CountingHandler> copy = first;
            EXPECT_FALSE(first->HasOneRef());
            EXPECT_TRUE(copy == first);
        }
        EXPECT_TRUE(first->HasOneRef());

        // Moves, to the same type and to a base, hand the reference on without a count.
        CefRefPtr<CountingHandler> moved = std::move(first);
        EXPECT_TRUE(first == nullptr);
        EXPECT_TRUE(moved->HasOneRef());
        CefRefPtr<CefV8Handler> base = std::move(moved);
        EXPECT_FALSE(moved);
        EXPECT_TRUE(base->HasOneRef());
        CountingHandler* raw = new CountingHandler(&alive);
        CefRefPtr<CefV8Handler> other(raw);
        EXPECT_EQ(alive.load(), 2);

        // Assigning what a pointer already holds, itself included, keeps the object alive (the
        // new reference is taken before the old one goes).
        const CefRefPtr<CefV8Handler>& same = base;
        base = same;
        EXPECT_TRUE(base->HasOneRef());
        other = raw;
        EXPECT_TRUE(other->HasOneRef());
        EXPECT_TRUE(other == raw);
        other = nullptr;
        EXPECT_EQ(alive.load(), 1);
        base = nullptr;
        EXPECT_EQ(alive.load(), 0);
        EXPECT_TRUE(base == nullptr);
        EXPECT_TRUE(nullptr == other);
    }
    EXPECT_EQ(alive.load(), 0);
}

TEST(CefStringTest, EmptyTextHasNoUnitsAndALengthOfZeroCountsUpToTheNul) {
    for (const CefString& empty :
         {CefString(), CefString(std::string()), CefString(""), orristest::cefStringOf(u"")}) {
        EXPECT_EQ(empty.c_str(), nullptr);
        EXPECT_EQ(empty.length(), 0u);
        EXPECT_TRUE(empty.empty());
    }
    CefString cleared("x");
    ASSERT_NE(cleared.c_str(), nullptr);
    cleared.clear();
    EXPECT_EQ(cleared.c_str(), nullptr);

    const CefString::char_type units[] = {'a', 'b', 0, 'c', 0};
    // (units, length, copy) takes the length as it stands: none is none, a zero unit is kept.
    EXPECT_TRUE(CefString(units, 0, true).empty());
    EXPECT_EQ(orristest::unitsOf(CefString(units, 4, true)), std::u16string(u"ab\0c", 4));
#if defined(ORRISCEF_LEGACY_STRING)
    EXPECT_EQ(CefString(units).ToString(), "ab");
    EXPECT_EQ(CefString("ab\0c").ToString(), "ab");
#else
    EXPECT_EQ(CefString(u"ab\0c", 0).ToString(), "ab");
    EXPECT_EQ(CefString(u"ab\0c", 4).ToString(), std::string("ab\0c", 4));
    EXPECT_EQ(CefString("ab\0c", 0).ToString(), "ab");
    EXPECT_EQ(CefString("ab\0c", 4).ToString(), std::string("ab\0c", 4));
#endif
}

}  // namespace
