#pragma once

// What the probes that load the library as the host does have in common: their exit codes up to
// the page script's, the script they are given, and the library loaded through orris-host's own
// loader. Header only.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "host/libraryloader.h"

namespace orristest {

enum LibraryProbeExit {
    kProbeDone = 0,
    kProbeUsage = 2,
    kProbeNoLibrary = 3,
    kProbeNoEntryPoint = 4,
    kProbeNoObject = 5,
    kProbeScriptFailed = 6,
    // The first code of a failure that is the probe's own.
    kProbeOwnFailure = 7,
};

// The page script's text; empty when it cannot be read (or is empty), which is kProbeUsage.
inline std::string probeScript(const char* path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The build tree's library and its entry point: kProbeDone, or the exit code of what failed. The
// library is unloaded with its holder, which must outlive the page and every object it made.
inline int loadLibrary(std::unique_ptr<orrishost::LoadedLibrary>& library,
                       orrishost::CreateAccountObjectFn& create) {
    std::string error;
    library = orrishost::LoadedLibrary::open(ORRIS_BINARY_DIR "/lib/liborrisauth.so", &error);
    if (!library) {
        return kProbeNoLibrary;
    }
    create = library->entryPoint();
    return create ? kProbeDone : kProbeNoEntryPoint;
}

}  // namespace orristest
