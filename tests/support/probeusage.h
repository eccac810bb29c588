#pragma once

// The command line of the suite's helper programs (the probes tests start, orris-test-ipckeys), as
// every program of the project reads it: --help prints the usage to stdout and exits 0, and a
// command line the program does not take prints the usage to stderr and exits 2, both before the
// program does any work.
#include <cstdio>
#include <cstring>

namespace orristest {

// True when main goes on; false with exitCode set when it must return at once. A program with
// arguments checks their values itself.
inline bool probeCommandLine(int argc, char** argv, int minArgs, int maxArgs, const char* usage,
                             int& exitCode) {
    const bool help =
        argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (!help && argc - 1 >= minArgs && argc - 1 <= maxArgs) return true;
    std::fprintf(help ? stdout : stderr, "Usage: %s\n", usage);
    exitCode = help ? 0 : 2;
    return false;
}

}  // namespace orristest
