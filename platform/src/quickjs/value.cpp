#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "orriscef/refcounted.h"
#include "pagestate.h"
#include "utf8text.h"

namespace orriscef {
namespace {

// UTF-16 units to WTF-8: pairs as one four-byte sequence, a lone surrogate as its own three bytes.
std::string toWtf8(const CefString& text) {
    return encodeUtf8(text.c_str(), text.length(), LoneSurrogates::kKeep);
}

// -0 is no integer, as the browser reports it.
bool isWhole(double d) { return std::trunc(d) == d && !(d == 0 && std::signbit(d)); }

}  // namespace

// A script value holding one reference of its engine value, registered with its page so that
// teardown can release it.
class ValueImpl final : public CefV8Value, public RefCounted, public ListedValue<ValueImpl> {
public:
    ValueImpl(PageState* page, JSValue value)
        : ListedValue(page->firstValue), m_page(page), m_value(value) {}
    ~ValueImpl() override {
        if (m_page) {
            unlink(m_page->firstValue);
            JS_FreeValue(m_page->context, m_value);
        }
    }

    // Releases the engine value and leaves the page's list; gives the value that followed it.
    ValueImpl* detach() {
        ValueImpl* next = unlink(m_page->firstValue);
        JS_FreeValue(m_page->context, m_value);
        m_value = JS_UNDEFINED;
        m_page = nullptr;
        return next;
    }

    // The engine value, when the value is alive and used on its page's thread.
    JSValue handle(PageState* page) const {
        if (!m_page || m_page != page || !m_page->usableHere()) return JS_UNINITIALIZED;
        return m_value;
    }
    PageState* page() const { return m_page && m_page->usableHere() ? m_page : nullptr; }

    bool IsValid() override { return page() != nullptr; }
    bool IsUndefined() override { return page() && JS_IsUndefined(m_value); }
    bool IsNull() override { return page() && JS_IsNull(m_value); }
    bool IsBool() override { return page() && JS_IsBool(m_value); }
    // The number predicates follow the value, not the engine's tag: QuickJS keeps some whole
    // numbers as doubles (2.0 made by CreateDouble), and the browser reports those as integers.
    bool IsInt() override {
        const double d = number();
        return isNumber() && isWhole(d) && d >= -2147483648.0 && d <= 2147483647.0;
    }
    bool IsUInt() override {
        const double d = number();
        return isNumber() && isWhole(d) && d >= 0 && d <= 4294967295.0;
    }
    bool IsDouble() override { return isNumber(); }
    bool IsString() override { return page() && JS_IsString(m_value); }
    bool IsObject() override { return page() && JS_IsObject(m_value); }
    // Arrays themselves, not proxies of arrays, as the browser's engine reports them.
    bool IsArray() override {
        return page() && JS_IsObject(m_value) && JS_GetClassID(m_value) == m_page->arrayClass;
    }
    bool IsFunction() override { return page() && JS_IsFunction(m_page->context, m_value); }

    bool GetBoolValue() override {
        return page() && JS_IsBool(m_value) && JS_VALUE_GET_BOOL(m_value);
    }
    // Numbers convert as JavaScript's ToInt32 / ToUint32 do; anything else gives zero.
    int32_t GetIntValue() override { return static_cast<int32_t>(toUint32(number())); }
    uint32_t GetUIntValue() override { return toUint32(number()); }
    double GetDoubleValue() override { return number(); }

    CefString GetStringValue() override {
        CefString text;
        if (page() && JS_IsString(m_value)) fromJs(m_page->context, m_value, text);
        return text;
    }

    bool GetKeys(std::vector<CefString>& keys) override {
        PageState* p = page();
        if (!p || !JS_IsObject(m_value)) return false;
        JSContext* ctx = p->context;
        // Object.keys gives exactly the own enumerable string-keyed names, in the engine's order,
        // proxies and bound objects included.
        JSValue names = JS_Call(ctx, p->objectKeys, JS_UNDEFINED, 1, &m_value);
        if (JS_IsException(names)) {
            dropException(ctx);
            return false;
        }
        // Appended in place; a listing that fails part-way leaves the caller's keys as they were.
        const size_t before = keys.size();
        JSValue length = JS_GetPropertyStr(ctx, names, "length");
        double count = 0;
        bool ok = !JS_IsException(length) && JS_ToFloat64(ctx, &count, length) == 0;
        JS_FreeValue(ctx, length);
        for (uint32_t i = 0; ok && i < count; ++i) {
            JSValue name = JS_GetPropertyUint32(ctx, names, i);
            CefString text;
            ok = JS_IsString(name) && fromJs(ctx, name, text);
            JS_FreeValue(ctx, name);
            if (ok) keys.push_back(std::move(text));
        }
        JS_FreeValue(ctx, names);
        if (!ok) {
            dropException(ctx);
            keys.resize(before);
        }
        return ok;
    }

    CefRefPtr<CefV8Value> GetValue(const CefString& key) override {
        PageState* p = page();
        if (!p || !JS_IsObject(m_value)) return nullptr;
        const JSAtom atom = toAtom(p->context, key);
        if (atom == JS_ATOM_NULL) {
            dropException(p->context);
            return nullptr;
        }
        // A throwing getter or proxy trap: the exception ends here and the property has no value.
        JSValue result = JS_GetProperty(p->context, m_value, atom);
        JS_FreeAtom(p->context, atom);
        if (JS_IsException(result)) {
            dropException(p->context);
            return nullptr;
        }
        return wrap(p, result);
    }

    bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                  PropertyAttribute attribute) override {
        PageState* p = page();
        if (!p || !JS_IsObject(m_value)) return false;
        const JSValue v = handleOf(p, value.get());
        if (JS_IsUninitialized(v)) return false;
        const JSAtom atom = toAtom(p->context, key);
        if (atom == JS_ATOM_NULL) {
            dropException(p->context);
            return false;
        }
        const int done = JS_DefinePropertyValue(
            p->context, m_value, atom, JS_DupValue(p->context, v), propertyFlags(attribute));
        JS_FreeAtom(p->context, atom);
        if (done < 0) dropException(p->context);
        return done > 0;
    }

    CefRefPtr<CefV8Handler> GetFunctionHandler() override {
        if (!page()) return nullptr;
        // Only functions this layer made carry a holder.
        auto* holder = static_cast<FunctionHolder*>(JS_GetOpaque(m_value, functionClass()));
        return holder ? holder->handler : nullptr;
    }

    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                          const CefV8ValueList& arguments) override {
        PageState* p = page();
        if (!p || !JS_IsFunction(p->context, m_value)) return nullptr;
        JSValue receiver = JS_UNDEFINED;
        if (object) {
            receiver = handleOf(p, object.get());
            if (JS_IsUninitialized(receiver)) return nullptr;
        }
        std::vector<JSValue> args;
        args.reserve(arguments.size());
        for (const CefRefPtr<CefV8Value>& argument : arguments) {
            const JSValue a = handleOf(p, argument.get());
            if (JS_IsUninitialized(a)) return nullptr;
            args.push_back(a);
        }
        // Whatever the callee throws stays here; the caller only sees that no value came back.
        JSValue result =
            JS_Call(p->context, m_value, receiver, static_cast<int>(args.size()), args.data());
        if (JS_IsException(result)) {
            dropException(p->context);
            return nullptr;
        }
        return wrap(p, result);
    }

private:
    bool isNumber() const { return page() && JS_IsNumber(m_value); }
    double number() const {
        if (!isNumber()) return 0;
        double d = 0;
        JS_ToFloat64(m_page->context, &d, m_value);  // a number converts without failing
        return d;
    }

    PageState* m_page;
    JSValue m_value;
};

CefRefPtr<CefV8Value> wrap(PageState* page, JSValue value) {
    if (JS_IsException(value)) return nullptr;
    if (!page || page->closing) {
        if (page) JS_FreeValue(page->context, value);
        return nullptr;
    }
    return CefRefPtr<CefV8Value>(new ValueImpl(page, value));
}

JSValue handleOf(PageState* page, CefV8Value* value) {
    // ValueImpl is final, so comparing the dynamic type is enough.
    if (!value || typeid(*value) != typeid(ValueImpl)) return JS_UNINITIALIZED;
    return static_cast<ValueImpl*>(value)->handle(page);
}

void detachValues(PageState* page) {
    for (ValueImpl* value = page->firstValue; value;) value = value->detach();
}

JSValue toJs(JSContext* context, const CefString& text) {
    const std::string wtf8 = toWtf8(text);
    return JS_NewStringLen(context, wtf8.data(), wtf8.size());
}

bool fromJs(JSContext* context, JSValueConst text, CefString& out) {
    size_t size = 0;
    const char* wtf8 = JS_ToCStringLen2(context, &size, text, false);
    if (!wtf8) {
        dropException(context);
        return false;
    }
    out = CefString(decodeUtf8(wtf8, size, LoneSurrogates::kKeep));
    JS_FreeCString(context, wtf8);
    return true;
}

CefString atomText(JSContext* context, JSAtom atom) {
    CefString text;
    JSValue name = JS_AtomToString(context, atom);
    if (!JS_IsException(name)) fromJs(context, name, text);
    JS_FreeValue(context, name);
    return text;
}

JSAtom toAtom(JSContext* context, const CefString& text) {
    const std::string wtf8 = toWtf8(text);
    return JS_NewAtomLen(context, wtf8.data(), wtf8.size());
}

std::string describe(JSContext* context, JSValueConst value) {
    JSValue text = JS_ToString(context, value);
    CefString out;
    if (JS_IsException(text)) {
        dropException(context);
    } else {
        fromJs(context, text, out);
    }
    JS_FreeValue(context, text);
    return out.ToString();
}

JSValue throwError(JSContext* context, const CefString& message) {
    JSValue error = JS_NewError(context);
    if (!JS_IsException(error)) {
        JS_DefinePropertyValueStr(context, error, "message", toJs(context, message),
                                  JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
    }
    return JS_Throw(context, error);
}

void dropException(JSContext* context) { JS_FreeValue(context, JS_GetException(context)); }

int propertyFlags(uint32_t attributes) {
    int flags = 0;
    if (!(attributes & V8_PROPERTY_ATTRIBUTE_READONLY)) flags |= JS_PROP_WRITABLE;
    if (!(attributes & V8_PROPERTY_ATTRIBUTE_DONTENUM)) flags |= JS_PROP_ENUMERABLE;
    if (!(attributes & V8_PROPERTY_ATTRIBUTE_DONTDELETE)) flags |= JS_PROP_CONFIGURABLE;
    return flags;
}

// Called by the engine when it frees a function made by CreateFunction; only the bookkeeping
// happens here, the handler goes at the page's next safe point.
void finalizeFunction(JSRuntime* runtime, JSValue function) {
    auto* holder = static_cast<FunctionHolder*>(JS_GetOpaque(function, functionClass()));
    auto* page = static_cast<PageState*>(JS_GetRuntimeOpaque(runtime));
    if (!holder || !page) return;
    const auto it = page->functions.find(holder);
    if (it == page->functions.end()) return;
    page->collected.push_back(std::move(it->second));
    page->functions.erase(it);
}

namespace {

// The object a call with `new` (or Reflect.construct) makes: new.target's prototype, or
// Object.prototype where that is no object.
JSValue constructedFor(JSContext* context, JSValueConst newTarget) {
    JSValue prototype = JS_GetPropertyStr(context, newTarget, "prototype");
    if (JS_IsException(prototype)) return prototype;
    JSValue object =
        JS_IsObject(prototype) ? JS_NewObjectProto(context, prototype) : JS_NewObject(context);
    JS_FreeValue(context, prototype);
    return object;
}

}  // namespace

JSValue callFunction(JSContext* context, JSValueConst function, JSValueConst thisValue, int argc,
                     JSValueConst* argv, int flags) {
    auto* holder = static_cast<FunctionHolder*>(JS_GetOpaque(function, functionClass()));
    PageState* page = pageOf(context);
    if (!holder || !page) return JS_UNDEFINED;
    // Held for the call: the handler may drop the last other reference to itself.
    CefRefPtr<CefV8Handler> handler = holder->handler;
    if (!handler || page->closing) return JS_UNDEFINED;
    // The browser lets every function the API makes be called with `new`: the receiver is then a
    // new object (the engine hands over new.target as thisValue), and the call gives it unless the
    // handler returns an object.
    const bool constructing = (flags & JS_CALL_FLAG_CONSTRUCTOR) != 0;
    JSValue constructed = JS_UNDEFINED;
    if (constructing) {
        constructed = constructedFor(context, thisValue);
        if (JS_IsException(constructed)) return constructed;
    }
    // A plain call's receiver is the global object, as for the browser's native functions.
    CefRefPtr<CefV8Value> receiver = constructing ? wrap(page, JS_DupValue(context, constructed))
                                     : JS_IsUndefined(thisValue) || JS_IsNull(thisValue)
                                         ? wrap(page, JS_GetGlobalObject(context))
                                         : wrap(page, JS_DupValue(context, thisValue));
    CefV8ValueList arguments;
    arguments.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) arguments.push_back(wrap(page, JS_DupValue(context, argv[i])));
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    handler->Execute(holder->name, receiver, arguments, retval, exception);
    if (!exception.empty()) {
        JS_FreeValue(context, constructed);
        return throwError(context, exception);
    }
    if (retval) {
        const JSValue result = handleOf(page, retval.get());
        if (!JS_IsUninitialized(result) && (!constructing || JS_IsObject(result))) {
            JS_FreeValue(context, constructed);
            return JS_DupValue(context, result);
        }
    }
    return constructed;
}

}  // namespace orriscef

using orriscef::creatingPage;
using orriscef::PageState;

namespace {

// A value made by make(context) on the calling thread's page; null when the thread has no page.
template <typename Make>
CefRefPtr<CefV8Value> createOnPage(Make make) {
    PageState* p = creatingPage();
    if (!p) return nullptr;
    return orriscef::wrap(p, make(p->context));
}

}  // namespace

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
    return createOnPage([](JSContext*) { return JS_UNDEFINED; });
}

CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
    return createOnPage([](JSContext*) { return JS_NULL; });
}

CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
    return createOnPage([=](JSContext* ctx) { return JS_NewBool(ctx, value); });
}

CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) {
    return createOnPage([=](JSContext* ctx) { return JS_NewInt32(ctx, value); });
}

CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value) {
    return createOnPage([=](JSContext* ctx) { return JS_NewUint32(ctx, value); });
}

CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
    return createOnPage([=](JSContext* ctx) { return JS_NewFloat64(ctx, value); });
}

CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
    return createOnPage([&](JSContext* ctx) {
        JSValue text = orriscef::toJs(ctx, value);
        if (JS_IsException(text)) orriscef::dropException(ctx);
        return text;
    });
}

CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                               CefRefPtr<CefV8Interceptor> interceptor) {
    // This layer makes plain objects only: asked for one with an accessor or interceptor it answers
    // null, so the caller sees the refusal at once and never gets an object that ignores them.
    if (accessor || interceptor) return nullptr;
    return createOnPage([](JSContext* ctx) { return JS_NewObject(ctx); });
}

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name,
                                                 CefRefPtr<CefV8Handler> handler) {
    PageState* p = creatingPage();
    if (!p || !handler) return nullptr;
    p->releaseCollected();
    JSContext* ctx = p->context;
    JSValue function = JS_NewObjectProtoClass(ctx, p->functionPrototype, orriscef::functionClass());
    if (JS_IsException(function)) {
        orriscef::dropException(ctx);
        return nullptr;
    }
    auto holder = std::make_unique<orriscef::FunctionHolder>();
    holder->name = name;
    holder->handler = handler;
    JS_SetOpaque(function, holder.get());
    orriscef::FunctionHolder* key = holder.get();
    p->functions.emplace(key, std::move(holder));
    // name and length as a native function has them: read-only, not enumerable, configurable.
    JS_DefinePropertyValueStr(ctx, function, "name", orriscef::toJs(ctx, name),
                              JS_PROP_CONFIGURABLE);
    JS_DefinePropertyValueStr(ctx, function, "length", JS_NewInt32(ctx, 0), JS_PROP_CONFIGURABLE);
    // A constructor, as the browser's API functions are, with the prototype object that `new`
    // gives its objects (its constructor is the function).
    JS_SetConstructorBit(ctx, function, true);
    JSValue prototype = JS_NewObject(ctx);
    if (!JS_IsException(prototype)) {
        JS_DefinePropertyValueStr(ctx, prototype, "constructor", JS_DupValue(ctx, function),
                                  JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
        JS_DefinePropertyValueStr(ctx, function, "prototype", prototype, JS_PROP_WRITABLE);
    } else {
        orriscef::dropException(ctx);
    }
    return orriscef::wrap(p, function);
}
