#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "pagestate.h"

namespace orriscef {
namespace {

thread_local PageState* t_page = nullptr;

JSClassID s_functionClass = 0;
JSClassID s_boundClass = 0;

// Class ids are process-wide; each runtime registers the classes under them.
void allocateClassIds() {
    static std::once_flag once;
    std::call_once(once, [] {
        JS_NewClassID(&s_functionClass);
        JS_NewClassID(&s_boundClass);
    });
}

BoundObject* boundOf(JSValueConst object) {
    auto* bound = static_cast<BoundObject*>(JS_GetOpaque(object, s_boundClass));
    if (!bound || !bound->interceptor || bound->page->closing) return nullptr;
    return bound;
}

bool isSymbol(JSContext* ctx, JSAtom atom) {
    JSValue name = JS_AtomToValue(ctx, atom);
    const bool symbol = JS_IsSymbol(name);
    JS_FreeValue(ctx, name);
    return symbol;
}

// The receiver of an interceptor call as a value: the bound instance's own value when it is the
// receiver, a new one otherwise (an object that inherits from the instance).
CefRefPtr<CefV8Value> receiverOf(BoundObject* bound, JSValueConst receiver) {
    if (JS_VALUE_GET_PTR(receiver) == JS_VALUE_GET_PTR(bound->object)) return bound->instance;
    return wrap(bound->page, JS_DupValue(bound->page->context, receiver));
}

// The interceptor's exception text, when it set one, becomes a script Error.
bool raised(JSContext* ctx, const CefString& exception) {
    if (exception.empty()) return false;
    throwError(ctx, exception);
    return true;
}

// Named read through Get: 1 served (value set when asked for), 0 not served, -1 it raised.
int served(JSContext* ctx, BoundObject* bound, JSAtom atom, JSValue* value) {
    CefRefPtr<CefV8InterceptorEx> interceptor = bound->interceptor;
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    const bool handled = interceptor->Get(atomText(ctx, atom), bound->instance, retval, exception);
    if (raised(ctx, exception)) return -1;
    if (!handled) return 0;
    if (value) {
        const JSValue result = handleOf(bound->page, retval.get());
        *value = JS_IsUninitialized(result) ? JS_UNDEFINED : JS_DupValue(ctx, result);
    }
    return 1;
}

// Reads, `in`, descriptors and enumerability all ask here. A name Query answers has its
// attributes; one only Get serves is read-only and permanent (writes are always stopped).
int getOwnProperty(JSContext* ctx, JSPropertyDescriptor* desc, JSValueConst object, JSAtom atom) {
    BoundObject* bound = boundOf(object);
    if (!bound || isSymbol(ctx, atom)) return 0;
    CefRefPtr<CefV8InterceptorEx> interceptor = bound->interceptor;
    uint32_t attributes = 0;
    CefString exception;
    const bool answered =
        interceptor->Query(atomText(ctx, atom), bound->instance, attributes, exception);
    if (raised(ctx, exception)) return -1;
    JSValue value = JS_UNDEFINED;
    const int found = served(ctx, bound, atom, desc ? &value : nullptr);
    if (found < 0) return -1;
    if (!answered && !found) return 0;
    if (!answered) attributes = V8_PROPERTY_ATTRIBUTE_READONLY | V8_PROPERTY_ATTRIBUTE_DONTDELETE;
    if (desc) {
        desc->flags = propertyFlags(attributes);
        desc->value = value;
        desc->getter = JS_UNDEFINED;
        desc->setter = JS_UNDEFINED;
    }
    return 1;
}

// Key listing from Enumerate, in its order; enumerability comes from getOwnProperty.
int ownPropertyNames(JSContext* ctx, JSPropertyEnum** table, uint32_t* length,
                     JSValueConst object) {
    *table = nullptr;
    *length = 0;
    BoundObject* bound = boundOf(object);
    if (!bound) return 0;
    CefRefPtr<CefV8InterceptorEx> interceptor = bound->interceptor;
    CefRefPtr<CefListValue> keys;
    CefString exception;
    const bool handled = interceptor->Enumerate(bound->instance, keys, exception);
    if (raised(ctx, exception)) return -1;
    if (!handled || !keys || keys->GetSize() == 0) return 0;
    const size_t count = keys->GetSize();
    auto* names = static_cast<JSPropertyEnum*>(js_mallocz(ctx, sizeof(JSPropertyEnum) * count));
    if (!names) return -1;
    for (size_t i = 0; i < count; ++i) {
        names[i].atom = toAtom(ctx, keys->GetString(i));
        if (names[i].atom == JS_ATOM_NULL) {
            for (size_t j = 0; j < i; ++j) JS_FreeAtom(ctx, names[j].atom);
            js_free(ctx, names);
            return -1;
        }
    }
    *table = names;
    *length = static_cast<uint32_t>(count);
    return 0;
}

// A served name stays, as a permanent property does (strict code gets the TypeError from the
// engine); any other name is deleted as on a plain object.
int deleteProperty(JSContext* ctx, JSValueConst object, JSAtom atom) {
    BoundObject* bound = boundOf(object);
    if (!bound || isSymbol(ctx, atom)) return 1;
    CefRefPtr<CefV8InterceptorEx> interceptor = bound->interceptor;
    bool deleted = false;
    CefString exception;
    const bool handled =
        interceptor->Delete(atomText(ctx, atom), bound->instance, deleted, exception);
    if (raised(ctx, exception)) return -1;
    if (handled) return deleted ? 1 : 0;
    const int found = served(ctx, bound, atom, nullptr);
    return found < 0 ? -1 : !found;
}

// A named write through Set, stopped whatever Set answers.
int writeThroughSet(JSContext* ctx, BoundObject* bound, JSAtom atom, JSValueConst value,
                    CefRefPtr<CefV8Value> receiver) {
    CefRefPtr<CefV8InterceptorEx> interceptor = bound->interceptor;
    CefString exception;
    interceptor->Set(atomText(ctx, atom), receiver, wrap(bound->page, JS_DupValue(ctx, value)),
                     exception);
    return raised(ctx, exception) ? -1 : 1;
}

// Writes go to Set and are stopped whatever it answers: otherwise a declined write would create an
// own property that hides what Get serves. Symbols are written as on a plain object.
int setProperty(JSContext* ctx, JSValueConst object, JSAtom atom, JSValueConst value,
                JSValueConst receiver, int flags) {
    BoundObject* bound = static_cast<BoundObject*>(JS_GetOpaque(object, s_boundClass));
    if (bound && isSymbol(ctx, atom)) {
        const int own =
            JS_VALUE_GET_PTR(receiver) == JS_VALUE_GET_PTR(object) ? JS_PROP_NO_EXOTIC : 0;
        return JS_DefinePropertyValue(ctx, receiver, atom, JS_DupValue(ctx, value),
                                      JS_PROP_C_W_E | own | (flags & JS_PROP_THROW));
    }
    bound = boundOf(object);
    if (!bound) return 1;
    return writeThroughSet(ctx, bound, atom, value, receiverOf(bound, receiver));
}

// Object.defineProperty as the browser's engine does it on an object with an interceptor: a served
// name cannot be redefined; a data property of any other name is a write, which goes to Set and is
// stopped; an accessor, and any symbol, becomes an own property.
int defineOwnProperty(JSContext* ctx, JSValueConst object, JSAtom atom, JSValueConst value,
                      JSValueConst getter, JSValueConst setter, int flags) {
    BoundObject* bound = boundOf(object);
    if (bound && !isSymbol(ctx, atom)) {
        const int found = served(ctx, bound, atom, nullptr);
        if (found < 0) return -1;
        if (found) {
            if (flags & JS_PROP_THROW) JS_ThrowTypeError(ctx, "cannot redefine property");
            return (flags & JS_PROP_THROW) ? -1 : 0;
        }
        if (!(flags & (JS_PROP_HAS_GET | JS_PROP_HAS_SET))) {
            return writeThroughSet(ctx, bound, atom,
                                   (flags & JS_PROP_HAS_VALUE) ? value : JS_UNDEFINED,
                                   bound->instance);
        }
    }
    return JS_DefineProperty(ctx, object, atom, value, getter, setter, flags | JS_PROP_NO_EXOTIC);
}

// The browser's engine will not make an object with an interceptor non-extensible:
// Object.preventExtensions, freeze and seal throw a TypeError, Reflect.preventExtensions answers
// false, and the object stays extensible.
int preventExtensions(JSContext*, JSValueConst) { return 0; }

JSClassExoticMethods s_boundMethods = {
    getOwnProperty, ownPropertyNames, deleteProperty, defineOwnProperty, nullptr,           nullptr,
    setProperty,    nullptr,          nullptr,        nullptr,           preventExtensions,
};

JSValue consoleLog(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    PageState* page = pageOf(ctx);
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i) line += ' ';
        // A symbol has no String() conversion that cannot throw; its description stands in.
        if (JS_IsSymbol(argv[i])) {
            JSValue text = JS_GetPropertyStr(ctx, argv[i], "description");
            line += "Symbol(" + (JS_IsString(text) ? describe(ctx, text) : std::string()) + ")";
            JS_FreeValue(ctx, text);
        } else {
            line += describe(ctx, argv[i]);
        }
    }
    if (page && page->console) {
        page->console(line);
    } else {
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    }
    return JS_UNDEFINED;
}

// The line of the innermost frame of the given file, from an Error's stack ("    at f (file:L:C)").
int lineFromStack(const std::string& stack, const std::string& file) {
    for (const std::string& opening : {"(" + file + ":", "at " + file + ":"}) {
        const size_t at = stack.find(opening);
        if (at != std::string::npos) return std::atoi(stack.c_str() + at + opening.size());
    }
    return 0;
}

// "file:line: Uncaught <String(exception)>", as the browser's console names an uncaught
// exception.
std::string errorText(JSContext* ctx, const std::string& fileName) {
    JSValue exception = JS_GetException(ctx);
    int line = 0;
    if (JS_IsError(ctx, exception)) {
        JSValue lineNumber = JS_GetPropertyStr(ctx, exception, "lineNumber");
        JSValue stack = JS_GetPropertyStr(ctx, exception, "stack");
        if (JS_IsNumber(lineNumber)) {
            double d = 0;
            JS_ToFloat64(ctx, &d, lineNumber);
            line = static_cast<int>(d);
        } else if (JS_IsString(stack)) {
            line = lineFromStack(describe(ctx, stack), fileName);
        }
        JS_FreeValue(ctx, lineNumber);
        JS_FreeValue(ctx, stack);
    }
    std::string text =
        fileName + ':' + std::to_string(line) + ": Uncaught " + describe(ctx, exception);
    JS_FreeValue(ctx, exception);
    dropException(ctx);  // anything the description threw
    return text;
}

JSValue globalProperty(JSContext* ctx, const char* object, const char* property) {
    JSValue global = JS_GetGlobalObject(ctx);
    JSValue holder = JS_GetPropertyStr(ctx, global, object);
    JSValue value = property ? JS_GetPropertyStr(ctx, holder, property) : JS_DupValue(ctx, holder);
    JS_FreeValue(ctx, holder);
    JS_FreeValue(ctx, global);
    return value;
}

// Promise reactions run once the script has ended, as the browser runs its microtasks.
void runJobs(JSRuntime* runtime) {
    JSContext* ctx = nullptr;
    while (JS_ExecutePendingJob(runtime, &ctx) != 0) {
        if (ctx) dropException(ctx);
    }
}

}  // namespace

JSClassID functionClass() { return s_functionClass; }
JSClassID boundClass() { return s_boundClass; }

PageState* currentPage() { return t_page && !t_page->closing ? t_page : nullptr; }

PageState* creatingPage() {
    PageState* page = currentPage();
    return page && !page->creationFailure.fails() ? page : nullptr;
}

PageState* pageOf(JSContext* context) {
    return static_cast<PageState*>(JS_GetRuntimeOpaque(JS_GetRuntime(context)));
}

PageContext::PageContext() : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    // One page per thread: a second live page stays inert (every call on it fails).
    if (t_page) return;
    allocateClassIds();
    s.runtime = JS_NewRuntime();
    if (!s.runtime) return;
    JS_SetRuntimeOpaque(s.runtime, &s);
    JSClassDef functionDef{};
    functionDef.class_name = "Function";
    functionDef.finalizer = finalizeFunction;
    functionDef.call = callFunction;
    JSClassDef boundDef{};
    boundDef.class_name = "Object";
    boundDef.exotic = &s_boundMethods;
    JSContext* ctx = nullptr;
    if (JS_NewClass(s.runtime, s_functionClass, &functionDef) != 0 ||
        JS_NewClass(s.runtime, s_boundClass, &boundDef) != 0 || !(ctx = JS_NewContext(s.runtime))) {
        JS_FreeRuntime(s.runtime);
        s.runtime = nullptr;
        return;
    }
    s.context = ctx;
    s.thread = std::this_thread::get_id();
    s.objectKeys = globalProperty(ctx, "Object", "keys");
    s.objectPrototype = globalProperty(ctx, "Object", "prototype");
    s.functionPrototype = globalProperty(ctx, "Function", "prototype");
    JSValue array = JS_NewArray(ctx);
    s.arrayClass = JS_GetClassID(array);
    JS_FreeValue(ctx, array);

    JSValue console = JS_NewObject(ctx);
    JS_SetPropertyStr(ctx, console, "log", JS_NewCFunction(ctx, consoleLog, "log", 0));
    JSValue global = JS_GetGlobalObject(ctx);
    JS_SetPropertyStr(ctx, global, "console", console);
    JS_FreeValue(ctx, global);
    t_page = &s;
}

PageContext::~PageContext() {
    State& s = *m_state;
    if (!s.context) return;
    s.closing = true;  // no new values from here on
    s.releaseCollected();
    // Handlers and interceptors go while the runtime still lives: their destructors may release
    // values.
    for (auto& entry : s.functions) entry.second->handler = nullptr;
    s.releaseCollected();
    for (auto& bound : s.bound) {
        bound->interceptor = nullptr;
        bound->instance = nullptr;
    }
    detachValues(&s);
    for (JSValue* kept : {&s.objectKeys, &s.objectPrototype, &s.functionPrototype}) {
        JS_FreeValue(s.context, *kept);
        *kept = JS_UNDEFINED;
    }
    JS_FreeContext(s.context);
    s.context = nullptr;
    // Frees the remaining objects; their finalizers may still name holders.
    JS_FreeRuntime(s.runtime);
    s.runtime = nullptr;
    s.functions.clear();
    s.collected.clear();
    s.bound.clear();
    t_page = nullptr;
}

namespace {

// Sets the global object's property name to value, whose reference it takes over (and lets go of
// when the name cannot be made).
bool setGlobal(JSContext* ctx, const std::string& name, JSValue value) {
    const JSAtom atom = toAtom(ctx, CefString(name));
    if (atom == JS_ATOM_NULL) {
        JS_FreeValue(ctx, value);
        dropException(ctx);
        return false;
    }
    JSValue global = JS_GetGlobalObject(ctx);
    const int done = JS_SetProperty(ctx, global, atom, value);
    JS_FreeAtom(ctx, atom);
    JS_FreeValue(ctx, global);
    if (done < 0) dropException(ctx);
    return done > 0;
}

}  // namespace

bool PageContext::bindObject(const std::string& name, CefRefPtr<CefV8InterceptorEx> interceptor) {
    State& s = *m_state;
    if (!interceptor || !s.usableHere()) return false;
    JSContext* ctx = s.context;
    JSValue object = JS_NewObjectProtoClass(ctx, s.objectPrototype, s_boundClass);
    if (JS_IsException(object)) {
        dropException(ctx);
        return false;
    }
    s.bound.push_back(std::make_unique<BoundObject>());
    BoundObject* bound = s.bound.back().get();
    bound->page = &s;
    bound->interceptor = interceptor;
    bound->object = object;
    JS_SetOpaque(object, bound);
    bound->instance = wrap(&s, JS_DupValue(ctx, object));
    return setGlobal(ctx, name, object);
}

bool PageContext::bindValue(const std::string& name, CefRefPtr<CefV8Value> value) {
    State& s = *m_state;
    if (!s.usableHere()) return false;
    const JSValue handle = handleOf(&s, value.get());
    if (JS_IsUninitialized(handle)) return false;
    return setGlobal(s.context, name, JS_DupValue(s.context, handle));
}

CefRefPtr<CefV8Value> PageContext::global() {
    State& s = *m_state;
    if (!s.usableHere()) return nullptr;
    return wrap(&s, JS_GetGlobalObject(s.context));
}

RunResult PageContext::run(const std::string& script, const std::string& fileName) {
    State& s = *m_state;
    RunResult result;
    if (!s.usableHere()) {
        result.error = "the page is not usable on this thread";
        return result;
    }
    JSValue completion =
        JS_Eval(s.context, script.c_str(), script.size(), fileName.c_str(), JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(completion)) {
        result.error = errorText(s.context, fileName);
    } else {
        result.ok = true;
        result.value = describe(s.context, completion);
        JS_FreeValue(s.context, completion);
        runJobs(s.runtime);
    }
    s.releaseCollected();
    return result;
}

void PageContext::setConsole(std::function<void(const std::string&)> sink) {
    m_state->console = std::move(sink);
}

void PageContext::failCreation(int nth) { m_state->creationFailure.failAt(nth); }

void PageContext::collectGarbage() {
    State& s = *m_state;
    if (!s.usableHere()) return;
    JS_RunGC(s.runtime);
    s.releaseCollected();
}

}  // namespace orriscef
