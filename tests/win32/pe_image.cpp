// Reads a PE image: headers, sections, exports and imports.
#include "pe_image.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace grove::test {

namespace {

// Parses a PE32 file into a PeImage whose bytes lie at their RVAs, as a loader would place them.
// ReadPeImage checks the headers through a Bytes over the raw file, then copies headers and
// sections into a zero-filled buffer. ReadExports and ReadImports work on a second Bytes over that
// buffer, because the directories refer to RVAs and not to file offsets. Input that fails a check
// throws PeError, while an image that is not PE32 comes back early with just its first header
// fields read.
constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint32_t kMaxImageSize = 64U << 20;
constexpr std::uint32_t kExportDirectory = 0;
constexpr std::uint32_t kImportDirectory = 1;
constexpr std::uint32_t kTlsDirectory = 9;
constexpr std::uint32_t kDelayImportDirectory = 13;
// Far above any plug-in's (three exports, a few dozen imports), far below what
// a forged count could make us build.
constexpr std::uint32_t kMaxExportNames = 65536;  // as many as 16-bit ordinal indexes reach
constexpr std::size_t kMaxImports = 65536;

// Bounds-checked little-endian reads; a short file is an error, not a crash.
class Bytes {
public:
    // Keeps a reference and a bare pointer, so the vector and the name must outlive this reader.
    Bytes(const std::vector<std::uint8_t>& data, const char* what) : data_(data), what_(what) {}

    // Offsets are 64-bit, so adding to a 32-bit RVA near its limit does not wrap to a low address.
    std::uint32_t U32(std::uint64_t at) const { return U16(at) | (static_cast<std::uint32_t>(U16(at + 2)) << 16); }
    std::uint16_t U16(std::uint64_t at) const {
        Need(at, 2);
        return static_cast<std::uint16_t>(data_[at] | (data_[at + 1] << 8));
    }
    std::string CString(std::uint64_t at) const {
        std::string s;
        for (;; ++at) {
            Need(at, 1);
            if (data_[at] == 0) return s;
            s.push_back(static_cast<char>(data_[at]));
        }
    }
    void Need(std::uint64_t at, std::uint64_t size) const {
        if (at + size > data_.size()) throw PeError(std::string(what_) + ": read past the end at " + std::to_string(at));
    }

private:
    const std::vector<std::uint8_t>& data_;
    const char* what_;
};

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PeError("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Directory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

void ReadExports(const Bytes& image, Directory dir, PeImage& pe, const std::string& path) {
    if (dir.rva == 0) return;
    pe.exportBase = image.U32(dir.rva + 16);
    pe.exportFunctionCount = image.U32(dir.rva + 20);
    const std::uint32_t nameCount = image.U32(dir.rva + 24);
    const std::uint32_t functions = image.U32(dir.rva + 28);
    const std::uint32_t names = image.U32(dir.rva + 32);
    const std::uint32_t nameOrdinals = image.U32(dir.rva + 36);
    if (nameCount > kMaxExportNames) {
        throw PeError(path + ": the export directory claims " + std::to_string(nameCount) + " names, more than " +
                      std::to_string(kMaxExportNames));
    }
    // Checking both tables whole first makes an oversized count fail before any export is built.
    image.Need(names, 4ULL * nameCount);
    image.Need(nameOrdinals, 2ULL * nameCount);
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        PeExport e;
        e.name = image.CString(image.U32(names + 4ULL * i));
        const std::uint16_t index = image.U16(nameOrdinals + 2ULL * i);
        // The ordinal table holds indexes without the base: with base 1, index 2 is ordinal 3 but
        // still reads address slot 2.
        e.ordinal = pe.exportBase + index;
        if (index >= pe.exportFunctionCount) throw PeError("export " + e.name + ": ordinal outside the address table");
        e.rva = image.U32(functions + 4ULL * index);
        // An address inside the export directory itself points to a forwarder string, not code.
        // For a directory at 0x2000 of size 0x100, 0x2040 is forwarded and 0x2100 is not.
        e.forwarded = e.rva >= dir.rva && e.rva < dir.rva + dir.size;
        pe.exports.push_back(e);
    }
}

void ReadImports(const Bytes& image, Directory dir, PeImage& pe, const std::string& path) {
    if (dir.rva == 0) return;
    // Descriptors and thunk tables may overlap, so the image's size alone does not bound the walk.
    const auto count = [&] {
        // Libraries and functions share one limit, so descriptors with empty thunk tables use it
        // up too.
        if (pe.imports.size() + pe.importLibraries.size() >= kMaxImports) {
            throw PeError(path + ": more than " + std::to_string(kMaxImports) + " imports");
        }
    };
    for (std::uint64_t desc = dir.rva;; desc += 20) {
        const std::uint32_t lookup = image.U32(desc);
        const std::uint32_t nameRva = image.U32(desc + 12);
        const std::uint32_t iat = image.U32(desc + 16);
        if (nameRva == 0 && iat == 0) return;
        const std::string library = image.CString(nameRva);
        count();
        pe.importLibraries.push_back(library);
        // Without a lookup table, the address table in the file holds the same thunks.
        const std::uint32_t table = lookup != 0 ? lookup : iat;
        for (std::uint32_t i = 0;; ++i) {
            const std::uint32_t thunk = image.U32(table + 4ULL * i);
            if (thunk == 0) break;
            // The recorded address is always the slot in the address table, even when the thunk
            // came from the lookup table; entry 3 is at iat + 12.
            PeImport import{library, "", static_cast<std::uint32_t>(iat + 4ULL * i)};
            // A set top bit means import by ordinal, which leaves the function name empty.
            // Otherwise the thunk points to a two-byte hint with the name after it.
            if ((thunk & 0x80000000U) == 0) import.function = image.CString(thunk + 2ULL);
            count();
            pe.imports.push_back(import);
        }
    }
}

}  // namespace

const PeSection* PeImage::SectionAt(std::uint32_t rva) const {
    for (const auto& s : sections) {
        // Subtracting after the first comparison avoids overflow in rva + size. The end is
        // exclusive: a section at 0x1000 of size 0x200 holds 0x11ff but not 0x1200.
        if (rva >= s.rva && rva - s.rva < s.virtualSize) return &s;
    }
    return nullptr;
}

PeImage ReadPeImage(const std::string& path) {
    const auto file = ReadFile(path);
    const Bytes raw(file, path.c_str());
    if (raw.U16(0) != 0x5a4d) throw PeError(path + ": no MZ header");
    const std::uint32_t pe = raw.U32(0x3c);
    if (raw.U32(pe) != 0x4550) throw PeError(path + ": no PE signature");

    PeImage image;
    const std::uint64_t coff = pe + 4ULL;
    image.machine = raw.U16(coff);
    const std::uint16_t sectionCount = raw.U16(coff + 2);
    const std::uint16_t optionalSize = raw.U16(coff + 16);
    image.characteristics = raw.U16(coff + 18);

    const std::uint64_t opt = coff + 20;
    image.optionalMagic = raw.U16(opt);
    // The offsets below fit the PE32 layout alone, so this must come before they are read.
    if (image.optionalMagic != kPe32Magic) return image;  // not PE32: the caller reports it
    image.entryRva = raw.U32(opt + 16);
    image.imageBase = raw.U32(opt + 28);
    const std::uint32_t imageSize = raw.U32(opt + 56);
    const std::uint32_t headersSize = raw.U32(opt + 60);
    const std::uint32_t directoryCount = raw.U32(opt + 92);
    // Bounds the allocation below and ensures that the headers fit in it.
    if (imageSize > kMaxImageSize || headersSize > imageSize) throw PeError(path + ": implausible image size");
    auto directory = [&](std::uint32_t index) {
        // A directory beyond the declared count reads as RVA 0, which the code below takes as
        // absent.
        if (index >= directoryCount) return Directory{};
        return Directory{raw.U32(opt + 96 + 8ULL * index), raw.U32(opt + 100 + 8ULL * index)};
    };

    // The file must hold its headers and section table before the image is sized from them.
    raw.Need(0, headersSize);
    raw.Need(opt + optionalSize, 40ULL * sectionCount);
    image.mapped.assign(imageSize, 0);
    std::copy_n(file.begin(), headersSize, image.mapped.begin());
    for (std::uint64_t at = opt + optionalSize, i = 0; i < sectionCount; ++i, at += 40) {
        PeSection s;
        raw.Need(at, 40);
        s.name.assign(reinterpret_cast<const char*>(&file[at]), 8);
        // An eight-character name has no terminator; a shorter one is cut at its first zero.
        s.name.resize(s.name.find('\0') == std::string::npos ? 8 : s.name.find('\0'));
        s.virtualSize = raw.U32(at + 8);
        s.rva = raw.U32(at + 12);
        // File data may be padded beyond the virtual size, or be shorter. With virtual size 0x1000
        // and 0x200 bytes in the file, 0x200 are copied and the other 0xe00 stay zero.
        const std::uint32_t rawSize = std::min(raw.U32(at + 16), s.virtualSize);
        const std::uint32_t rawOffset = raw.U32(at + 20);
        s.characteristics = raw.U32(at + 36);
        // Summed in 64 bits so it cannot wrap. As rawSize is at most virtualSize, this also keeps
        // the copy below inside the buffer.
        if (static_cast<std::uint64_t>(s.rva) + s.virtualSize > imageSize) {
            throw PeError(path + ": section " + s.name + " lies outside the image");
        }
        raw.Need(rawOffset, rawSize);
        std::copy_n(file.begin() + rawOffset, rawSize, image.mapped.begin() + s.rva);
        image.sections.push_back(s);
    }

    // Made once all sections are in place, since a directory may lie in any of them.
    const Bytes mapped(image.mapped, path.c_str());
    ReadExports(mapped, directory(kExportDirectory), image, path);
    ReadImports(mapped, directory(kImportDirectory), image, path);
    image.hasTls = directory(kTlsDirectory).rva != 0;
    image.hasDelayImports = directory(kDelayImportDirectory).rva != 0;
    return image;
}

}  // namespace grove::test
