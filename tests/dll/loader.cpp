// Loads orrisauth.dll the way the suite's renderer does (LoadLibrary, GetProcAddress) and prints on
// one line whether libcef.dll is on the search path, and whether it is among this process's
// modules after loading the DLL and after calling its entry point:
//   cef-on-path=yes|no load=... entry=null|object after-entry=...
// With "--page" it then makes a page (the layer's, delay-loaded by this program too), asks the
// entry point for an object there and calls its syncData: " call=<result>". With "--page PREPARE
// CALL FREE_MB" it runs the script PREPARE there, leaves about FREE_MB megabytes of the address
// space unreserved, runs CALL (which logs its answer) and prints " call=<what CALL logged>".
//   loader_probe DLL [--page [PREPARE CALL FREE_MB]]
// It links nothing of the tree but the layer's headers and delay-import library.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Reserves the address space (reserved, never committed: it costs no memory) until about freeMb
// megabytes are left, as a 32-bit renderer that has used up its address space; the reservations
// are kept to the end of the process.
void squeezeAddressSpace(size_t freeMb) {
    struct Reservation {
        void* base;
        size_t megabytes;
    };
    static std::vector<Reservation> reserved;
    reserved.reserve(8192);
    for (size_t mb = 256; mb >= 1; mb /= 2) {
        while (void* p = VirtualAlloc(nullptr, mb << 20, MEM_RESERVE, PAGE_NOACCESS)) {
            reserved.push_back({p, mb});
        }
    }
    // The smallest last: give them back until about freeMb megabytes are free again.
    for (size_t released = 0; released < freeMb && !reserved.empty(); reserved.pop_back()) {
        VirtualFree(reserved.back().base, 0, MEM_RELEASE);
        released += reserved.back().megabytes;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: loader_probe DLL [--page]\n");
        return 2;
    }
    const bool withPage = argc > 2 && std::strcmp(argv[2], "--page") == 0;
    const bool withScripts = withPage && argc > 5;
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
                if (withScripts) {
                    page.run(argv[3]);
                    squeezeAddressSpace(std::strtoul(argv[5], nullptr, 10));
                    page.run(argv[4]);
                } else {
                    page.run("account.syncData({kwtid: 'probe'}, (r) => console.log(r.result));");
                }
            }
        }
        std::printf(" call=%s", answer.c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}
