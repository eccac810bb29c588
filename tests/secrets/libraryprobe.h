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

// What a probe starts from: its page script, and the build tree's library with its entry point.
// The library is unloaded with this, which must outlive the page and every object it made.
struct LibraryProbe {
    std::string script;
    std::unique_ptr<orrishost::LoadedLibrary> library;
    orrishost::CreateAccountObjectFn create = nullptr;
};

// Reads the script at scriptPath and loads the library: kProbeDone, or the exit code of what
// failed (a script that cannot be read, or is empty, is kProbeUsage).
inline int startLibraryProbe(const char* scriptPath, LibraryProbe& probe) {
    std::ifstream file(scriptPath);
    probe.script.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (probe.script.empty()) {
        return kProbeUsage;
    }
    probe.library =
        orrishost::LoadedLibrary::open(ORRIS_BINARY_DIR "/lib/liborrisauth.so", nullptr);
    if (!probe.library) {
        return kProbeNoLibrary;
    }
    probe.create = probe.library->entryPoint();
    return probe.create ? kProbeDone : kProbeNoEntryPoint;
}

}  // namespace orristest
