// The page environment: an intercepted object as page scripts see it, console output and script
// errors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/pagefixture.h"

namespace orristest {
namespace {

class InterceptedObjectTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        interceptor = new CountingInterceptor(&liveInterceptors);
        interceptor->values["f"] = CefV8Value::CreateFunction("f", new CountingHandler());
        interceptor->values["g"] = CefV8Value::CreateString("gee");
        interceptor->values["hidden"] = CefV8Value::CreateInt(1);
        interceptor->order = {"g", "hidden", "f"};  // not sorted: the listing keeps this order
        interceptor->attributes["hidden"] = V8_PROPERTY_ATTRIBUTE_DONTENUM;
        interceptor->failing["boom"] = true;
        ASSERT_TRUE(page->bindObject("o", interceptor.get()));
    }
    void TearDown() override {
        interceptor = nullptr;
        PageTest::TearDown();
        EXPECT_EQ(liveInterceptors, 0);
    }

    CefRefPtr<CountingInterceptor> interceptor;
};

// GetKeys on an intercepted object lists what Object.keys shows a script: the served names that
// are enumerable, in the interceptor's order.
TEST_F(InterceptedObjectTest, GetKeysListsTheServedEnumerableNames) {
    std::vector<CefString> keys;
    ASSERT_TRUE(page->context().global()->GetValue("o")->GetKeys(keys));
    std::vector<std::string> names;
    for (const CefString& k : keys) names.push_back(k.ToString());
    EXPECT_EQ(names, (std::vector<std::string>{"g", "f"}));
}

TEST_F(InterceptedObjectTest, ScriptsSeeWhatTheInterceptorServes) {
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"typeof o.f", "function"},
        {"o.f === o.f", "true"},
        {"o.g", "gee"},
        {"o.x === undefined", "true"},
        {"o['F'] === undefined", "true"},
        {"o.f = 1; typeof o.f", "function"},
        {"'use strict'; o.f = 1; typeof o.f", "function"},
        {"o.fresh = 1; o.fresh === undefined", "true"},
        {"Object.getOwnPropertyNames(o).includes('fresh')", "false"},
        {"delete o.f", "false"},
        {"'use strict'; try { delete o.f; 'deleted' } catch (e) { e.name }", "TypeError"},
        {"typeof o.f", "function"},
        {"delete o.x", "true"},
        {"Object.keys(o).join()", "g,f"},
        {"Object.entries(o).map(e => e[0]).join()", "g,f"},
        {"Object.getOwnPropertyNames(o).join()", "g,hidden,f"},
        {"JSON.stringify(o)", "{\"g\":\"gee\"}"},
        {"'f' in o", "true"},
        {"'hidden' in o", "true"},
        {"'x' in o", "false"},
        {"o.hasOwnProperty('g')", "true"},
        {"const d = Object.getOwnPropertyDescriptor(o, 'f');"
         "[d.value === o.f, d.writable, d.enumerable, d.configurable].join()",
         "true,false,true,false"},
        {"Object.getOwnPropertyDescriptor(o, 'hidden').enumerable", "false"},
        {"Object.getOwnPropertyDescriptor(o, 'x') === undefined", "true"},
        {"try { o.boom; 'read' } catch (e) { e.message }", "boom failed"},
        {"try { o.boom = 1; 'written' } catch (e) { e.message }", "boom failed"},
        {"o[Symbol.iterator] === undefined", "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run(c.script), c.expected);
    }
    EXPECT_EQ(interceptor->writes, (std::vector<std::string>{"f", "f", "fresh", "boom"}));
    EXPECT_EQ(interceptor->deletes, (std::vector<std::string>{"f", "f", "x"}));
}

// The object's properties are the interceptor's to decide, in defineProperty and preventExtensions
// too, as the browser's engine has it: a data property defined on the object is a write (to Set,
// and stopped), an accessor becomes the object's own, a served name cannot be redefined, and the
// object cannot be made non-extensible.
TEST_F(InterceptedObjectTest, DefinitionsAndExtensibilityAreTheInterceptors) {
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"Object.defineProperty(o, 'extra', {value: 1, configurable: true}) === o", "true"},
        {"'extra' in o || Object.getOwnPropertyNames(o).includes('extra')", "false"},
        {"Reflect.defineProperty(o, 'more', {value: 2})", "true"},
        {"o.more === undefined", "true"},
        {"Object.defineProperty(o, 'getter', {get: () => 5, configurable: true}); o.getter", "5"},
        {"try { Object.defineProperty(o, 'g', {value: 'other'}); 'redefined' } catch (e) {"
         " e.name }",
         "TypeError"},
        {"o.g", "gee"},
        {"try { Object.preventExtensions(o); 'prevented' } catch (e) { e.name }", "TypeError"},
        {"Reflect.preventExtensions(o)", "false"},
        {"try { Object.freeze(o); 'frozen' } catch (e) { e.name }", "TypeError"},
        {"try { Object.seal(o); 'sealed' } catch (e) { e.name }", "TypeError"},
        {"Object.isExtensible(o) && !Object.isFrozen(o)", "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run(c.script), c.expected);
    }
    EXPECT_EQ(interceptor->writes, (std::vector<std::string>{"extra", "more"}));
}

TEST_F(InterceptedObjectTest, ServedFunctionReachesItsHandlerWithTheCallArguments) {
    CefRefPtr<CountingHandler> handler = new CountingHandler();
    interceptor->values["call"] = CefV8Value::CreateFunction("call", handler.get());
    EXPECT_EQ(run("var after = 0; o.call({kwtid: 'k'}, function (r) { after = 1; }); typeof after"),
              "number");
    ASSERT_EQ(handler->calls.size(), 1u);
    EXPECT_EQ(handler->calls[0].name, "call");
    ASSERT_EQ(handler->calls[0].arguments.size(), 2u);
    EXPECT_TRUE(handler->calls[0].arguments[1]->IsFunction());
    handler->calls.clear();
}

TEST_F(PageTest, ConsoleLogJoinsItsArgumentsWithSpaces) {
    std::vector<std::string> lines;
    page->context().setConsole([&lines](const std::string& line) { lines.push_back(line); });
    run("console.log('a', 1, {}, [2, 3], null); console.log(); console.log('\\u00e9', "
        "Symbol('s'))");
    EXPECT_EQ(lines,
              (std::vector<std::string>{"a 1 [object Object] 2,3 null", "", "\xC3\xA9 Symbol(s)"}));
    page->context().setConsole(nullptr);
}

TEST_F(PageTest, ScriptErrorsComeBackWithFileAndLine) {
    // The place and the error's name are the layer's; the wording of the errors the engine raises
    // itself is the engine's own (V8: "Unexpected token '='", QuickJS: "variable name expected"),
    // so those cases check only that the message names what went wrong.
    struct Case {
        const char* script;
        const char* place;
        const char* message;  // the whole message, or what the engine's message must mention
        bool engineWords;
    } cases[] = {
        {"1;\nthrow new Error('broken');", "page.js:2: Uncaught Error: ", "broken", false},
        {"var = ;", "page.js:1: Uncaught SyntaxError: ", "", true},
        {"\n\nnotDefined()", "page.js:3: Uncaught ReferenceError: ", "notDefined", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // A failed row ends here; the rows after it still run.
        [&] {
            const orriscef::RunResult r = page->context().run(c.script, "page.js");
            EXPECT_FALSE(r.ok);
            ASSERT_EQ(r.error.rfind(c.place, 0), 0u) << r.error;
            const std::string message = r.error.substr(std::string(c.place).size());
            if (c.engineWords) {
                EXPECT_FALSE(message.empty());
                EXPECT_NE(message.find(c.message), std::string::npos) << message;
            } else {
                EXPECT_EQ(message, c.message);
            }
            EXPECT_TRUE(r.value.empty());
        }();
    }
    const orriscef::RunResult fine = page->context().run("[1, 'b', {}].join('|')", "page.js");
    EXPECT_TRUE(fine.ok);
    EXPECT_EQ(fine.value, "1|b|[object Object]");
}

}  // namespace
}  // namespace orristest
