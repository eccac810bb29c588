#pragma once

// Test doubles for the script-API layer, counting handlers and interceptors whose destruction the
// tests can watch, and the layer tests' fixture over the shared page (support/pagefixture.h).

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/cef_v8.h"
#include "include/cef_v8_interceptor_ex.h"
#include "orriscef/refcounted.h"
#include "support/pagefixture.h"

namespace orristest {

// The layer's own reference count, plus a count of live objects the test can watch.
class CountedBase : public orriscef::RefCounted {
public:
    explicit CountedBase(std::atomic<int>* alive) : m_alive(alive) {
        if (m_alive) ++*m_alive;
    }

protected:
    ~CountedBase() override {
        if (m_alive) --*m_alive;
    }

private:
    std::atomic<int>* m_alive;
};

// Records every call; answers through `reply` when set.
class CountingHandler : public CefV8Handler, public CountedBase {
public:
    struct Call {
        std::string name;
        CefRefPtr<CefV8Value> receiver;
        CefV8ValueList arguments;
    };
    using Reply = std::function<void(const CefV8ValueList&, CefRefPtr<CefV8Value>&, CefString&)>;

    explicit CountingHandler(std::atomic<int>* alive = nullptr, Reply reply = {})
        : CountedBase(alive), m_reply(std::move(reply)) {}

    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                 const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                 CefString& exception) override {
        calls.push_back({name.ToString(), object, arguments});
        if (m_reply) m_reply(arguments, retval, exception);
        return true;
    }

    std::vector<Call> calls;

private:
    Reply m_reply;
};

// Serves the names of `values` from Get, lists `order` from Enumerate, and answers Query only for
// the names in `attributes`; Set and Delete decline. A name in `failing` makes Get and Set raise
// "<name> failed".
class CountingInterceptor : public CefV8InterceptorEx, public CountedBase {
public:
    explicit CountingInterceptor(std::atomic<int>* alive = nullptr) : CountedBase(alive) {}

    bool Get(const CefString& name, const CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>& retval,
             CefString& exception) override {
        const std::string n = name.ToString();
        if (failing.count(n)) {
            exception = CefString(n + " failed");
            return true;
        }
        auto it = values.find(n);
        if (it == values.end()) return false;
        retval = it->second;
        return true;
    }
    bool Set(const CefString& name, const CefRefPtr<CefV8Value>, const CefRefPtr<CefV8Value>,
             CefString& exception) override {
        const std::string n = name.ToString();
        writes.push_back(n);
        if (failing.count(n)) exception = CefString(n + " failed");
        return false;
    }
    bool Enumerate(const CefRefPtr<CefV8Value>, CefRefPtr<CefListValue>& keys,
                   CefString&) override {
        keys = CefListValue::Create();
        keys->SetSize(order.size());
        for (size_t i = 0; i < order.size(); ++i) keys->SetString(i, order[i]);
        return true;
    }
    bool Query(const CefString& name, const CefRefPtr<CefV8Value>, uint32_t& attrs,
               CefString&) override {
        auto it = attributes.find(name.ToString());
        if (it == attributes.end()) return false;
        attrs = it->second;
        return true;
    }
    bool Delete(const CefString& name, const CefRefPtr<CefV8Value>, bool&, CefString&) override {
        deletes.push_back(name.ToString());
        return false;
    }

    std::map<std::string, CefRefPtr<CefV8Value>> values;
    std::vector<std::string> order;
    std::map<std::string, uint32_t> attributes;
    std::map<std::string, bool> failing;
    std::vector<std::string> writes;
    std::vector<std::string> deletes;
};

// The layer's tests on the shared page fixture; the page is a pointer so that a test can end it
// (and watch what it releases) and start another.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override { page = std::make_unique<PageFixture>(); }
    void TearDown() override { page.reset(); }

    // Runs a script that must succeed and gives its completion value as text.
    std::string run(const std::string& script) { return page->completion(script); }
    // The value of a script expression.
    CefRefPtr<CefV8Value> eval(const std::string& expression) { return page->eval(expression); }

    // Counts of live test doubles; declared before the page, which may release them last.
    std::atomic<int> liveHandlers{0};
    std::atomic<int> liveInterceptors{0};
    std::unique_ptr<PageFixture> page;
};

}  // namespace orristest
