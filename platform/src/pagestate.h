#pragma once

// The layer's internal state of one page: its isolate and context, and every V8 handle that
// outlives a call (values handed out, functions made, objects bound), so that tearing the page down
// can let go of them all before the isolate goes.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <v8.h>

#include "faulthook.h"
#include "include/cef_v8.h"
#include "include/cef_v8_interceptor_ex.h"
#include "orriscef/page.h"
#include "pageshared.h"

#if defined(V8_COMPRESS_POINTERS) || defined(V8_31BIT_SMIS_ON_64BIT_ARCH) || defined(V8_SANDBOX)
#error "Debian's V8 is built without pointer compression, 31-bit smis and sandbox"
#endif

namespace orriscef {

class ValueImpl;
using PageState = PageContext::State;

// What a function made by CreateFunction carries: V8 holds only a weak handle to the function, so
// the holder learns when the page has dropped it and can let go of the handler.
struct FunctionHolder {
    PageState* page = nullptr;
    CefString name;
    CefRefPtr<CefV8Handler> handler;  // null once released
    v8::Global<v8::Function> function;
};

// A bound object's interceptor; the page holds it until teardown.
struct BoundObject {
    PageState* page = nullptr;
    CefRefPtr<CefV8InterceptorEx> interceptor;  // null once released
    // The bound instance as a value, made once: every interceptor call hands the interceptor its
    // receiver, and for the instance itself (the usual receiver) this spares a new value per call.
    // The instance stays alive until teardown, as its interceptor does.
    CefRefPtr<CefV8Value> instance;
};

struct PageContext::State {
    v8::Isolate* isolate = nullptr;
    std::unique_ptr<v8::ArrayBuffer::Allocator> allocator;
    v8::Global<v8::Context> context;
    // The context's own Object.keys, taken before any page script runs (see GetKeys).
    v8::Global<v8::Function> objectKeys;
    std::optional<v8::HandleScope> pageScope;
    std::thread::id thread;
    bool closing = false;

    // The values handed out and not yet released (see ListedValue).
    ValueImpl* firstValue = nullptr;
    // The holders of the functions the page still has, by address: V8's weak callback and the
    // functions' data know a holder only by its address.
    std::unordered_map<FunctionHolder*, std::unique_ptr<FunctionHolder>> functions;
    // Functions the collector found unreachable; their handlers are released outside the collector.
    std::vector<std::unique_ptr<FunctionHolder>> collected;
    // Holders whose handler is gone but whose function may still sit in the heap; freed with the
    // isolate.
    std::vector<std::unique_ptr<FunctionHolder>> retired;
    std::vector<std::unique_ptr<BoundObject>> bound;

    std::function<void(const std::string&)> console;
    CreationCountdown creationFailure;  // failCreation's

    // True on the page's own thread while its isolate lives.
    bool usableHere() const { return isolate && std::this_thread::get_id() == thread; }
    void releaseCollected() { releaseInBatches(collected); }
};

// This thread's page, or null when there is none or it is being torn down.
PageState* currentPage();
// The page a CefV8Value creator makes its value on: currentPage(), or null for the one creation
// the page was told to fail (failCreation).
PageState* creatingPage();

// Everything a V8 call needs: a handle scope and the page's context entered.
class PageScope {
public:
    explicit PageScope(PageState* page)
        : m_handles(page->isolate),
          m_context(page->context.Get(page->isolate)),
          m_enter(m_context) {}
    v8::Local<v8::Context> context() const { return m_context; }

private:
    LayerRuns m_layer;  // first: V8's allocations in the scope are the layer's
    v8::HandleScope m_handles;
    v8::Local<v8::Context> m_context;
    v8::Context::Scope m_enter;
};

// UTF-16 text across the boundary, unchanged in both directions (lone surrogates included).
v8::MaybeLocal<v8::String> toV8(v8::Isolate* isolate, const CefString& text);
CefString fromV8(v8::Isolate* isolate, v8::Local<v8::String> text);
// A script value's String() as UTF-8; empty when the conversion throws.
std::string describe(v8::Isolate* isolate, v8::Local<v8::Context> context,
                     v8::Local<v8::Value> value);
void throwError(v8::Isolate* isolate, const CefString& message);

// Values of a page: wrap gives null for an empty handle; handleOf an empty handle for a value that
// is null, not of this layer, of another page, or detached.
CefRefPtr<CefV8Value> wrap(PageState* page, v8::Local<v8::Value> value);
v8::Local<v8::Value> handleOf(PageState* page, CefV8Value* value);

// Lets go of every value the page still owns: their handles are reset and they answer as invalid.
void detachValues(PageState* page);

}  // namespace orriscef
