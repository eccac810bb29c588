#pragma once

// A reader of the tables a 32-bit PE image (a DLL as the linker wrote it) carries: its exported
// names, the DLLs it imports, and the DLLs it delay-loads with the names it takes from each.

#include <cstdint>
#include <string>
#include <vector>

namespace orristest {

struct PeDelayImport {
    std::string dll;
    std::vector<std::string> names;
    // Where the descriptor was found: "directory" (the optional header's delay-import entry, as
    // MSVC's /DELAYLOAD fills it) or "symbol" (MinGW's delay-import library leaves that entry
    // empty; its descriptor is then found by its __DELAY_IMPORT_DESCRIPTOR_ symbol).
    std::string foundBy;
};

struct PeImage {
    // Empty when the file could be read as a 32-bit PE image; the reason otherwise.
    std::string error;
    uint16_t machine = 0;
    uint32_t exportedFunctions = 0;  // entries of the export address table
    std::vector<std::string> exportedNames;
    std::vector<std::string> imports;  // DLL names of the import directory
    std::vector<PeDelayImport> delayImports;
};

PeImage readPeImage(const std::string& path);

}  // namespace orristest
