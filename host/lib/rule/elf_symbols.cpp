/*
 * Reads ELF headers straight from the file's bytes, without loading the object. One entry point
 * reads the whole file and lists the symbols it defines; the other reads just the first 4096 bytes
 * and the file size to tell whether the loadable segments are all there. Both check the magic
 * bytes, then pick the 64- or 32-bit layout by the class byte and run one template for either. The
 * first reports failure by throwing, the second by returning a phrase.
 */
#include "rule/elf_symbols.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace grove {

namespace {

// Bundles the types of one ELF class, so that the templates below are written once. Field widths
// and the order of members differ between the classes.
struct Elf64 {
    using Ehdr = Elf64_Ehdr;
    using Shdr = Elf64_Shdr;
    using Sym = Elf64_Sym;
    static unsigned char Bind(unsigned char info) { return ELF64_ST_BIND(info); }
};

struct Elf32 {
    using Ehdr = Elf32_Ehdr;
    using Shdr = Elf32_Shdr;
    using Sym = Elf32_Sym;
    static unsigned char Bind(unsigned char info) { return ELF32_ST_BIND(info); }
};

// The offset is compared with the size first, so the subtraction can't wrap around. The bytes are
// copied out because an offset from the file need not be aligned for T.
template <typename T>
T ReadAt(const std::vector<char>& bytes, std::size_t offset, const std::string& path) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        throw std::runtime_error(path + ": truncated ELF file");
    }
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

template <typename E>
std::vector<std::string> ReadSymbols(const std::vector<char>& bytes, const std::string& path) {
    const auto header = ReadAt<typename E::Ehdr>(bytes, 0, path);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const auto section = ReadAt<typename E::Shdr>(bytes, header.e_shoff + i * header.e_shentsize, path);
        // The entry size is a divisor below, so a table that gives 0 is skipped.
        if (section.sh_type != SHT_DYNSYM || section.sh_entsize == 0) continue;
        // For a dynamic symbol table, sh_link is the section index of the string table holding its
        // names.
        const auto strings =
            ReadAt<typename E::Shdr>(bytes, header.e_shoff + section.sh_link * header.e_shentsize, path);
        // Entry 0 of an ELF symbol table is reserved and names nothing.
        for (std::size_t k = 1; k < section.sh_size / section.sh_entsize; ++k) {
            const auto sym = ReadAt<typename E::Sym>(bytes, section.sh_offset + k * section.sh_entsize, path);
            const auto bind = E::Bind(sym.st_info);
            // An undefined section index marks a symbol the object imports; local symbols are left
            // out as well.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            const std::size_t at = strings.sh_offset + sym.st_name;
            if (at >= bytes.size()) throw std::runtime_error(path + ": bad symbol name offset");
            const char* begin = bytes.data() + at;
            // The length is bounded by the end of the file, so a name without a terminating zero
            // doesn't read past the buffer.
            names.emplace_back(begin, strnlen(begin, bytes.size() - at));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

template <typename E, typename Phdr>
std::string SegmentDamage(const std::vector<char>& bytes, std::uint64_t fileSize, const std::string& path) {
    const auto header = ReadAt<typename E::Ehdr>(bytes, 0, path);
    if (header.e_phnum == 0) return "it has no program header";
    // The loop steps by sizeof(Phdr), which is right only if the file uses the same entry size.
    if (header.e_phentsize != sizeof(Phdr)) return "its program header has the wrong entry size";
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        const auto offset = header.e_phoff + i * sizeof(Phdr);
        // Two limits apply: an entry beyond the file's real size is damage, while one inside the
        // file but beyond the bytes read gives no verdict.
        if (offset + sizeof(Phdr) > fileSize) return "it is cut short (in its program header)";
        if (offset + sizeof(Phdr) > bytes.size()) return {};  // a header past the first page: the loader's to judge
        const auto segment = ReadAt<Phdr>(bytes, offset, path);
        // Comparing with what is left after the offset avoids overflow in the sum. In a file of
        // 5000 bytes, a segment at 4096 with 2000 bytes has only 904 left and is reported as
        // ending at byte 6096.
        if (segment.p_type == PT_LOAD && (segment.p_offset > fileSize || segment.p_filesz > fileSize - segment.p_offset)) {
            return "it is cut short: " + std::to_string(fileSize) + " bytes, a segment ends at byte " +
                   std::to_string(segment.p_offset + segment.p_filesz);
        }
    }
    return {};
}

}  // namespace

std::string ElfDamage(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "it cannot be opened";
    struct stat info {};
    // The headers lie in the first page or so: read no more than those.
    std::vector<char> bytes(4096);
    // A failure of either call gives -1, so the descriptor is closed in one place before any
    // return. An empty file gives 0 and is then refused as not being ELF.
    const ssize_t got = fstat(fd, &info) == 0 ? pread(fd, bytes.data(), bytes.size(), 0) : -1;
    close(fd);
    if (got < 0) return "it cannot be read";
    bytes.resize(static_cast<std::size_t>(got));
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) return "it is not an ELF file";
    try {
        switch (bytes[EI_CLASS]) {
            case ELFCLASS64: return SegmentDamage<Elf64, Elf64_Phdr>(bytes, fileSize, path);
            case ELFCLASS32: return SegmentDamage<Elf32, Elf32_Phdr>(bytes, fileSize, path);
            default: return "its ELF class is unknown";
        }
    } catch (const std::runtime_error&) {
        // A file can be long enough for the identification bytes yet too short for the full
        // header, for example 20 bytes; ReadAt then throws, and the caller still gets a phrase.
        return "it is cut short";
    }
}

std::vector<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    // The whole file is needed, as section headers, symbols and strings may lie anywhere in it.
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
        throw std::runtime_error(path + " is not an ELF file");
    }
    switch (bytes[EI_CLASS]) {
        case ELFCLASS64: return ReadSymbols<Elf64>(bytes, path);
        case ELFCLASS32: return ReadSymbols<Elf32>(bytes, path);
        default: throw std::runtime_error(path + ": unknown ELF class");
    }
}

}  // namespace grove
