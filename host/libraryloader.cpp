#include "host/libraryloader.h"

#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace orrishost {

#if defined(_WIN32)

std::unique_ptr<LoadedLibrary> LoadedLibrary::open(const std::string& path, QString* error) {
    HMODULE handle = LoadLibraryA(path.c_str());
    if (!handle) {
        if (error) *error = QStringLiteral("Windows error ") + QString::number(GetLastError());
        return nullptr;
    }
    return std::unique_ptr<LoadedLibrary>(new LoadedLibrary(handle));
}

LoadedLibrary::~LoadedLibrary() { FreeLibrary(static_cast<HMODULE>(m_handle)); }

CreateAccountObjectFn LoadedLibrary::entryPoint() const {
    // GetProcAddress hands out every export as the same function pointer type.
    return reinterpret_cast<CreateAccountObjectFn>(reinterpret_cast<void*>(
        GetProcAddress(static_cast<HMODULE>(m_handle), "CreateJsAccountObject")));
}

std::string defaultLibraryPath() {
    std::vector<char> buffer(MAX_PATH * 4);
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return "orrisauth.dll";
    const std::string self(buffer.data(), n);
    const size_t slash = self.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) +
           "orrisauth.dll";
}

#else

std::unique_ptr<LoadedLibrary> LoadedLibrary::open(const std::string& path, QString* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror's text is the C locale's (the host programs set none).
        if (error) *error = QString::fromUtf8(dlerror());
        return nullptr;
    }
    return std::unique_ptr<LoadedLibrary>(new LoadedLibrary(handle));
}

LoadedLibrary::~LoadedLibrary() { dlclose(m_handle); }

CreateAccountObjectFn LoadedLibrary::entryPoint() const {
    return reinterpret_cast<CreateAccountObjectFn>(dlsym(m_handle, "CreateJsAccountObject"));
}

std::string defaultLibraryPath() {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return "liborrisauth.so";
    const std::string self(buffer.data(), static_cast<size_t>(n));
    const size_t slash = self.find_last_of('/');
    return self.substr(0, slash == std::string::npos ? 0 : slash) + "/../lib/liborrisauth.so";
}

#endif

}  // namespace orrishost
