/*
 * Reads a whole PE32 file into memory and collects the export, import and delay-import names from
 * its raw bytes, without loading the image. The headers come first, because the section list and
 * image base taken from them are what turn the tables' addresses into file offsets. Each table is
 * then walked through one shared reader whose failure flag stays set, so loops stop by themselves
 * and a bad offset is reported once at the end. Delay imports come from the data directory, or
 * from the COFF symbols when that entry is empty.
 */
#include "tests/dll/peimage.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace orristest {
namespace {

// Offsets of the PE/COFF format (little-endian throughout).
constexpr uint32_t kDosNewHeaderOffset = 0x3C;
constexpr uint32_t kCoffHeaderSize = 20;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kSymbolSize = 18;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint32_t kExportDirectory = 0;
constexpr uint32_t kImportDirectory = 1;
constexpr uint32_t kDelayImportDirectory = 13;
constexpr uint32_t kImportDescriptorSize = 20;
constexpr uint32_t kDelayDescriptorSize = 32;
constexpr char kDelayDescriptorSymbol[] = "__DELAY_IMPORT_DESCRIPTOR_";

// A section's place in the loaded image and in the file; the two sizes can differ.
struct Section {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawSize;
    uint32_t rawOffset;
};

// Bounds-checked access to the file's bytes. After the first failed read every number reads as 0
// and text comes back empty, so callers may chain reads and test ok() later.
class Reader {
public:
    explicit Reader(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}

    bool ok() const { return m_ok; }
    uint32_t u32(uint64_t at) { return static_cast<uint32_t>(read(at, 4)); }
    uint16_t u16(uint64_t at) { return static_cast<uint16_t>(read(at, 2)); }
    uint8_t u8(uint64_t at) { return static_cast<uint8_t>(read(at, 1)); }
    // Stops at a NUL or after max characters; running off the end of the file before either is a
    // failure.
    std::string text(uint64_t at, size_t max = 4096) {
        std::string s;
        while (m_ok && s.size() < max) {
            if (at >= m_bytes.size()) {
                m_ok = false;
                break;
            }
            const char c = static_cast<char>(m_bytes[at++]);
            if (c == '\0') break;
            s.push_back(c);
        }
        return s;
    }

    std::vector<Section> sections;
    uint32_t imageBase = 0;

    // The file offset of an address of the loaded image; marks the read as failed when no section
    // holds it.
    uint64_t offsetOf(uint32_t rva) {
        for (const Section& s : sections) {
            // A virtual size of 0 falls back to the raw size.
            const uint32_t size = s.virtualSize ? s.virtualSize : s.rawSize;
            // The address must also have bytes in the file. With virtualAddress 0x1000,
            // virtualSize 0x3000, rawSize 0x200 and rawOffset 0x400, 0x1010 maps to 0x410, while
            // 0x1300 exists only in memory and fails.
            if (rva >= s.virtualAddress && rva - s.virtualAddress < size &&
                rva - s.virtualAddress < s.rawSize) {
                return uint64_t(s.rawOffset) + (rva - s.virtualAddress);
            }
        }
        m_ok = false;
        return 0;
    }
    std::string textAt(uint32_t rva) { return text(offsetOf(rva)); }

private:
    uint64_t read(uint64_t at, int size) {
        if (!m_ok || at + size > m_bytes.size()) {
            m_ok = false;
            return 0;
        }
        uint64_t v = 0;
        // Goes from the highest byte down: 4C 01 gives 0x14C.
        for (int i = size - 1; i >= 0; --i) v = (v << 8) | m_bytes[at + i];
        return v;
    }

    std::vector<unsigned char> m_bytes;
    bool m_ok = true;
};

// The names a delay descriptor imports: its import name table, hint/name entries by address.
PeDelayImport readDelayDescriptor(Reader& r, uint64_t at, const char* foundBy) {
    PeDelayImport d;
    d.foundBy = foundBy;
    const uint32_t attributes = r.u32(at);
    // Version 1 descriptors hold image-relative addresses; version 0 ones absolute addresses.
    const uint32_t base = (attributes & 1) ? 0 : r.imageBase;
    d.dll = r.textAt(r.u32(at + 4) - base);
    const uint32_t nameTable = r.u32(at + 16) - base;
    // A zero entry ends the table; a failed read gives 0 too.
    for (uint32_t i = 0; r.ok(); ++i) {
        const uint32_t thunk = r.u32(r.offsetOf(nameTable + 4 * i));
        if (thunk == 0) break;
        // The top bit marks an import by ordinal: 0x80000005 is listed as "#5".
        if (thunk & 0x80000000u) {
            d.names.push_back("#" + std::to_string(thunk & 0xFFFF));
        } else {
            d.names.push_back(r.textAt(thunk - base + 2));  // after the two-byte hint
        }
    }
    return d;
}

}  // namespace

PeImage readPeImage(const std::string& path) {
    PeImage image;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        image.error = "cannot open " + path;
        return image;
    }
    Reader r(std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {}));
    const uint32_t pe = r.u32(kDosNewHeaderOffset);
    if (!r.ok() || r.u32(pe) != 0x00004550u) {
        image.error = "no PE signature";
        return image;
    }
    const uint64_t coff = pe + 4;
    image.machine = r.u16(coff);
    const uint16_t sectionCount = r.u16(coff + 2);
    const uint32_t symbolTable = r.u32(coff + 8);
    const uint32_t symbolCount = r.u32(coff + 12);
    const uint16_t optionalSize = r.u16(coff + 16);
    const uint64_t optional = coff + kCoffHeaderSize;
    // Checked before the fixed offsets below are used, since they hold for the 32-bit optional
    // header only.
    if (r.u16(optional) != kPe32Magic) {
        image.error = "not a PE32 (32-bit) image";
        return image;
    }
    r.imageBase = r.u32(optional + 28);
    const uint32_t directoryCount = r.u32(optional + 92);
    auto directory = [&](uint32_t index, uint32_t& rva, uint32_t& size) {
        // An address of 0 tells the callers that the table is absent.
        rva = size = 0;
        if (index >= directoryCount) return;
        rva = r.u32(optional + 96 + 8 * index);
        size = r.u32(optional + 96 + 8 * index + 4);
    };
    const uint64_t sectionTable = optional + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint64_t s = sectionTable + uint64_t(i) * kSectionHeaderSize;
        // Must be filled before the first offsetOf call. The file keeps the virtual size (8) ahead
        // of the address (12), the reverse of Section.
        r.sections.push_back({r.u32(s + 12), r.u32(s + 8), r.u32(s + 16), r.u32(s + 20)});
    }

    uint32_t rva = 0;
    uint32_t size = 0;
    directory(kExportDirectory, rva, size);
    if (rva) {
        const uint64_t e = r.offsetOf(rva);
        image.exportedFunctions = r.u32(e + 20);
        const uint32_t nameCount = r.u32(e + 24);
        const uint32_t names = r.u32(e + 32);
        // The count comes from the file, so ok() also bounds the loop.
        for (uint32_t i = 0; i < nameCount && r.ok(); ++i) {
            image.exportedNames.push_back(r.textAt(r.u32(r.offsetOf(names + 4 * i))));
        }
    }

    directory(kImportDirectory, rva, size);
    for (uint32_t i = 0; rva && r.ok(); ++i) {
        const uint64_t d = r.offsetOf(rva + i * kImportDescriptorSize);
        const uint32_t name = r.u32(d + 12);
        // The list has no count; an empty descriptor closes it.
        if (name == 0 && r.u32(d + 16) == 0) break;
        image.imports.push_back(r.textAt(name));
    }

    directory(kDelayImportDirectory, rva, size);
    if (rva) {
        for (uint32_t i = 0; r.ok(); ++i) {
            const uint64_t d = r.offsetOf(rva + i * kDelayDescriptorSize);
            if (r.u32(d + 4) == 0) break;
            image.delayImports.push_back(readDelayDescriptor(r, d, "directory"));
        }
    } else if (symbolTable && symbolCount) {
        // The COFF symbol table of the unstripped image; the string table follows it.
        const uint64_t strings = symbolTable + uint64_t(symbolCount) * kSymbolSize;
        for (uint32_t i = 0; i < symbolCount && r.ok(); ++i) {
            const uint64_t s = symbolTable + uint64_t(i) * kSymbolSize;
            // Names of up to 8 bytes sit in the record, without a NUL at full length. Longer ones
            // have four zero bytes, then an offset into the string table.
            const std::string name = r.u32(s) == 0 ? r.text(strings + r.u32(s + 4)) : r.text(s, 8);
            const int16_t section = static_cast<int16_t>(r.u16(s + 12));
            // Section numbers start at 1; zero and negative ones mark symbols that lie in no
            // section.
            if (name.rfind(kDelayDescriptorSymbol, 0) == 0 && section > 0 &&
                size_t(section) <= r.sections.size()) {
                // The symbol's value is relative to its section: 0x20 in a section at 0x5000 gives
                // 0x5020.
                const uint32_t at = r.sections[section - 1].virtualAddress + r.u32(s + 8);
                image.delayImports.push_back(readDelayDescriptor(r, r.offsetOf(at), "symbol"));
            }
            // Added to the loop's own step: a symbol at 10 with 2 auxiliary records is followed by
            // the one at 13.
            i += r.u8(s + 17);  // auxiliary records
        }
    }
    if (!r.ok()) image.error = "a table points outside the file";
    return image;
}

}  // namespace orristest
