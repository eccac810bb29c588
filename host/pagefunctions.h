#pragma once

#include <string>

#include <QString>

#include "include/cef_v8_interceptor_ex.h"
#include "orriscef/page.h"

namespace orrishost {

class RegionToolChannel;

// The library's exported entry point, as dlsym hands it out.
using CreateAccountObjectFn = CefV8InterceptorEx* (*)();

// What orris-host gives a page besides console.log. Each installer answers false with a reason in
// error when the page refused a binding.

// Asks the entry point for an account object and binds it as the global `account`; when the entry
// point answers null there is no `account` at all. Then installs `newAccountObject()`, which asks
// the entry point again on every call and returns a new bound account object, or null.
bool installAccountObjects(orriscef::PageContext& page, CreateAccountObjectFn create,
                           QString* error);

// A string global NAME with the given value.
bool installDefine(orriscef::PageContext& page, const std::string& name, const std::string& value,
                   QString* error);

// `host.regionCommand(line)`: sends one command to the region tool and returns its reply "ok"; any
// other reply, or a tool that does not answer, throws an Error with the reason. The channel must
// outlive the page.
bool installRegionCommand(orriscef::PageContext& page, RegionToolChannel* channel, QString* error);

}  // namespace orrishost
