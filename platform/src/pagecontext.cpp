#include <cstdio>
#include <mutex>
#include <optional>

#include <libplatform/libplatform.h>

#include "pagestate.h"

namespace orriscef {
namespace {

thread_local PageState* t_page = nullptr;

// V8 cannot be set up again once torn down, so it is set up once for the process and never torn
// down.
v8::Platform* v8Platform() {
    static std::once_flag once;
    static v8::Platform* platform = nullptr;
    std::call_once(once, [] {
        // Debian's libnode takes its ICU data from the system's libicudata.
        v8::V8::InitializeICU();
        platform = v8::platform::NewDefaultPlatform(2).release();
        v8::V8::InitializePlatform(platform);
        v8::V8::Initialize();
    });
    return platform;
}

PageState* pageOf(v8::Local<v8::Value> data) {
    return static_cast<PageState*>(data.As<v8::External>()->Value());
}

BoundObject* boundOf(v8::Local<v8::Value> data) {
    return static_cast<BoundObject*>(data.As<v8::External>()->Value());
}

void consoleLog(const v8::FunctionCallbackInfo<v8::Value>& info) {
    PageState* page = pageOf(info.Data());
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    std::string line;
    for (int i = 0; i < info.Length(); ++i) {
        if (i) line += ' ';
        line += describe(info.GetIsolate(), context, info[i]);
    }
    if (page->console) {
        page->console(line);
    } else {
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    }
}

// The interceptor's exception text, when it set one, becomes a script Error.
bool raised(v8::Isolate* isolate, const CefString& exception) {
    if (exception.empty()) return false;
    throwError(isolate, exception);
    return true;
}

// The receiver of an interceptor call as a value: the bound instance's own value when it is the
// receiver, a new one otherwise (an object that inherits from the instance).
CefRefPtr<CefV8Value> receiverOf(BoundObject* bound, v8::Local<v8::Object> receiver) {
    if (bound->instance && handleOf(bound->page, bound->instance.get()) == receiver) {
        return bound->instance;
    }
    return wrap(bound->page, receiver);
}

// One request to the bound object's interceptor, as the library's own code:
// ask(interceptor, receiver, exception) gives whether the interceptor handled it. Empty when
// nothing was asked (the interceptor is released or the page is closing) or the interceptor raised
// an exception, which is then thrown in the page.
template <class T, class Ask>
std::optional<bool> askInterceptor(BoundObject* bound, const v8::PropertyCallbackInfo<T>& info,
                                   Ask ask) {
    CefRefPtr<CefV8InterceptorEx> interceptor = bound->interceptor;
    if (!interceptor || bound->page->closing) return std::nullopt;
    CefString exception;
    const CefRefPtr<CefV8Value> receiver = receiverOf(bound, info.This());
    bool handled = false;
    {
        LibraryRuns library;
        handled = ask(*interceptor, receiver, exception);
    }
    if (raised(info.GetIsolate(), exception)) return std::nullopt;
    return handled;
}

CefString nameOf(v8::Isolate* isolate, v8::Local<v8::Name> property) {
    return fromV8(isolate, property.As<v8::String>());
}

// Named read through Get; the name is served when Get answers true. Sets the value when asked for.
template <class T>
bool served(BoundObject* bound, const CefString& name, const v8::PropertyCallbackInfo<T>& info,
            CefRefPtr<CefV8Value>* value) {
    CefRefPtr<CefV8Value> retval;
    const bool handled =
        askInterceptor(bound, info, [&](auto& interceptor, const auto& receiver, auto& exception) {
            return interceptor.Get(name, receiver, retval, exception);
        }).value_or(false);
    if (handled && value) *value = retval;
    return handled;
}

void namedGet(v8::Local<v8::Name> property, const v8::PropertyCallbackInfo<v8::Value>& info) {
    BoundObject* bound = boundOf(info.Data());
    CefRefPtr<CefV8Value> value;
    if (!served(bound, nameOf(info.GetIsolate(), property), info, &value)) return;
    v8::Local<v8::Value> result = handleOf(bound->page, value.get());
    if (result.IsEmpty()) {
        info.GetReturnValue().SetUndefined();
    } else {
        info.GetReturnValue().Set(result);
    }
}

void namedSet(v8::Local<v8::Name> property, v8::Local<v8::Value> value,
              const v8::PropertyCallbackInfo<v8::Value>& info) {
    BoundObject* bound = boundOf(info.Data());
    // Setting a return value stops the write whatever Set answers: otherwise a declined write would
    // create an own property that hides what Get serves.
    info.GetReturnValue().Set(value);
    const CefString name = nameOf(info.GetIsolate(), property);
    const CefRefPtr<CefV8Value> written = wrap(bound->page, value);
    askInterceptor(bound, info, [&](auto& interceptor, const auto& receiver, auto& exception) {
        interceptor.Set(name, receiver, written, exception);
        return true;
    });
}

void namedQuery(v8::Local<v8::Name> property, const v8::PropertyCallbackInfo<v8::Integer>& info) {
    BoundObject* bound = boundOf(info.Data());
    v8::Isolate* isolate = info.GetIsolate();
    const CefString name = nameOf(isolate, property);
    uint32_t attributes = 0;
    const std::optional<bool> handled =
        askInterceptor(bound, info, [&](auto& interceptor, const auto& receiver, auto& exception) {
            return interceptor.Query(name, receiver, attributes, exception);
        });
    if (!handled) return;
    if (*handled) {
        info.GetReturnValue().Set(v8::Integer::NewFromUnsigned(isolate, attributes & 7));
        return;
    }
    // Without an answer here Object.keys, `in` and getOwnPropertyDescriptor would disagree with
    // what Get serves; a served name is reported as present, read-only and permanent (writes are
    // always stopped).
    if (served(bound, name, info, nullptr)) {
        info.GetReturnValue().Set(
            v8::Integer::NewFromUnsigned(isolate, v8::ReadOnly | v8::DontDelete));
    }
}

void namedDelete(v8::Local<v8::Name> property, const v8::PropertyCallbackInfo<v8::Boolean>& info) {
    BoundObject* bound = boundOf(info.Data());
    v8::Isolate* isolate = info.GetIsolate();
    const CefString name = nameOf(isolate, property);
    bool deleted = false;
    const std::optional<bool> handled =
        askInterceptor(bound, info, [&](auto& interceptor, const auto& receiver, auto& exception) {
            return interceptor.Delete(name, receiver, deleted, exception);
        });
    if (!handled) return;
    if (*handled) {
        info.GetReturnValue().Set(deleted);
        return;
    }
    // A served name stays, as a permanent property does (strict code gets the TypeError); any other
    // name is deleted as on a plain object.
    if (!served(bound, name, info, nullptr)) return;
    if (info.ShouldThrowOnError()) {
        std::string message = "Cannot delete property '";
        message += name.ToString();
        message += "'";
        v8::Local<v8::String> text;
        if (toV8(isolate, CefString(message)).ToLocal(&text)) {
            isolate->ThrowException(v8::Exception::TypeError(text));
            return;
        }
    }
    info.GetReturnValue().Set(false);
}

void namedEnumerate(const v8::PropertyCallbackInfo<v8::Array>& info) {
    BoundObject* bound = boundOf(info.Data());
    v8::Isolate* isolate = info.GetIsolate();
    CefRefPtr<CefListValue> keys;
    const bool handled =
        askInterceptor(bound, info, [&](auto& interceptor, const auto& receiver, auto& exception) {
            return interceptor.Enumerate(receiver, keys, exception);
        }).value_or(false);
    if (!handled || !keys) return;
    std::vector<v8::Local<v8::Value>> names;
    names.reserve(keys->GetSize());
    for (size_t i = 0; i < keys->GetSize(); ++i) {
        v8::Local<v8::String> name;
        if (!toV8(isolate, keys->GetString(i)).ToLocal(&name)) return;
        names.push_back(name);
    }
    info.GetReturnValue().Set(v8::Array::New(isolate, names.data(), names.size()));
}

std::string errorText(v8::Isolate* isolate, v8::Local<v8::Context> context,
                      const v8::TryCatch& tryCatch) {
    v8::Local<v8::Message> message = tryCatch.Message();
    if (message.IsEmpty()) return describe(isolate, context, tryCatch.Exception());
    std::string text = describe(isolate, context, message->GetScriptResourceName());
    text += ':';
    text += std::to_string(message->GetLineNumber(context).FromMaybe(0));
    text += ": ";
    text += fromV8(isolate, message->Get()).ToString();
    return text;
}

}  // namespace

PageState* currentPage() { return t_page && !t_page->closing ? t_page : nullptr; }

PageState* creatingPage() {
    PageState* page = currentPage();
    return page && !page->creationFailure.fails() ? page : nullptr;
}

}  // namespace orriscef

namespace orriscef {

PageContext::PageContext() : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    // The thread's entered isolate, context and handle scopes nest: a second live page on one
    // thread would unwind them out of order, so it stays inert instead (every call on it fails).
    if (t_page) return;
    v8Platform();
    s.allocator.reset(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = s.allocator.get();
    s.isolate = v8::Isolate::New(params);
    s.thread = std::this_thread::get_id();
    s.isolate->Enter();
    s.pageScope.emplace(s.isolate);

    v8::Local<v8::Context> context = v8::Context::New(s.isolate);
    s.context.Reset(s.isolate, context);
    context->Enter();

    v8::Local<v8::Value> objectConstructor;
    v8::Local<v8::Value> keys;
    if (context->Global()
            ->Get(context, v8::String::NewFromUtf8Literal(s.isolate, "Object"))
            .ToLocal(&objectConstructor) &&
        objectConstructor->IsObject() &&
        objectConstructor.As<v8::Object>()
            ->Get(context, v8::String::NewFromUtf8Literal(s.isolate, "keys"))
            .ToLocal(&keys) &&
        keys->IsFunction()) {
        s.objectKeys.Reset(s.isolate, keys.As<v8::Function>());
    }

    v8::Local<v8::Object> console = v8::Object::New(s.isolate);
    v8::Local<v8::Function> log;
    if (v8::Function::New(context, consoleLog, v8::External::New(s.isolate, &s)).ToLocal(&log)) {
        console->Set(context, v8::String::NewFromUtf8Literal(s.isolate, "log"), log).Check();
    }
    context->Global()
        ->Set(context, v8::String::NewFromUtf8Literal(s.isolate, "console"), console)
        .Check();

    t_page = &s;
}

PageContext::~PageContext() {
    State& s = *m_state;
    if (!s.isolate) return;
    s.closing = true;  // no new values from here on
    {
        PageScope scope(&s);
        s.releaseCollected();
        // Handlers and interceptors go while the isolate still lives: their destructors may release
        // values.
        // All weak handles go first: a handler's destructor may allocate, and a collection then
        // must not report a holder that is already being retired.
        for (auto& entry : s.functions) entry.second->function.Reset();
        for (auto& entry : s.functions) s.retired.push_back(std::move(entry.second));
        s.functions.clear();
        for (auto& holder : s.retired) holder->handler = nullptr;
        s.releaseCollected();
        for (auto& bound : s.bound) {
            bound->interceptor = nullptr;
            bound->instance = nullptr;
        }
        detachValues(&s);
    }
    {
        v8::HandleScope handles(s.isolate);
        s.context.Get(s.isolate)->Exit();
    }
    s.objectKeys.Reset();
    s.context.Reset();
    s.pageScope.reset();
    s.isolate->Exit();
    s.isolate->Dispose();
    v8::platform::NotifyIsolateShutdown(v8Platform(), s.isolate);
    s.isolate = nullptr;
    s.allocator.reset();
    s.retired.clear();
    s.bound.clear();
    t_page = nullptr;
}

bool PageContext::bindObject(const std::string& name, CefRefPtr<CefV8InterceptorEx> interceptor) {
    State& s = *m_state;
    if (!interceptor || !s.usableHere()) return false;
    PageScope scope(&s);
    v8::Local<v8::String> key;
    if (!toV8(s.isolate, CefString(name)).ToLocal(&key)) return false;
    s.bound.push_back(std::make_unique<BoundObject>());
    BoundObject* bound = s.bound.back().get();
    bound->page = &s;
    bound->interceptor = interceptor;
    v8::Local<v8::ObjectTemplate> shape = v8::ObjectTemplate::New(s.isolate);
    shape->SetHandler(v8::NamedPropertyHandlerConfiguration(
        namedGet, namedSet, namedQuery, namedDelete, namedEnumerate,
        v8::External::New(s.isolate, bound), v8::PropertyHandlerFlags::kOnlyInterceptStrings));
    v8::Local<v8::Object> object;
    if (!shape->NewInstance(scope.context()).ToLocal(&object)) return false;
    bound->instance = wrap(&s, object);
    v8::TryCatch tryCatch(s.isolate);
    return scope.context()->Global()->Set(scope.context(), key, object).FromMaybe(false);
}

bool PageContext::bindValue(const std::string& name, CefRefPtr<CefV8Value> value) {
    State& s = *m_state;
    if (!s.usableHere()) return false;
    PageScope scope(&s);
    v8::Local<v8::Value> handle = handleOf(&s, value.get());
    v8::Local<v8::String> key;
    if (handle.IsEmpty() || !toV8(s.isolate, CefString(name)).ToLocal(&key)) return false;
    v8::TryCatch tryCatch(s.isolate);
    return scope.context()->Global()->Set(scope.context(), key, handle).FromMaybe(false);
}

CefRefPtr<CefV8Value> PageContext::global() {
    State& s = *m_state;
    if (!s.usableHere()) return nullptr;
    PageScope scope(&s);
    return wrap(&s, scope.context()->Global());
}

RunResult PageContext::run(const std::string& script, const std::string& fileName) {
    State& s = *m_state;
    RunResult result;
    if (!s.usableHere()) {
        result.error = "the page is not usable on this thread";
        return result;
    }
    {
        PageScope scope(&s);
        v8::Local<v8::Context> context = scope.context();
        v8::TryCatch tryCatch(s.isolate);
        v8::Local<v8::String> source;
        v8::Local<v8::String> resource;
        if (!toV8(s.isolate, CefString(script)).ToLocal(&source) ||
            !toV8(s.isolate, CefString(fileName)).ToLocal(&resource)) {
            result.error = "script too long";
            return result;
        }
        v8::ScriptOrigin origin(s.isolate, resource);
        v8::Local<v8::Script> compiled;
        v8::Local<v8::Value> completion;
        if (v8::Script::Compile(context, source, &origin).ToLocal(&compiled) &&
            compiled->Run(context).ToLocal(&completion)) {
            result.ok = true;
            result.value = describe(s.isolate, context, completion);
        } else {
            result.error = errorText(s.isolate, context, tryCatch);
        }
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
    s.isolate->LowMemoryNotification();
    s.releaseCollected();
}

}  // namespace orriscef
