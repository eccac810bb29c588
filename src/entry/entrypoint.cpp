#include "entry/entrypoint.h"

#include <new>

#include "bridge/accountobject.h"
#include "entry/activationgate.h"
#include "entry/entrypoint_win.h"

#if defined(_WIN32)
#include <windows.h>

// Loading runs nothing of the library's own; per-thread notifications are of no use to it.
BOOL APIENTRY DllMain(HMODULE module, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
        orriscore::registerOwnUnwindTables(module);
    } else if (reason == DLL_PROCESS_DETACH) {
        orriscore::deregisterOwnUnwindTables();
    }
    return TRUE;
}
#endif

extern "C" ORRISAUTH_EXPORT CefV8InterceptorEx* CreateJsAccountObject() {
    // What Qt and the standard library throw here is an allocation that failed (std::bad_alloc),
    // while the switch is first decided or the object is built. Null is the host's one failure
    // report and no exception may leave the library; a switch whose decision threw is decided
    // again on the next call.
    try {
        if (!orriscore::secureLoginSwitch()) {
            return nullptr;
        }
#if defined(_WIN32)
        // libcef.dll loads at the first call into it: one that cannot load, or lacks a function
        // the library calls, would raise the loader's exception out of that call and end the
        // renderer.
        if (!orriscore::delayImportsResolve()) {
            return nullptr;
        }
#endif
        return new (std::nothrow) KJSAccountObject();
    } catch (...) {
        return nullptr;
    }
}
