#include <cstdint>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <utility>

#include "orriscef/refcounted.h"
#include "pagestate.h"

namespace orriscef {

// A script value held by a strong handle, registered with its page so that teardown can reset it.
class ValueImpl final : public CefV8Value, public RefCounted, public ListedValue<ValueImpl> {
public:
    ValueImpl(PageState* page, v8::Local<v8::Value> value)
        : ListedValue(page->firstValue), m_page(page), m_value(page->isolate, value) {}
    ~ValueImpl() override {
        if (m_page) {
            unlink(m_page->firstValue);
            m_value.Reset();
        }
    }

    // Resets the handle and leaves the page's list; gives the value that followed it.
    ValueImpl* detach() {
        ValueImpl* next = unlink(m_page->firstValue);
        m_value.Reset();
        m_page = nullptr;
        return next;
    }

    // The handle, when the value is alive and used on its page's thread.
    v8::Local<v8::Value> handle(PageState* page) const {
        if (!m_page || m_page != page || !m_page->usableHere()) return {};
        return m_value.Get(m_page->isolate);
    }
    PageState* page() const { return m_page && m_page->usableHere() ? m_page : nullptr; }

    bool IsValid() override { return page() && !m_value.IsEmpty(); }

    // Predicates and number reads make no handles: they read the value through its own strong
    // handle, without a handle scope of their own (a page call asks a dozen of them).
#define ORRIS_PREDICATE(name, test) \
    bool name() override { return page() && inPlace()->test(); }
    ORRIS_PREDICATE(IsUndefined, IsUndefined)
    ORRIS_PREDICATE(IsNull, IsNull)
    ORRIS_PREDICATE(IsBool, IsBoolean)
    ORRIS_PREDICATE(IsInt, IsInt32)
    ORRIS_PREDICATE(IsUInt, IsUint32)
    ORRIS_PREDICATE(IsDouble, IsNumber)
    ORRIS_PREDICATE(IsString, IsString)
    ORRIS_PREDICATE(IsObject, IsObject)
    ORRIS_PREDICATE(IsArray, IsArray)
    ORRIS_PREDICATE(IsFunction, IsFunction)
#undef ORRIS_PREDICATE

    bool GetBoolValue() override {
        if (!page()) return false;
        v8::Local<v8::Value> v = inPlace();
        return v->IsBoolean() && v.As<v8::Boolean>()->Value();
    }

    // Numbers convert as JavaScript's ToInt32 / ToUint32 do; anything else gives zero.
    int32_t GetIntValue() override { return static_cast<int32_t>(toUint32(number())); }
    uint32_t GetUIntValue() override { return toUint32(number()); }
    double GetDoubleValue() override { return number(); }

    CefString GetStringValue() override {
        PageState* p = page();
        if (!p) return {};
        LayerRuns layer;
        v8::HandleScope scope(p->isolate);
        v8::Local<v8::Value> v = m_value.Get(p->isolate);
        if (!v->IsString()) return {};
        return fromV8(p->isolate, v.As<v8::String>());
    }

    bool GetKeys(std::vector<CefString>& keys) override {
        PageState* p = page();
        if (!p) return false;
        PageScope scope(p);
        v8::Local<v8::Value> v = m_value.Get(p->isolate);
        if (!v->IsObject()) return false;
        v8::TryCatch tryCatch(p->isolate);
        v8::Local<v8::Array> names;
        if (!ownEnumerableNames(p, scope.context(), v.As<v8::Object>()).ToLocal(&names)) {
            return false;
        }
        // Appended in place; a listing that fails part-way leaves the caller's keys as they were.
        const size_t before = keys.size();
        const uint32_t count = names->Length();
        keys.reserve(before + count);
        for (uint32_t i = 0; i < count; ++i) {
            v8::Local<v8::Value> name;
            if (!names->Get(scope.context(), i).ToLocal(&name) || !name->IsString()) {
                keys.resize(before);
                return false;
            }
            keys.push_back(fromV8(p->isolate, name.As<v8::String>()));
        }
        return true;
    }

    CefRefPtr<CefV8Value> GetValue(const CefString& key) override {
        PageState* p = page();
        if (!p) return nullptr;
        PageScope scope(p);
        v8::Local<v8::Value> v = m_value.Get(p->isolate);
        v8::Local<v8::String> name;
        if (!v->IsObject() || !toV8(p->isolate, key).ToLocal(&name)) return nullptr;
        // A throwing getter or proxy trap: the exception ends here and the property has no value.
        v8::TryCatch tryCatch(p->isolate);
        v8::Local<v8::Value> result;
        if (!v.As<v8::Object>()->Get(scope.context(), name).ToLocal(&result)) return nullptr;
        return wrap(p, result);
    }

    bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                  PropertyAttribute attribute) override {
        PageState* p = page();
        if (!p) return false;
        PageScope scope(p);
        v8::Local<v8::Value> target = m_value.Get(p->isolate);
        v8::Local<v8::Value> v = handleOf(p, value.get());
        v8::Local<v8::String> name;
        if (!target->IsObject() || v.IsEmpty() || !toV8(p->isolate, key).ToLocal(&name)) {
            return false;
        }
        v8::TryCatch tryCatch(p->isolate);
        v8::Local<v8::Object> object = target.As<v8::Object>();
        v8::Maybe<bool> done =
            attribute == V8_PROPERTY_ATTRIBUTE_NONE
                ? object->CreateDataProperty(scope.context(), name, v)
                : object->DefineOwnProperty(scope.context(), name, v,
                                            static_cast<v8::PropertyAttribute>(attribute & 7));
        return done.FromMaybe(false);
    }

    CefRefPtr<CefV8Handler> GetFunctionHandler() override {
        PageState* p = page();
        if (!p) return nullptr;
        LayerRuns layer;
        v8::HandleScope scope(p->isolate);
        v8::Local<v8::Value> v = m_value.Get(p->isolate);
        if (!v->IsFunction()) return nullptr;
        // Only functions this page made have a holder; handle equality is object identity.
        for (const auto& entry : p->functions) {
            if (entry.second->function == v) return entry.second->handler;
        }
        return nullptr;
    }

    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                          const CefV8ValueList& arguments) override {
        PageState* p = page();
        if (!p) return nullptr;
        PageScope scope(p);
        v8::Local<v8::Value> callee = m_value.Get(p->isolate);
        if (!callee->IsFunction()) return nullptr;
        v8::Local<v8::Value> receiver = v8::Undefined(p->isolate);
        if (object) {
            receiver = handleOf(p, object.get());
            if (receiver.IsEmpty()) return nullptr;
        }
        std::vector<v8::Local<v8::Value>> args;
        args.reserve(arguments.size());
        for (const CefRefPtr<CefV8Value>& argument : arguments) {
            v8::Local<v8::Value> a = handleOf(p, argument.get());
            if (a.IsEmpty()) return nullptr;
            args.push_back(a);
        }
        // Whatever the callee throws stays here; the caller only sees that no value came back.
        v8::TryCatch tryCatch(p->isolate);
        v8::Local<v8::Value> result;
        if (!callee.As<v8::Function>()
                 ->Call(scope.context(), receiver, static_cast<int>(args.size()), args.data())
                 .ToLocal(&result)) {
            return nullptr;
        }
        return wrap(p, result);
    }

private:
    // The own enumerable string-keyed names, as Object.keys lists them. The builtin reads a plain
    // object's names from its map's enum cache, while the API's GetOwnPropertyNames always runs
    // the general key collection (about a third of a small object's conversion, and most of its
    // instruction-cache misses); both give the same names in the same order, proxies and
    // interceptors included.
    static v8::MaybeLocal<v8::Array> ownEnumerableNames(PageState* p,
                                                        v8::Local<v8::Context> context,
                                                        v8::Local<v8::Object> object) {
        if (p->objectKeys.IsEmpty()) {
            return object->GetOwnPropertyNames(
                context, static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS),
                v8::KeyConversionMode::kConvertToString);
        }
        v8::Local<v8::Value> argument = object;
        v8::Local<v8::Value> names;
        if (!p->objectKeys.Get(p->isolate)
                 ->Call(context, v8::Undefined(p->isolate), 1, &argument)
                 .ToLocal(&names) ||
            !names->IsArray()) {
            return {};
        }
        return names.As<v8::Array>();
    }

    double number() {
        if (!page()) return 0;
        v8::Local<v8::Value> v = inPlace();
        return v->IsNumber() ? v.As<v8::Number>()->Value() : 0;
    }
    // The strong handle's own slot as a local handle, valid while m_value holds the value: for
    // reads that make no new handles.
    v8::Local<v8::Value> inPlace() const {
        // Both handle types are one pointer to a slot holding the object.
        static_assert(sizeof(v8::Local<v8::Value>) == sizeof(m_value), "one slot pointer");
        v8::Local<v8::Value> local;
        std::memcpy(static_cast<void*>(&local), static_cast<const void*>(&m_value), sizeof local);
        return local;
    }
    PageState* m_page;
    v8::Global<v8::Value> m_value;
};

CefRefPtr<CefV8Value> wrap(PageState* page, v8::Local<v8::Value> value) {
    if (value.IsEmpty() || !page || page->closing) return nullptr;
    return new ValueImpl(page, value);
}

v8::Local<v8::Value> handleOf(PageState* page, CefV8Value* value) {
    // ValueImpl is final, so comparing the dynamic type is enough, and cheaper than dynamic_cast's
    // walk through the virtual base (a page call hands the layer four or five values).
    if (!value || typeid(*value) != typeid(ValueImpl)) return {};
    return static_cast<ValueImpl*>(value)->handle(page);
}

void detachValues(PageState* page) {
    for (ValueImpl* value = page->firstValue; value;) value = value->detach();
}

v8::MaybeLocal<v8::String> toV8(v8::Isolate* isolate, const CefString& text) {
    if (text.length() > static_cast<size_t>(v8::String::kMaxLength)) return {};
    if (text.empty()) return v8::String::Empty(isolate);  // c_str() is null then
    return v8::String::NewFromTwoByte(isolate, reinterpret_cast<const uint16_t*>(text.c_str()),
                                      v8::NewStringType::kNormal, static_cast<int>(text.length()));
}

CefString fromV8(v8::Isolate* isolate, v8::Local<v8::String> text) {
    decltype(CefString().ToString16()) units(static_cast<size_t>(text->Length()), 0);
    if (!units.empty()) {
        text->Write(isolate, reinterpret_cast<uint16_t*>(&units[0]), 0, text->Length(),
                    v8::String::NO_NULL_TERMINATION);
    }
    return CefString(std::move(units));
}

std::string describe(v8::Isolate* isolate, v8::Local<v8::Context> context,
                     v8::Local<v8::Value> value) {
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::String> text;
    if (!value->ToString(context).ToLocal(&text) &&
        !value->ToDetailString(context).ToLocal(&text)) {
        return {};
    }
    return fromV8(isolate, text).ToString();
}

void throwError(v8::Isolate* isolate, const CefString& message) {
    v8::Local<v8::String> text;
    if (!toV8(isolate, message).ToLocal(&text)) text = v8::String::Empty(isolate);
    isolate->ThrowException(v8::Exception::Error(text));
}

namespace {

void callHandler(const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* holder = static_cast<FunctionHolder*>(info.Data().As<v8::External>()->Value());
    PageState* page = holder->page;
    // Held for the call: the handler may drop the last other reference to itself.
    CefRefPtr<CefV8Handler> handler = holder->handler;
    if (!handler || page->closing) return;
    CefRefPtr<CefV8Value> receiver = wrap(page, info.This());
    CefV8ValueList arguments;
    arguments.reserve(static_cast<size_t>(info.Length()));
    for (int i = 0; i < info.Length(); ++i) arguments.push_back(wrap(page, info[i]));
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    {
        LibraryRuns library;
        handler->Execute(holder->name, receiver, arguments, retval, exception);
    }
    if (!exception.empty()) {
        throwError(info.GetIsolate(), exception);
        return;
    }
    if (retval) {
        v8::Local<v8::Value> result = handleOf(page, retval.get());
        if (!result.IsEmpty()) info.GetReturnValue().Set(result);
    }
}

// First pass of the collector: only the handle may be touched here, so the handler is released
// later.
void functionCollected(const v8::WeakCallbackInfo<FunctionHolder>& info) {
    FunctionHolder* holder = info.GetParameter();
    holder->function.Reset();
    PageState* page = holder->page;
    const auto it = page->functions.find(holder);
    page->collected.push_back(std::move(it->second));
    page->functions.erase(it);
}

}  // namespace

}  // namespace orriscef

using orriscef::creatingPage;
using orriscef::PageScope;
using orriscef::PageState;

namespace {

// A value made by make(isolate) on the calling thread's page; null when the thread has no page.
template <typename Make>
CefRefPtr<CefV8Value> createOnPage(Make make) {
    PageState* p = creatingPage();
    if (!p) return nullptr;
    PageScope scope(p);
    return orriscef::wrap(p, make(p->isolate));
}

}  // namespace

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
    return createOnPage([](v8::Isolate* isolate) { return v8::Undefined(isolate); });
}

CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
    return createOnPage([](v8::Isolate* isolate) { return v8::Null(isolate); });
}

CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
    return createOnPage([=](v8::Isolate* isolate) { return v8::Boolean::New(isolate, value); });
}

CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) {
    return createOnPage([=](v8::Isolate* isolate) { return v8::Integer::New(isolate, value); });
}

CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value) {
    return createOnPage(
        [=](v8::Isolate* isolate) { return v8::Integer::NewFromUnsigned(isolate, value); });
}

CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
    return createOnPage([=](v8::Isolate* isolate) { return v8::Number::New(isolate, value); });
}

CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
    PageState* p = creatingPage();
    if (!p) return nullptr;
    PageScope scope(p);
    v8::Local<v8::String> text;
    if (!orriscef::toV8(p->isolate, value).ToLocal(&text)) return nullptr;
    return orriscef::wrap(p, text);
}

CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                               CefRefPtr<CefV8Interceptor> interceptor) {
    // This layer makes plain objects only: asked for one with an accessor or interceptor it answers
    // null, so the caller sees the refusal at once and never gets an object that ignores them.
    if (accessor || interceptor) return nullptr;
    PageState* p = creatingPage();
    if (!p) return nullptr;
    PageScope scope(p);
    return orriscef::wrap(p, v8::Object::New(p->isolate));
}

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name,
                                                 CefRefPtr<CefV8Handler> handler) {
    PageState* p = creatingPage();
    if (!p || !handler) return nullptr;
    const orriscef::LayerRuns layer;
    p->releaseCollected();
    PageScope scope(p);
    auto holder = std::make_unique<orriscef::FunctionHolder>();
    holder->page = p;
    holder->name = name;
    holder->handler = handler;
    v8::Local<v8::Function> function;
    if (!v8::Function::New(scope.context(), orriscef::callHandler,
                           v8::External::New(p->isolate, holder.get()))
             .ToLocal(&function)) {
        return nullptr;
    }
    v8::Local<v8::String> text;
    if (orriscef::toV8(p->isolate, name).ToLocal(&text)) function->SetName(text);
    holder->function.Reset(p->isolate, function);
    holder->function.SetWeak(holder.get(), orriscef::functionCollected,
                             v8::WeakCallbackType::kParameter);
    orriscef::FunctionHolder* key = holder.get();
    p->functions.emplace(key, std::move(holder));
    return orriscef::wrap(p, function);
}
