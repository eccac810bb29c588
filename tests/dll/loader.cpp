// Loads orrisauth.dll the way the suite's renderer does (LoadLibrary, GetProcAddress) and prints on
// one line whether libcef.dll is on the search path, and whether it is among this process's
// modules after loading the DLL and after calling its entry point:
//   cef-on-path=yes|no load=... entry=null|object after-entry=...
// With "--page" it then makes a page (the layer's, delay-loaded by this program too), asks the
// entry point for an object there and calls its syncData: " call=<result>".
//   loader_probe DLL [--page]
// It links nothing of the tree but the layer's headers and delay-import library.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "include/cef_v8_interceptor_ex.h"
#include "orriscef/page.h"

namespace {

using CreateFn = CefV8InterceptorEx* (*)();

// Whether a module of that name is loaded, by the process's module list.
const char* moduleLoaded(const wchar_t* name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
    if (snapshot == INVALID_HANDLE_VALUE) return "unknown";
    MODULEENTRY32W entry;
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Module32FirstW(snapshot, &entry); more && !found;
         more = Module32NextW(snapshot, &entry)) {
        found = _wcsicmp(entry.szModule, name) == 0;
    }
    CloseHandle(snapshot);
    return found ? "loaded" : "not-loaded";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: loader_probe DLL [--page]\n");
        return 2;
    }
    const bool withPage = argc > 2 && std::strcmp(argv[2], "--page") == 0;
    wchar_t found[MAX_PATH];
    std::printf(
        "cef-on-path=%s",
        SearchPathW(nullptr, L"libcef.dll", nullptr, MAX_PATH, found, nullptr) != 0 ? "yes" : "no");
    HMODULE library = LoadLibraryA(argv[1]);
    if (!library) {
        std::printf(" load=failed(%lu)\n", GetLastError());
        return 1;
    }
    std::printf(" load=%s", moduleLoaded(L"libcef.dll"));
    auto create = reinterpret_cast<CreateFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "CreateJsAccountObject")));
    if (!create) {
        std::printf(" entry=missing\n");
        return 1;
    }
    // The first object is made before any page exists, as the gate decides first.
    CefV8InterceptorEx* object = create();
    std::printf(" entry=%s after-entry=%s", object ? "object" : "null",
                moduleLoaded(L"libcef.dll"));
    if (object) {
        const CefRefPtr<CefV8InterceptorEx> release(object);
    }
    if (object && withPage) {
        std::string answer = "none";
        {
            orriscef::PageContext page;
            page.setConsole([&answer](const std::string& line) { answer = line; });
            const CefRefPtr<CefV8InterceptorEx> account(create());
            if (account && page.bindObject("account", account)) {
                page.run("account.syncData({kwtid: 'probe'}, (r) => console.log(r.result));");
            }
        }
        std::printf(" call=%s", answer.c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}
