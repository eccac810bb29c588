// Calls the exported entry point twice in a fresh process (the switch is decided once per process)
// and prints what it got: "null null" while the switch is off; otherwise facts about the two
// objects.
#include <cstdio>
#include <string>

#include "entry/entrypoint.h"
#include "include/cef_v8.h"
#include "orriscef/page.h"
#include "support/probeusage.h"

namespace {

CefRefPtr<CefV8Value> functionOf(CefV8InterceptorEx* object, const char* name) {
    CefRefPtr<CefV8Value> function;
    CefString exception;
    object->Get(CefString(name), nullptr, function, exception);
    return function;
}

CefV8Handler* handlerOf(CefV8InterceptorEx* object, const char* name) {
    const CefRefPtr<CefV8Value> function = functionOf(object, name);
    return function ? function->GetFunctionHandler().get() : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    if (!orristest::probeCommandLine(argc, argv, 0, 0, "entrypoint_probe (no arguments)",
                                     exitCode)) {
        return exitCode;
    }
    orriscef::PageContext page;
    CefV8InterceptorEx* first = CreateJsAccountObject();
    CefV8InterceptorEx* second = CreateJsAccountObject();
    if (!first || !second) {
        std::printf("%s %s\n", first ? "object" : "null", second ? "object" : "null");
        return 0;
    }
    std::string facts;
    facts += first != second ? "distinct" : "same";
    facts +=
        !first->HasAtLeastOneRef() && !second->HasAtLeastOneRef() ? " unreferenced" : " referenced";
    const CefRefPtr<CefV8InterceptorEx> firstRef(first);
    const CefRefPtr<CefV8InterceptorEx> secondRef(second);

    CefV8Handler* handler = handlerOf(first, "syncData");
    facts += handler && handler != handlerOf(second, "syncData") ? " own-handlers" : " one-handler";
    // Every function the object lists.
    CefRefPtr<CefListValue> names;
    CefString exception;
    bool shared = handler != nullptr && first->Enumerate(nullptr, names, exception) && names &&
                  names->GetSize() > 1;
    for (size_t i = 0; shared && i < names->GetSize(); ++i) {
        shared = handlerOf(first, names->GetString(i).ToString().c_str()) == handler;
    }
    facts += shared ? " shared-handler" : " separate-handlers";

    std::string answer = "none";
    page.setConsole([&answer](const std::string& line) { answer = line; });
    page.bindObject("account", firstRef);
    page.run("account.syncData({kwtid: 'probe'}, (r) => console.log(r.result));");
    facts += " call=" + answer;

    // The unbound object is held by this probe alone; its reference here deletes it at exit.
    facts += secondRef->HasOneRef() ? " sole-reference" : " other-references";
    std::printf("%s\n", facts.c_str());
    return 0;
}
