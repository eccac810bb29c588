#if defined(_WIN32)

#include "entry/entrypoint_win.h"

#include <windows.h>

#include <cstdint>

#if defined(__MINGW32__) && defined(ORRIS_CEF_DELAY_DESCRIPTOR)
// MinGW's linker writes no delay-import directory; its delay-import library's descriptor is found
// by name (cmake/Win32Dll.cmake). Weak: programs that link libcef.dll directly have none.
extern "C" const IMAGE_DELAYLOAD_DESCRIPTOR orrisCefDelayDescriptor __asm__(
    ORRIS_CEF_DELAY_DESCRIPTOR) __attribute__((weak));
#endif

namespace orriscore {
namespace {

// The image this code is linked into: orrisauth.dll, or a test program.
const char* imageBase() {
    static const char* const base = [] {
        HMODULE module = nullptr;
        GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&imageBase), &module);
        return reinterpret_cast<const char*>(module);
    }();
    return base;
}

// A descriptor's addresses: image-relative in the current form, absolute (and relocated) in the
// old one.
const char* addressOf(const IMAGE_DELAYLOAD_DESCRIPTOR& d, DWORD value) {
    return d.Attributes.RvaBased ? imageBase() + value
                                 : reinterpret_cast<const char*>(static_cast<uintptr_t>(value));
}

// Loads the descriptor's DLL and looks up every name its import name table holds, as the
// delay-load helper would at each first call; a miss there raises an exception out of that call.
bool resolves(const IMAGE_DELAYLOAD_DESCRIPTOR& d) {
    HMODULE dll = LoadLibraryA(addressOf(d, d.DllNameRVA));
    if (!dll) {
        return false;
    }
    for (auto entry = reinterpret_cast<const IMAGE_THUNK_DATA*>(addressOf(d, d.ImportNameTableRVA));
         entry->u1.AddressOfData != 0; ++entry) {
        const LPCSTR name = IMAGE_SNAP_BY_ORDINAL(entry->u1.Ordinal)
                                ? MAKEINTRESOURCEA(IMAGE_ORDINAL(entry->u1.Ordinal))
                                : reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(
                                      addressOf(d, static_cast<DWORD>(entry->u1.AddressOfData)))
                                      ->Name;
        if (!GetProcAddress(dll, name)) {
            FreeLibrary(dll);
            return false;
        }
    }
    return true;
}

bool checkDelayImports() {
    if (!imageBase()) {
        return false;
    }
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(imageBase());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(imageBase() + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    if (directory.VirtualAddress != 0) {
        for (auto d = reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR*>(imageBase() +
                                                                          directory.VirtualAddress);
             d->DllNameRVA != 0; ++d) {
            if (!resolves(*d)) {
                return false;
            }
        }
        return true;
    }
#if defined(__MINGW32__) && defined(ORRIS_CEF_DELAY_DESCRIPTOR)
    if (&orrisCefDelayDescriptor != nullptr) {
        return resolves(orrisCefDelayDescriptor);
    }
#endif
    return true;
}

}  // namespace

bool delayImportsResolve() {
    static const bool resolved = checkDelayImports();
    return resolved;
}

}  // namespace orriscore

#endif
