#include "entry/entrypoint.h"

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
    if (!orriscore::secureLoginSwitch()) {
        return nullptr;
    }
#if defined(_WIN32)
    // libcef.dll loads at the first call into it: one that cannot load, or lacks a function the
    // library calls, would raise the loader's exception out of that call and end the renderer.
    if (!orriscore::delayImportsResolve()) {
        return nullptr;
    }
#endif
    return new KJSAccountObject();
}
