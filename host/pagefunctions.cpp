#include "host/pagefunctions.h"

#include "host/commandline.h"
#include "host/regiontoolchannel.h"
#include "orriscef/refcounted.h"

namespace orrishost {

namespace {

// The host's own handlers count their references like the layer's objects.
class HostHandler : public CefV8Handler, public orriscef::RefCounted {};

// Global under which the raw factory waits until the wrapper script below has taken it.
const char kFactoryName[] = "__orrisHostCreateAccount";
// Prefix of the transient globals through which new account objects reach the wrapper.
const char kTransientPrefix[] = "__orrisHostAccount";

// Behind the raw factory: binds each new account object under a fresh global name (the page API
// binds interceptors only as globals) and returns that name, or null when the entry point declines.
class AccountFactoryHandler : public HostHandler {
public:
    AccountFactoryHandler(orriscef::PageContext& page, CreateAccountObjectFn create)
        : m_page(page), m_create(create) {}

    bool Execute(const CefString& /*name*/, CefRefPtr<CefV8Value> /*object*/,
                 const CefV8ValueList& /*arguments*/, CefRefPtr<CefV8Value>& retval,
                 CefString& exception) override {
        CefRefPtr<CefV8InterceptorEx> account = m_create();
        if (!account) {
            retval = CefV8Value::CreateNull();
            return true;
        }
        const std::string global = kTransientPrefix + std::to_string(++m_made);
        if (!m_page.bindObject(global, account)) {
            exception = "newAccountObject: the page refused the new object";
            return true;
        }
        retval = CefV8Value::CreateString(global);
        return true;
    }

private:
    orriscef::PageContext& m_page;
    CreateAccountObjectFn m_create;
    unsigned m_made = 0;
};

// Takes the raw factory out of the global scope and wraps it: the transient global is read and
// deleted at once, so the page sees only newAccountObject() and the objects it returns.
const char kAccountWrapper[] = R"JS((function () {
  'use strict';
  const create = globalThis.__orrisHostCreateAccount;
  delete globalThis.__orrisHostCreateAccount;
  globalThis.newAccountObject = function newAccountObject() {
    const name = create();
    if (name === null) return null;
    const object = globalThis[name];
    delete globalThis[name];
    return object;
  };
})();)JS";

class RegionCommandHandler : public HostHandler {
public:
    explicit RegionCommandHandler(RegionToolChannel* channel) : m_channel(channel) {}

    bool Execute(const CefString& /*name*/, CefRefPtr<CefV8Value> /*object*/,
                 const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                 CefString& exception) override {
        if (arguments.size() != 1 || !arguments[0]->IsString()) {
            exception = "host.regionCommand takes one string: a command line for the region tool";
            return true;
        }
        std::string reply;
        QString error;
        if (!m_channel->command(arguments[0]->GetStringValue().ToString(), reply, &error)) {
            exception = "host.regionCommand: " + error.toStdString();
        } else if (reply != "ok") {
            exception = "host.regionCommand: the region tool answered \"" + reply + "\"";
        } else {
            retval = CefV8Value::CreateString(reply);
        }
        return true;
    }

private:
    RegionToolChannel* m_channel;
};

}  // namespace

bool installAccountObjects(orriscef::PageContext& page, CreateAccountObjectFn create,
                           QString* error) {
    // The host takes the first reference of what the entry point made.
    CefRefPtr<CefV8InterceptorEx> account = create();
    if (account && !page.bindObject("account", account)) {
        return refuse(error, "the page refused the account object");
    }
    CefRefPtr<CefV8Value> factory =
        CefV8Value::CreateFunction(kFactoryName, new AccountFactoryHandler(page, create));
    if (!factory || !page.bindValue(kFactoryName, factory)) {
        return refuse(error, "the page refused newAccountObject");
    }
    const orriscef::RunResult wrapped = page.run(kAccountWrapper, "orris-host");
    if (!wrapped.ok) {
        return refuse(error,
                      "cannot install newAccountObject: " + QString::fromStdString(wrapped.error));
    }
    return true;
}

bool installDefine(orriscef::PageContext& page, const std::string& name, const std::string& value,
                   QString* error) {
    CefRefPtr<CefV8Value> text = CefV8Value::CreateString(value);
    if (!text || !page.bindValue(name, text)) {
        return refuse(error, "the page refused the global " + QString::fromStdString(name));
    }
    return true;
}

bool installRegionCommand(orriscef::PageContext& page, RegionToolChannel* channel, QString* error) {
    CefRefPtr<CefV8Value> host = CefV8Value::CreateObject(nullptr, nullptr);
    CefRefPtr<CefV8Value> command =
        CefV8Value::CreateFunction("regionCommand", new RegionCommandHandler(channel));
    if (!host || !command ||
        !host->SetValue("regionCommand", command, V8_PROPERTY_ATTRIBUTE_READONLY) ||
        !page.bindValue("host", host)) {
        return refuse(error, "the page refused host.regionCommand");
    }
    return true;
}

}  // namespace orrishost
