#pragma once

#include <memory>
#include <string>

#include <QString>

#include "host/pagefunctions.h"

namespace orrishost {

// The library the renderer loads at run time, as the suite loads it: dlopen and dlsym on Linux,
// LoadLibrary and GetProcAddress on Windows; never linked. Unloaded when this goes, so it must
// outlive every object the library made.
class LoadedLibrary {
public:
    // Null with the system's reason when the library cannot be loaded.
    static std::unique_ptr<LoadedLibrary> open(const std::string& path, QString* error);
    ~LoadedLibrary();

    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // The exported CreateJsAccountObject; null when the library has none.
    CreateAccountObjectFn entryPoint() const;

private:
    explicit LoadedLibrary(void* handle) : m_handle(handle) {}
    void* m_handle;
};

// The library of the build tree beside this program: ../lib/liborrisauth.so on Linux,
// orrisauth.dll in the program's own folder on Windows.
std::string defaultLibraryPath();

}  // namespace orrishost
