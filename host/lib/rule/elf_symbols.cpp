/*
 * Reads ELF headers directly from a file's bytes, for two purposes. DefinedDynamicSymbols loads
 * the whole file and goes from the section headers to the dynamic symbol table and on to its
 * string table, throwing when something does not fit. ElfDamage reads only the first 4096 bytes,
 * compares the program headers with the file's real size and returns its finding as text, empty
 * when it found nothing. Both test the magic bytes first, then let the class byte choose the Elf64
 * or Elf32 instance of the shared templates.
 */
#include "rule/elf_symbols.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace grove {

namespace {

// Bundles the types of one ELF class so that the readers below are written once; Bind wraps a
// macro, which a template parameter could not select.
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

// Copies the value out because an offset in a file need not be aligned for T. The size is compared
// by subtraction after the offset test, so a huge offset cannot wrap round: at offset 90 of 100
// bytes, 10 remain and a 24-byte T is refused.
template <typename T>
T ReadAt(const std::vector<char>& bytes, std::uint64_t offset, const std::string& path) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        throw std::runtime_error(path + ": truncated ELF file");
    }
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Whether count entries of entrySize bytes from offset lie inside a file of fileSize bytes.
bool TableFits(std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize, std::uint64_t fileSize) {
    // Divides instead of multiplying, as count * entrySize could overflow. With 1000 bytes, offset
    // 200 and entries of 64, 800 / 64 = 12 entries fit and 13 do not. entrySize must not be 0.
    return offset <= fileSize && count <= (fileSize - offset) / entrySize;
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw std::runtime_error(path + ": its exports cannot be listed: " + why);
}

// The section header table, every field checked against the file before it is used.
template <typename E>
std::vector<typename E::Shdr> SectionHeaders(const std::vector<char>& bytes, const std::string& path) {
    using Shdr = typename E::Shdr;
    const auto header = ReadAt<typename E::Ehdr>(bytes, 0, path);
    if (header.e_shoff == 0) Refuse(path, "it has no section header table");
    // The table is copied below as an array of Shdr, so any other entry size would misplace every
    // header after the first.
    if (header.e_shentsize != sizeof(Shdr)) {
        Refuse(path, "its section headers are " + std::to_string(header.e_shentsize) + " bytes each, not " +
                         std::to_string(sizeof(Shdr)));
    }
    // More sections than e_shnum can say: the count is in the first header's sh_size.
    std::uint64_t count = header.e_shnum;
    // If not even one header fits, count stays 0, and the check below still refuses an offset
    // beyond the file's end.
    if (count == 0 && TableFits(header.e_shoff, 1, sizeof(Shdr), bytes.size())) {
        count = ReadAt<Shdr>(bytes, header.e_shoff, path).sh_size;
    }
    if (!TableFits(header.e_shoff, count, sizeof(Shdr), bytes.size())) {
        Refuse(path, "its section header table (" + std::to_string(count) + " headers at byte " +
                         std::to_string(header.e_shoff) + ") runs past the end of the file (" +
                         std::to_string(bytes.size()) + " bytes)");
    }
    // Allocated only after the check above, so the file's own size bounds the memory a wrong count
    // can ask for.
    std::vector<Shdr> sections(static_cast<std::size_t>(count));
    // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
    if (count > 0) std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Shdr));
    return sections;
}

template <typename E>
std::vector<std::string> ReadSymbols(const std::vector<char>& bytes, const std::string& path) {
    const auto sections = SectionHeaders<E>(bytes, path);
    const typename E::Shdr* symbols = nullptr;
    for (const auto& section : sections) {
        if (section.sh_type != SHT_DYNSYM) continue;
        // A second table would list its symbols again (and again, as often as a forged header repeats).
        if (symbols != nullptr) Refuse(path, "it has more than one dynamic symbol table");
        // Points into sections, which therefore has to outlive it unchanged.
        symbols = &section;
    }
    // An object without a dynamic symbol table exports nothing, which is an answer and not an
    // error.
    if (symbols == nullptr) return {};
    using Sym = typename E::Sym;
    if (symbols->sh_entsize != sizeof(Sym)) {
        Refuse(path, "its dynamic symbols are " + std::to_string(symbols->sh_entsize) + " bytes each, not " +
                         std::to_string(sizeof(Sym)));
    }
    const std::uint64_t symbolCount = symbols->sh_size / sizeof(Sym);
    if (!TableFits(symbols->sh_offset, symbolCount, sizeof(Sym), bytes.size())) {
        Refuse(path, "its dynamic symbol table runs past the end of the file");
    }
    // The range test comes first because sh_link is used as an index right after it.
    if (symbols->sh_link >= sections.size() || sections[symbols->sh_link].sh_type != SHT_STRTAB) {
        Refuse(path, "its dynamic symbol table links to section " + std::to_string(symbols->sh_link) +
                         ", which is not a string table");
    }
    const auto& strings = sections[symbols->sh_link];
    if (!TableFits(strings.sh_offset, strings.sh_size, 1, bytes.size())) {
        Refuse(path, "its dynamic string table runs past the end of the file");
    }
    // Names may share bytes (one the tail of another), but not so often that
    // the list outgrows the file many times over.
    const std::uint64_t nameBudget = 2 * static_cast<std::uint64_t>(bytes.size());
    std::uint64_t nameBytes = 0;
    std::vector<std::string> names;
    // Entry 0 of an ELF symbol table is a reserved, undefined symbol, so real ones start at 1.
    for (std::uint64_t k = 1; k < symbolCount; ++k) {
        const auto sym = ReadAt<Sym>(bytes, symbols->sh_offset + k * sizeof(Sym), path);
        const auto bind = E::Bind(sym.st_info);
        // Undefined symbols are imports from elsewhere, and local ones are not visible to other
        // objects.
        if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
        if (sym.st_name >= strings.sh_size) {
            Refuse(path, "symbol " + std::to_string(k) + "'s name lies outside the string table");
        }
        const char* begin = bytes.data() + strings.sh_offset + sym.st_name;
        // At least 1 after the check above. In a 10-byte string table a name at 7 has room 3: two
        // characters and the terminator.
        const std::size_t room = static_cast<std::size_t>(strings.sh_size - sym.st_name);
        const std::size_t length = strnlen(begin, room);
        if (length == room) Refuse(path, "symbol " + std::to_string(k) + "'s name runs past the string table");
        // Counting the terminator makes even empty names use up the budget, so the number of names
        // is bounded too.
        nameBytes += length + 1;
        if (nameBytes > nameBudget) Refuse(path, "its symbol names add up to more than twice the file's size");
        names.emplace_back(begin, length);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Takes two sizes: bytes is only the start of the file, while fileSize is the whole, against which
// tables and segments are measured. An empty result means no damage was found.
template <typename E, typename Phdr>
std::string SegmentDamage(const std::vector<char>& bytes, std::uint64_t fileSize, const std::string& path) {
    const auto header = ReadAt<typename E::Ehdr>(bytes, 0, path);
    if (header.e_phnum == 0) return "it has no program header";
    if (header.e_phentsize != sizeof(Phdr)) return "its program header has the wrong entry size";
    if (!TableFits(header.e_phoff, header.e_phnum, sizeof(Phdr), fileSize)) return "it is cut short (in its program header)";
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        const std::uint64_t offset = header.e_phoff + i * sizeof(Phdr);
        if (!TableFits(offset, 1, sizeof(Phdr), bytes.size())) return {};  // a header past the first page: the loader's to judge
        const auto segment = ReadAt<Phdr>(bytes, offset, path);
        // Only PT_LOAD segments are mapped. In a file of 5000 bytes, a segment at 4096 with 2000
        // bytes in the file has 904 left, so it is reported as ending at byte 6096.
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
    // A failed fstat and a failed pread both give -1, so one test after the close handles either.
    const ssize_t got = fstat(fd, &info) == 0 ? pread(fd, bytes.data(), bytes.size(), 0) : -1;
    close(fd);
    if (got < 0) return "it cannot be read";
    // A file shorter than the buffer gives fewer bytes; the unread zeros must not pass for file
    // content.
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
        // Reached when the file has its identification bytes but ends within the ELF header;
        // program headers are tested for room before they are read.
        return "it is cut short";
    }
}

std::vector<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
        throw std::runtime_error(path + " is not an ELF file");
    }
    // Header fields are copied without swapping bytes, so this has to come before any field wider
    // than a byte is read.
    if (bytes[EI_DATA] != (std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB)) {
        Refuse(path, "its byte order is not this machine's");
    }
    // The class comes from the file and not from the host, so a 64-bit program can list a 32-bit
    // object.
    switch (bytes[EI_CLASS]) {
        case ELFCLASS64: return ReadSymbols<Elf64>(bytes, path);
        case ELFCLASS32: return ReadSymbols<Elf32>(bytes, path);
        default: throw std::runtime_error(path + ": unknown ELF class");
    }
}

}  // namespace grove
