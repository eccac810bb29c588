#pragma once

#include <functional>
#include <memory>
#include <string>

#include "include/cef_v8.h"
#include "include/cef_v8_interceptor_ex.h"

namespace orriscef {

// Outcome of running a script in a page.
struct RunResult {
    bool ok = false;
    // The uncaught exception as "file:line: message" when the script threw or did not compile.
    std::string error;
    // String() of the script's completion value when it ran.
    std::string value;
};

// A page's script environment: its own V8 isolate and context, entered on the creating thread for
// the page's whole life, so the CefV8Value creators and calls work there both inside and outside
// scripts. V8 itself is set up once per process by the first page.
//
// One page per thread at a time (a page made while another lives on the thread is inert: its calls
// fail and creators keep serving the first); pages may follow each other in one process. Everything
// here, and every CefV8Value of the page, is used and released on that thread. Values that outlive
// the page stay safe to hold, call and release: they answer false or empty to everything.
class PageContext {
public:
    PageContext();
    ~PageContext();
    PageContext(const PageContext&) = delete;
    PageContext& operator=(const PageContext&) = delete;

    // Binds a global object whose string-named properties the interceptor serves: reads from Get,
    // writes through Set (always stopped, so a page cannot replace what Get serves), Object.keys
    // from Enumerate in its order, attributes from Query or, where Query declines, read-only and
    // permanent for every name Get serves; a served name cannot be deleted unless Delete says so.
    // The page holds the interceptor until it is torn down.
    bool bindObject(const std::string& name, CefRefPtr<CefV8InterceptorEx> interceptor);
    // Binds a value of this page as a global.
    bool bindValue(const std::string& name, CefRefPtr<CefV8Value> value);
    // The page's global object.
    CefRefPtr<CefV8Value> global();

    RunResult run(const std::string& script, const std::string& fileName = "page.js");

    // Receives each console.log line (arguments as String(), joined by spaces); stdout by default.
    void setConsole(std::function<void(const std::string&)> sink);

    // Full garbage collection; then releases the handlers of the functions found unreachable.
    void collectGarbage();

    // Makes one value of the CefV8Value creators fail as in an engine out of memory: the nth they
    // make from here on (0: the next) is null, the others are made. Negative (the start): none.
    void failCreation(int nth);

    struct State;

private:
    std::unique_ptr<State> m_state;
};

}  // namespace orriscef
