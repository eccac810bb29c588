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

#if defined(ORRIS_STATIC_MINGW_RUNTIME)
#include <unwind.h>

// libgcc's own registry, linked in.
extern "C" void __register_frame(void* begin);
extern "C" void __deregister_frame(void* begin);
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

#if defined(ORRIS_STATIC_MINGW_RUNTIME)

namespace {

void* registeredTables = nullptr;

// What libgcc's _Unwind_Find_FDE fills in besides the entry it finds.
struct UnwindBases {
    void* text;
    void* data;
    void* function;
};

}  // namespace

void registerOwnUnwindTables(void* module) {
    HMODULE shared = GetModuleHandleA("libgcc_s_dw2-1.dll");
    if (!shared || registeredTables) {
        return;  // without libgcc_s_dw2-1.dll start-up gave them to the DLL's own unwinder
    }
    using FindFde = const void* (*)(void*, UnwindBases*);
    const auto findFde = reinterpret_cast<FindFde>(
        reinterpret_cast<void*>(GetProcAddress(shared, "_Unwind_Find_FDE")));
    UnwindBases bases{};
    // The entry of this very function, in the tables start-up gave the shared unwinder: the
    // section that holds it is the DLL's .eh_frame, and its start the start of the tables.
    const char* entry = findFde ? static_cast<const char*>(findFde(
                                      reinterpret_cast<void*>(&registerOwnUnwindTables), &bases))
                                : nullptr;
    if (!entry) {
        return;
    }
    const char* base = static_cast<const char*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const char* start = base + section->VirtualAddress;
        if (entry >= start && entry < start + section->Misc.VirtualSize) {
            registeredTables = const_cast<char*>(start);
            __register_frame(registeredTables);
            // The unwinder sets up its table of register sizes on its first walk. An exception
            // thrown in Qt or libcef.dll is walked by the shared one, but the frames here are
            // handled by this DLL's own (through its personality routine), which would find the
            // table empty and abort: one walk of no frame sets it up.
            _Unwind_Backtrace([](_Unwind_Context*, void*) { return _URC_END_OF_STACK; }, nullptr);
            return;
        }
    }
}

void deregisterOwnUnwindTables() {
    if (registeredTables) {
        __deregister_frame(registeredTables);
        registeredTables = nullptr;
    }
}

#else

void registerOwnUnwindTables(void* /*module*/) {}
void deregisterOwnUnwindTables() {}

#endif

}  // namespace orriscore

#endif
