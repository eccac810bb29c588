#pragma once

#include "bridge/hostinterceptor.h"

#if defined(_WIN32)
#define ORRISAUTH_EXPORT __declspec(dllexport)
#else
#define ORRISAUTH_EXPORT __attribute__((visibility("default")))
#endif

// The library's only export: a new account object with reference count zero while the secure-login
// switch is on (the caller takes the first reference), null otherwise.
extern "C" ORRISAUTH_EXPORT CefV8InterceptorEx* CreateJsAccountObject();
