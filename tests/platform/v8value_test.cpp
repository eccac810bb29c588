// CefV8Value over V8: predicates and getters by value, strings, key listing, failing reads and
// calls, functions and their handlers' lifetime, and values that outlive their page.
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/cefunits.h"
#include "tests/platform/pagefixture.h"

namespace orristest {
namespace {

enum Predicate : unsigned {
    kUndefined = 1 << 0,
    kNull = 1 << 1,
    kBool = 1 << 2,
    kInt = 1 << 3,
    kUInt = 1 << 4,
    kDouble = 1 << 5,
    kString = 1 << 6,
    kObject = 1 << 7,
    kArray = 1 << 8,
    kFunction = 1 << 9,
};

unsigned predicates(const CefRefPtr<CefV8Value>& v) {
    const std::pair<bool, Predicate> held[] = {
        {v->IsUndefined(), kUndefined}, {v->IsNull(), kNull},
        {v->IsBool(), kBool},           {v->IsInt(), kInt},
        {v->IsUInt(), kUInt},           {v->IsDouble(), kDouble},
        {v->IsString(), kString},       {v->IsObject(), kObject},
        {v->IsArray(), kArray},         {v->IsFunction(), kFunction},
    };
    unsigned bits = 0;
    for (const auto& h : held) bits |= h.first ? unsigned(h.second) : 0u;
    return bits;
}

using V8ValueTest = PageTest;

TEST_F(V8ValueTest, PredicatesAndGettersGoByValue) {
    struct Case {
        const char* expression;
        unsigned expected;
        int32_t intValue;
        uint32_t uintValue;
        double doubleValue;
    } cases[] = {
        {"1", kInt | kUInt | kDouble, 1, 1, 1},
        {"-1", kInt | kDouble, -1, 4294967295u, -1},
        {"3000000000", kUInt | kDouble, -1294967296, 3000000000u, 3e9},
        // The int32 and uint32 boundaries, and one past each; the getters convert as ToInt32 and
        // ToUint32 do.
        {"-2147483648", kInt | kDouble, -2147483647 - 1, 2147483648u, -2147483648.0},
        {"2147483647", kInt | kUInt | kDouble, 2147483647, 2147483647u, 2147483647.0},
        {"-2147483649", kDouble, 2147483647, 2147483647u, -2147483649.0},
        {"2147483648", kUInt | kDouble, -2147483647 - 1, 2147483648u, 2147483648.0},
        {"4294967295", kUInt | kDouble, -1, 4294967295u, 4294967295.0},
        {"4294967296", kDouble, 0, 0, 4294967296.0},
        {"1.5", kDouble, 1, 1, 1.5},
        {"-0", kDouble, 0, 0, -0.0},
        {"NaN", kDouble, 0, 0, 0},  // doubleValue unchecked for NaN below
        {"true", kBool, 0, 0, 0},
        {"'7'", kString, 0, 0, 0},
        {"null", kNull, 0, 0, 0},
        {"undefined", kUndefined, 0, 0, 0},
        {"({})", kObject, 0, 0, 0},
        {"[1, 2]", kObject | kArray, 0, 0, 0},
        {"(function () {})", kObject | kFunction, 0, 0, 0},
        {"new Number(1)", kObject, 0, 0, 0},
        // Arrays themselves only, as the browser's engine reports them.
        {"new Proxy([1], {})", kObject, 0, 0, 0},
        {"(function () { return arguments; })(1)", kObject, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        // A failed row ends here; the rows after it still run.
        [&] {
            CefRefPtr<CefV8Value> v = eval(c.expression);
            ASSERT_TRUE(v);
            EXPECT_TRUE(v->IsValid());
            EXPECT_EQ(predicates(v), c.expected);
            EXPECT_EQ(v->GetIntValue(), c.intValue);
            EXPECT_EQ(v->GetUIntValue(), c.uintValue);
            if (std::string(c.expression) != "NaN") {
                EXPECT_EQ(v->GetDoubleValue(), c.doubleValue);
            }
        }();
    }
    EXPECT_TRUE(eval("true")->GetBoolValue());
    EXPECT_FALSE(eval("1")->GetBoolValue());  // only booleans are true
    EXPECT_TRUE(std::signbit(eval("-0")->GetDoubleValue()));
}

TEST_F(V8ValueTest, CreatorsMakeTheValuesScriptsSee) {
    struct Case {
        const char* name;
        CefRefPtr<CefV8Value> value;
        unsigned expected;
        const char* typeInScript;
    } cases[] = {
        {"CreateDouble(2.0)", CefV8Value::CreateDouble(2.0), kInt | kUInt | kDouble, "number 2"},
        {"CreateDouble(-0.5)", CefV8Value::CreateDouble(-0.5), kDouble, "number -0.5"},
        {"CreateInt(-7)", CefV8Value::CreateInt(-7), kInt | kDouble, "number -7"},
        {"CreateUInt(4294967295)", CefV8Value::CreateUInt(4294967295u), kUInt | kDouble,
         "number 4294967295"},
        {"CreateBool(false)", CefV8Value::CreateBool(false), kBool, "boolean false"},
        {"CreateString(x)", CefV8Value::CreateString("x"), kString, "string x"},
        {"CreateNull", CefV8Value::CreateNull(), kNull, "object null"},
        {"CreateUndefined", CefV8Value::CreateUndefined(), kUndefined, "undefined undefined"},
        {"CreateObject", CefV8Value::CreateObject(nullptr, nullptr), kObject,
         "object [object Object]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed row ends here; the rows after it still run.
        [&] {
            ASSERT_TRUE(c.value);
            EXPECT_EQ(predicates(c.value), c.expected);
            ASSERT_TRUE(page->bindValue("v", c.value));
            EXPECT_EQ(run("typeof v + ' ' + String(v)"), c.typeInScript);
        }();
    }
}

TEST_F(V8ValueTest, StringsCrossIntactAndReadBackAsUtf8) {
    struct Case {
        const char* name;
        std::string utf8;
        int scriptLength;
        std::string back;
    } cases[] = {
        {"zero characters", std::string("a\0b\0", 4), 4, std::string("a\0b\0", 4)},
        {"empty", "", 0, ""},
        {"non-ascii", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 4,
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"invalid utf-8", "a\xFF", 2, "a\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed row ends here; the rows after it still run.
        [&] {
            CefRefPtr<CefV8Value> s = CefV8Value::CreateString(c.utf8);
            ASSERT_TRUE(s);
            ASSERT_TRUE(page->bindValue("s", s));
            EXPECT_EQ(run("s.length"), std::to_string(c.scriptLength));
            // Through script and back: a copy made by the engine.
            CefRefPtr<CefV8Value> copy = eval("s.split('').join('')");
            EXPECT_TRUE(copy->IsString());
            EXPECT_EQ(copy->GetStringValue().ToString(), c.back);
            EXPECT_EQ(copy->GetStringValue().length(), static_cast<size_t>(c.scriptLength));
        }();
    }
    // A lone surrogate made by script keeps its code unit until read as UTF-8.
    CefRefPtr<CefV8Value> lone = eval("'x\\uD800y'");
    EXPECT_EQ(orristest::unitsOf(lone->GetStringValue()),
              std::u16string({u'x', char16_t(0xD800), u'y'}));
    EXPECT_EQ(lone->GetStringValue().ToString(), "x\xEF\xBF\xBDy");
    EXPECT_TRUE(eval("1")->GetStringValue().empty());
}

TEST_F(V8ValueTest, GetKeysListsOwnEnumerableStringNamesInEngineOrder) {
    struct Case {
        const char* expression;
        std::vector<std::string> keys;
    } cases[] = {
        {"({b: 1, a: 2, 10: 0, 2: 0, [Symbol('s')]: 1})", {"2", "10", "b", "a"}},
        {"Object.defineProperty({z: 1}, 'hidden', {value: 1, enumerable: false})", {"z"}},
        {"Object.create({inherited: 1}, {own: {value: 1, enumerable: true}})", {"own"}},
        {"[5, 6, 7]", {"0", "1", "2"}},
        {"(() => { const a = [1]; a.extra = 2; return a; })()", {"0", "extra"}},
        {"({})", {}},
        {"new Proxy({}, {ownKeys: () => ['p', 'q'], getOwnPropertyDescriptor: () => "
         "({value: 1, enumerable: true, configurable: true})})",
         {"p", "q"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        // A failed row ends here; the rows after it still run.
        [&] {
            std::vector<CefString> keys;
            ASSERT_TRUE(eval(c.expression)->GetKeys(keys));
            std::vector<std::string> names;
            for (const CefString& k : keys) names.push_back(k.ToString());
            EXPECT_EQ(names, c.keys);
        }();
    }
    std::vector<CefString> none;
    EXPECT_FALSE(eval("'text'")->GetKeys(none));
    EXPECT_TRUE(none.empty());
}

TEST_F(V8ValueTest, FailingReadsGiveNothingAndLeaveTheEngineUsable) {
    const char* throwingListings[] = {
        "new Proxy({}, {ownKeys() { throw new Error('keys'); }})",
        "new Proxy({a: 1}, {getOwnPropertyDescriptor() { throw new Error('descriptor'); }})",
    };
    for (const char* expression : throwingListings) {
        SCOPED_TRACE(expression);
        std::vector<CefString> keys;
        EXPECT_FALSE(eval(expression)->GetKeys(keys));
        EXPECT_TRUE(keys.empty());
        EXPECT_EQ(run("1 + 1"), "2");
    }

    struct Read {
        const char* expression;
        const char* key;
    } throwingReads[] = {
        {"({get v() { throw new Error('getter'); }})", "v"},
        {"new Proxy({}, {get() { throw new Error('trap'); }})", "v"},
        {"new Proxy({}, {get() { throw 42; }})", "anything"},
    };
    for (const Read& r : throwingReads) {
        SCOPED_TRACE(r.expression);
        CefRefPtr<CefV8Value> object = eval(r.expression);
        EXPECT_FALSE(object->GetValue(r.key));
        EXPECT_EQ(run("1 + 1"), "2");
        // The next read on the page is unaffected.
        CefRefPtr<CefV8Value> good = eval("({w: 3})")->GetValue("w");
        ASSERT_TRUE(good);
        EXPECT_EQ(good->GetIntValue(), 3);
    }
    CefRefPtr<CefV8Value> missing = eval("({})")->GetValue("nope");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->IsUndefined());
    EXPECT_FALSE(eval("7")->GetValue("x"));
}

TEST_F(V8ValueTest, SetValueAnswersWhetherThePropertyTook) {
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
    EXPECT_TRUE(object->SetValue("b", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_TRUE(object->SetValue("a", CefV8Value::CreateString("x"), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_TRUE(object->SetValue(CefString(std::string("k\0z", 3)), CefV8Value::CreateNull(),
                                 V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_TRUE(object->SetValue("ro", CefV8Value::CreateInt(2), V8_PROPERTY_ATTRIBUTE_READONLY));
    ASSERT_TRUE(page->bindValue("o", object));
    EXPECT_EQ(run("JSON.stringify(Object.keys(o))"), "[\"b\",\"a\",\"k\\u0000z\",\"ro\"]");
    EXPECT_EQ(run("o.ro = 5; o.ro"), "2");

    CefRefPtr<CefV8Value> frozen = eval("Object.freeze({})");
    EXPECT_FALSE(frozen->SetValue("x", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
    CefRefPtr<CefV8Value> refusing = eval("new Proxy({}, {defineProperty() { throw 1; }})");
    EXPECT_FALSE(refusing->SetValue("x", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_FALSE(object->SetValue("x", nullptr, V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_FALSE(eval("1")->SetValue("x", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_EQ(run("1 + 1"), "2");
}

TEST_F(V8ValueTest, ExecuteFunctionCallsAndSwallowsWhatTheCalleeThrows) {
    CefRefPtr<CefV8Value> add = eval("(function (a, b) { return (this && this.k || 0) + a + b; })");
    CefRefPtr<CefV8Value> receiver = eval("({k: 100})");
    CefRefPtr<CefV8Value> sum =
        add->ExecuteFunction(receiver, {CefV8Value::CreateInt(1), CefV8Value::CreateInt(2)});
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->GetIntValue(), 103);
    sum = add->ExecuteFunction(nullptr, {CefV8Value::CreateInt(1), CefV8Value::CreateInt(2)});
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->GetIntValue(), 3);

    run("var seen = []");
    CefRefPtr<CefV8Value> thrower = eval("(function (x) { seen.push(x); throw new Error('no'); })");
    EXPECT_FALSE(thrower->ExecuteFunction(nullptr, {CefV8Value::CreateString("arg")}));
    EXPECT_EQ(run("seen.join()"), "arg");  // it did run
    EXPECT_FALSE(eval("({})")->ExecuteFunction(nullptr, {}));
    EXPECT_EQ(run("1 + 1"), "2");
}

// The exception a callee throws is dropped with the call: a function made by CreateFunction that
// only the thrown object holds goes at the next collection, with its handler.
TEST_F(V8ValueTest, WhatACalleeThrowsIsNotKept) {
    std::atomic<int>& alive = liveHandlers;
    ASSERT_TRUE(page->bindValue("f", CefV8Value::CreateFunction("f", new CountingHandler(&alive))));
    CefRefPtr<CefV8Value> thrower = eval(
        "(function () { const thrown = {f: globalThis.f}; delete globalThis.f;"
        " throw thrown; })");
    EXPECT_FALSE(thrower->ExecuteFunction(nullptr, {}));
    EXPECT_EQ(run("typeof f"), "undefined");
    page->collectGarbage();
    EXPECT_EQ(alive, 0);
}

TEST_F(V8ValueTest, FunctionsCallTheirHandlerWithNameAndArguments) {
    CefRefPtr<CountingHandler> handler = new CountingHandler(
        &liveHandlers,
        [](const CefV8ValueList& args, CefRefPtr<CefV8Value>& retval, CefString& exc) {
            if (args.size() == 1 && args[0]->IsString() &&
                args[0]->GetStringValue().ToString() == "fail") {
                exc = "handler refused";
            } else {
                retval = CefV8Value::CreateInt(static_cast<int32_t>(args.size()) * 10);
            }
        });
    CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction("signLoginData", handler.get());
    ASSERT_TRUE(fn);
    EXPECT_TRUE(fn->IsFunction());
    ASSERT_TRUE(page->bindValue("f", fn));

    EXPECT_EQ(run("f({kwtid: 'k'}, function () {}, 3)"), "30");
    ASSERT_EQ(handler->calls.size(), 1u);
    const CountingHandler::Call& call = handler->calls[0];
    EXPECT_EQ(call.name, "signLoginData");
    // A plain call's receiver is the global object, as for the browser's native functions.
    ASSERT_TRUE(call.receiver);
    ASSERT_TRUE(call.receiver->IsObject());
    EXPECT_TRUE(call.receiver->GetValue("f")->IsFunction());
    ASSERT_EQ(call.arguments.size(), 3u);
    EXPECT_TRUE(call.arguments[0]->IsObject());
    EXPECT_EQ(call.arguments[0]->GetValue("kwtid")->GetStringValue().ToString(), "k");
    EXPECT_TRUE(call.arguments[1]->IsFunction());
    EXPECT_EQ(call.arguments[2]->GetIntValue(), 3);
    EXPECT_EQ(run("f.name"), "signLoginData");
    EXPECT_EQ(run("try { f('fail'); 'no throw' } catch (e) { e instanceof Error && e.message }"),
              "handler refused");
    // Called from C++ too, with the handler's answer as the result.
    CefRefPtr<CefV8Value> direct = fn->ExecuteFunction(nullptr, {});
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->GetIntValue(), 0);
    EXPECT_EQ(handler->calls.size(), 3u);
    handler->calls.clear();
}

// Every function the API makes is a constructor: `new`, Reflect.construct and a derived class's
// super() call the handler with a new object of the function's prototype as the receiver, and give
// that object unless the handler returns an object.
TEST_F(V8ValueTest, FunctionsCanBeCalledWithNew) {
    CefRefPtr<CountingHandler> handler = new CountingHandler(
        &liveHandlers, [](const CefV8ValueList& args, CefRefPtr<CefV8Value>& retval, CefString&) {
            if (args.size() == 1 && args[0]->IsString()) {
                retval = CefV8Value::CreateObject(nullptr, nullptr);
                retval->SetValue("own", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE);
            } else {
                retval = CefV8Value::CreateInt(7);
            }
        });
    ASSERT_TRUE(page->bindValue("f", CefV8Value::CreateFunction("f", handler.get())));
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"const made = new f(1, 2); [typeof made, made instanceof f, made === globalThis].join()",
         "object,true,false"},
        {"Reflect.construct(f, [3]) instanceof f", "true"},
        {"class Derived extends f {}; new Derived() instanceof Derived", "true"},
        {"new f('object').own", "1"},
        // A new.target whose prototype is no object gives a plain object; one whose prototype
        // cannot be read ends the call before the handler runs.
        {"(() => { function g() {} g.prototype = 5;"
         " return Object.getPrototypeOf(Reflect.construct(f, [], g)) === Object.prototype; })()",
         "true"},
        {"try { Reflect.construct(f, [], new Proxy(function () {},"
         " {get() { throw new Error('no prototype'); }})); 'made' } catch (e) { e.message }",
         "no prototype"},
        {"f(1)", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run(c.script), c.expected);
    }
    ASSERT_EQ(handler->calls.size(), 6u);
    EXPECT_EQ(handler->calls[0].arguments.size(), 2u);
    // The receiver is the new object, not the global one.
    ASSERT_TRUE(handler->calls[0].receiver && handler->calls[0].receiver->IsObject());
    EXPECT_TRUE(handler->calls[0].receiver->GetValue("f")->IsUndefined());
    handler->calls.clear();
}

TEST_F(V8ValueTest, HandlerIsReleasedWhenThePageDropsItsFunction) {
    std::atomic<int>& alive = liveHandlers;
    {
        CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction("f", new CountingHandler(&alive));
        ASSERT_TRUE(page->bindValue("f", fn));
    }
    EXPECT_EQ(alive, 1);
    run("f(); f(1)");
    page->collectGarbage();
    EXPECT_EQ(alive, 1) << "still reachable from the page";
    run("delete globalThis.f");
    page->collectGarbage();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(run("typeof f"), "undefined");
}

TEST_F(V8ValueTest, TeardownReleasesHandlersTheBindingsAndValuesStillHold) {
    std::atomic<int>& handlers = liveHandlers;
    std::atomic<int>& interceptors = liveInterceptors;
    CefRefPtr<CefV8Value> kept = CefV8Value::CreateFunction("kept", new CountingHandler(&handlers));
    ASSERT_TRUE(
        page->bindValue("g", CefV8Value::CreateFunction("g", new CountingHandler(&handlers))));
    ASSERT_TRUE(page->bindObject("o", new CountingInterceptor(&interceptors)));
    EXPECT_EQ(handlers, 2);
    EXPECT_EQ(interceptors, 1);
    page.reset();
    EXPECT_EQ(handlers, 0);
    EXPECT_EQ(interceptors, 0);
    EXPECT_FALSE(kept->IsValid());
    EXPECT_FALSE(kept->ExecuteFunction(nullptr, {}));
}

TEST_F(V8ValueTest, ValuesOutlivingTheirPageAnswerEmptyAndReleaseSafely) {
    CefRefPtr<CefV8Value> object = eval("({a: 1, s: 'x'})");
    CefRefPtr<CefV8Value> text = CefV8Value::CreateString("text");
    CefRefPtr<CefV8Value> number = CefV8Value::CreateInt(5);
    CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction("f", new CountingHandler());
    page.reset();  // the old page goes, a new one comes
    page = std::make_unique<PageFixture>();

    for (const CefRefPtr<CefV8Value>& v : {object, text, number, fn}) {
        EXPECT_FALSE(v->IsValid());
        EXPECT_EQ(predicates(v), 0u);
        EXPECT_EQ(v->GetIntValue(), 0);
        EXPECT_TRUE(v->GetStringValue().empty());
        std::vector<CefString> keys;
        EXPECT_FALSE(v->GetKeys(keys));
        EXPECT_FALSE(v->GetValue("a"));
        EXPECT_FALSE(v->SetValue("a", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
        EXPECT_FALSE(v->ExecuteFunction(nullptr, {}));
        // Nor can the new page take them.
        EXPECT_FALSE(page->bindValue("stale", v));
        CefRefPtr<CefV8Value> fresh = CefV8Value::CreateObject(nullptr, nullptr);
        EXPECT_FALSE(fresh->SetValue("stale", v, V8_PROPERTY_ATTRIBUTE_NONE));
    }
    EXPECT_EQ(run("typeof stale"), "undefined");
    page.reset();
    object = nullptr;  // released with no page at all
    fn = nullptr;
}

// The interceptor's key listing: setting past the end grows the list to the index, as the
// browser's list does, and the slots in between hold empty text.
TEST(ListValueTest, SetStringPastTheEndGrowsTheList) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    EXPECT_EQ(list->GetSize(), 0u);
    EXPECT_TRUE(list->SetString(3, "d"));
    EXPECT_EQ(list->GetSize(), 4u);
    EXPECT_EQ(list->GetString(3).ToString(), "d");
    EXPECT_TRUE(list->GetString(1).empty());
    EXPECT_TRUE(list->SetString(0, "a"));
    EXPECT_EQ(list->GetSize(), 4u);
    EXPECT_EQ(list->GetString(0).ToString(), "a");
    EXPECT_TRUE(list->SetSize(2));
    EXPECT_EQ(list->GetSize(), 2u);
    EXPECT_TRUE(list->GetString(3).empty());
}

TEST(V8ValueWithoutPageTest, CreatorsGiveNullWhereNoPageLives) {
    auto check = [] {
        EXPECT_FALSE(CefV8Value::CreateInt(1));
        EXPECT_FALSE(CefV8Value::CreateString("x"));
        EXPECT_FALSE(CefV8Value::CreateObject(nullptr, nullptr));
        EXPECT_FALSE(CefV8Value::CreateFunction("f", new CountingHandler()));
    };
    check();
    orriscef::PageContext page;
    EXPECT_TRUE(CefV8Value::CreateInt(1));
    std::thread other(check);  // the page belongs to this thread only
    other.join();
}

TEST(V8ValueWithoutPageTest, SequentialPagesInOneProcessEachWork) {
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::atomic<int> alive{0};
        {
            orriscef::PageContext page;
            ASSERT_TRUE(
                page.bindValue("f", CefV8Value::CreateFunction("f", new CountingHandler(&alive))));
            const orriscef::RunResult r = page.run("f(); 6 * 7", "seq.js");
            EXPECT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.value, "42");
        }
        EXPECT_EQ(alive, 0);
    }
}

TEST(V8ValueWithoutPageTest, SecondPageOnOneThreadIsInertWhileTheFirstLives) {
    orriscef::PageContext first;
    {
        orriscef::PageContext second;
        EXPECT_FALSE(second.run("1", "second.js").ok);
        EXPECT_FALSE(second.bindValue("v", CefV8Value::CreateInt(1)));
        EXPECT_FALSE(second.global());
        CefRefPtr<CefV8Value> v = CefV8Value::CreateInt(2);  // still the first page's
        EXPECT_TRUE(first.bindValue("v", v));
    }
    const orriscef::RunResult r = first.run("v + 1", "first.js");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "3");
}

}  // namespace
}  // namespace orristest
