#pragma once

// The QuickJS-backed layer's internal state of one page: its runtime and context, and every engine
// value that outlives a call (values handed out, functions made, objects bound), so that tearing
// the page down can let go of them all before the runtime goes.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

extern "C" {
#include <quickjs.h>
}

#include "include/cef_v8.h"
#include "include/cef_v8_interceptor_ex.h"
#include "orriscef/page.h"
#include "pageshared.h"

namespace orriscef {

class ValueImpl;
using PageState = PageContext::State;

// What a function made by CreateFunction carries, as the opaque of its engine object. The page owns
// it; the object's finalizer tells the page when the function is gone, so the handler can go too.
struct FunctionHolder {
    CefString name;
    CefRefPtr<CefV8Handler> handler;  // null once released
};

// A bound object's interceptor; the page holds it until teardown.
struct BoundObject {
    PageState* page = nullptr;
    CefRefPtr<CefV8InterceptorEx> interceptor;  // null once released
    // The bound instance as a value, made once: every interceptor call hands the interceptor its
    // receiver, and for the instance itself this spares a new value per call.
    CefRefPtr<CefV8Value> instance;
    JSValue object = JS_UNDEFINED;  // not counted: the instance value holds it
};

struct PageContext::State {
    JSRuntime* runtime = nullptr;
    JSContext* context = nullptr;
    std::thread::id thread;
    bool closing = false;

    // Taken before any page script runs.
    JSValue objectKeys = JS_UNDEFINED;         // Object.keys (see GetKeys)
    JSValue objectPrototype = JS_UNDEFINED;    // of bound objects, as of any plain object
    JSValue functionPrototype = JS_UNDEFINED;  // of functions made by CreateFunction
    JSClassID arrayClass = 0;                  // the engine's class of arrays (see IsArray)

    // The values handed out and not yet released (see ListedValue).
    ValueImpl* firstValue = nullptr;
    std::unordered_map<FunctionHolder*, std::unique_ptr<FunctionHolder>> functions;
    // Functions the engine freed; their handlers are released outside the engine's free.
    std::vector<std::unique_ptr<FunctionHolder>> collected;
    std::vector<std::unique_ptr<BoundObject>> bound;

    std::function<void(const std::string&)> console;
    CreationCountdown creationFailure;  // failCreation's

    // True on the page's own thread while its runtime lives.
    bool usableHere() const { return context && std::this_thread::get_id() == thread; }
    void releaseCollected() { releaseInBatches(collected); }
};

// This thread's page, or null when there is none or it is being torn down.
PageState* currentPage();
// The page a CefV8Value creator makes its value on: currentPage(), or null for the one creation
// the page was told to fail (failCreation).
PageState* creatingPage();
PageState* pageOf(JSContext* context);

// The engine's classes of this layer: functions that call a handler, objects an interceptor serves.
JSClassID functionClass();
JSClassID boundClass();
void finalizeFunction(JSRuntime* runtime, JSValue function);
JSValue callFunction(JSContext* context, JSValueConst function, JSValueConst receiver, int argc,
                     JSValueConst* argv, int flags);

// UTF-16 text across the boundary, unchanged in both directions (lone surrogates included): the
// engine takes and gives it as WTF-8 (UTF-8 that also encodes lone surrogates).
JSValue toJs(JSContext* context, const CefString& text);
// Null when the value is not a string or cannot be read (out of memory).
bool fromJs(JSContext* context, JSValueConst text, CefString& out);
CefString atomText(JSContext* context, JSAtom atom);
JSAtom toAtom(JSContext* context, const CefString& text);
// A value's String() as UTF-8; empty when the conversion throws (the exception is dropped).
std::string describe(JSContext* context, JSValueConst value);
// The engine's property flags for the layer's attributes (V8_PROPERTY_ATTRIBUTE_*).
int propertyFlags(uint32_t attributes);
// Throws an Error with the message; gives the engine's exception marker.
JSValue throwError(JSContext* context, const CefString& message);
// Drops the pending exception.
void dropException(JSContext* context);

// Values of a page: wrap takes over one reference of the engine value and gives null for an
// exception; handleOf gives the engine value (not counted) or JS_UNINITIALIZED for a value that
// is null, not of this layer, of another page, or detached.
CefRefPtr<CefV8Value> wrap(PageState* page, JSValue value);
JSValue handleOf(PageState* page, CefV8Value* value);

// Lets go of every value the page still owns: they answer as invalid from then on.
void detachValues(PageState* page);

}  // namespace orriscef
