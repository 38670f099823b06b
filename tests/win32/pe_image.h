// A reader for 32-bit Windows DLL files: the headers, the export and import
// directories, and the image laid out as the loader would map it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace grove::test {

struct PeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PeSection {
    std::string name;
    std::uint32_t rva = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t characteristics = 0;
    bool executable() const { return (characteristics & 0x20000000U) != 0; }
};

struct PeExport {
    std::string name;
    std::uint32_t ordinal = 0;
    std::uint32_t rva = 0;
    bool forwarded = false;  // the RVA points into the export directory
};

struct PeImport {
    std::string library;
    std::string function;   // empty when imported by ordinal
    std::uint32_t iatRva = 0;  // the slot the loader fills with the address
};

struct PeImage {
    std::uint16_t machine = 0;
    std::uint16_t characteristics = 0;
    std::uint16_t optionalMagic = 0;
    std::uint32_t imageBase = 0;
    std::uint32_t entryRva = 0;
    std::vector<PeSection> sections;
    std::uint32_t exportBase = 0;
    std::uint32_t exportFunctionCount = 0;  // address table size, named or not
    std::vector<PeExport> exports;          // in the order of the name table
    std::vector<PeImport> imports;
    std::vector<std::string> importLibraries;
    bool hasTls = false;
    bool hasDelayImports = false;
    std::vector<std::uint8_t> mapped;  // the image at its RVAs, SizeOfImage bytes

    bool isDll() const { return (characteristics & 0x2000U) != 0; }
    const PeSection* SectionAt(std::uint32_t rva) const;
};

// Throws PeError when the file is missing, truncated or not a PE32 image.
PeImage ReadPeImage(const std::string& path);

}  // namespace grove::test
