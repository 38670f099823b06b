// Listing a plug-in's exports from forged headers: each lie is refused by
// name, before anything is sized from it.
#include "rule/elf_symbols.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "test_support.h"

namespace grove {
namespace {

namespace fs = std::filesystem;

// A real plug-in's bytes, with its header and section headers at hand to forge.
class Forged {
public:
    // The path must name a readable ELF64 file with section headers: the accessors below cast
    // straight into these bytes and check nothing themselves.
    explicit Forged(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The references handed out point into bytes_, so a write through them forges the file image
    // in place, and one taken before Bytes() is reallocated must not be used afterwards.
    Elf64_Ehdr& Header() { return *reinterpret_cast<Elf64_Ehdr*>(bytes_.data()); }
    // Found through the header's current e_shoff but with a fixed stride, not e_shentsize. Once a
    // case has changed e_shoff, this looks in the new place.
    Elf64_Shdr& Section(std::size_t i) { return *reinterpret_cast<Elf64_Shdr*>(bytes_.data() + Header().e_shoff + i * sizeof(Elf64_Shdr)); }
    // Gives the first section of that type among e_shnum headers. A plug-in without one throws
    // logic_error, which the test's catch of runtime_error cannot mistake for a refusal.
    std::size_t IndexOf(std::uint32_t type) {
        for (std::size_t i = 0; i < Header().e_shnum; ++i) {
            if (Section(i).sh_type == type) return i;
        }
        throw std::logic_error("no such section");
    }
    Elf64_Shdr& DynSym() { return Section(IndexOf(SHT_DYNSYM)); }
    Elf64_Sym& Symbol(std::size_t k) {
        return *reinterpret_cast<Elf64_Sym*>(bytes_.data() + DynSym().sh_offset + k * sizeof(Elf64_Sym));
    }
    std::string& Bytes() { return bytes_; }

private:
    std::string bytes_;
};

class ElfSymbols : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("grove-elf-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string& bytes) {
        const auto path = (dir_ / "forged.so").string();
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path dir_;
};

// The baseline for the forgeries below: the same plug-in, unaltered, is accepted, so a refusal
// there comes from the forged bytes.
TEST_F(ElfSymbols, AnIntactPlugInListsItsExports) {
    const auto names = DefinedDynamicSymbols(test::FindPlugin("elm").path);
    EXPECT_NE(std::find(names.begin(), names.end(), "CARule"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "CASetup"), names.end());
}

TEST_F(ElfSymbols, ForgedHeadersAreRefusedNamingTheLie) {
    struct Case {
        const char* lie;
        std::function<void(Forged&)> forge;
        const char* says;
    };
    // Sizes are picked to defeat careless sums: an offset of 2^64 - 17 plus one 64-byte header
    // wraps to 47, which looks inside the file. Cutting at e_shoff + 100 leaves one whole header
    // and 36 bytes of the next.
    const Case kCases[] = {
        // The reproducer: every header read from one place, 65,535 times over.
        {"section headers of size 0",
         [](Forged& f) {
             // Worked out first, because IndexOf walks the very fields changed next. With a stride
             // of 0 the whole table spans 65535 * 0 = 0 bytes, so a bounds check alone would let
             // it through.
             const auto at = f.Header().e_shoff + f.IndexOf(SHT_DYNSYM) * sizeof(Elf64_Shdr);
             f.Header().e_shoff = at;
             f.Header().e_shentsize = 0;
             f.Header().e_shnum = 65535;
         },
         "0 bytes each"},
        {"more section headers than the file holds", [](Forged& f) { f.Header().e_shnum = 65535; }, "runs past the end"},
        {"a table offset that wraps", [](Forged& f) { f.Header().e_shoff = ~std::uint64_t{0} - 16; }, "runs past the end"},
        {"section headers cut off", [](Forged& f) { f.Bytes().resize(f.Header().e_shoff + 100); }, "runs past the end"},
        {"no section header table", [](Forged& f) { f.Header().e_shoff = 0; }, "no section header table"},
        {"a second dynamic symbol table", [](Forged& f) { f.Section(f.Header().e_shnum - 1).sh_type = SHT_DYNSYM; },
         "more than one dynamic symbol table"},
        {"symbols of size 0", [](Forged& f) { f.DynSym().sh_entsize = 0; }, "0 bytes each"},
        {"a symbol table past the end", [](Forged& f) { f.DynSym().sh_size = 1ULL << 40; }, "symbol table runs past"},
        {"a link to no section", [](Forged& f) { f.DynSym().sh_link = 60000; }, "not a string table"},
        {"a link to the symbol table itself",
         [](Forged& f) { f.DynSym().sh_link = static_cast<Elf64_Word>(f.IndexOf(SHT_DYNSYM)); }, "not a string table"},
        {"a string table past the end", [](Forged& f) { f.Section(f.DynSym().sh_link).sh_size = 1ULL << 40; },
         "string table runs past"},
        {"a name offset outside its table",
         [](Forged& f) {
             // Entry 0 is the reserved null symbol. Every defined symbol is forged, so it does not
             // matter which one the reader meets first.
             for (std::size_t k = 1; k < f.DynSym().sh_size / sizeof(Elf64_Sym); ++k) {
                 if (f.Symbol(k).st_shndx != SHN_UNDEF) f.Symbol(k).st_name = 0x7fffffff;
             }
         },
         "lies outside the string table"},
        {"a string table with no end",
         [](Forged& f) {
             // Byte 0, the empty name, stays; each later terminator is overwritten, so a name at
             // any other offset runs on to the table's end.
             auto& strings = f.Section(f.DynSym().sh_link);
             std::memset(f.Bytes().data() + strings.sh_offset + 1, 'a', strings.sh_size - 1);
         },
         "runs past the string table"},
        {"the other byte order", [](Forged& f) { f.Bytes()[EI_DATA] = ELFDATA2MSB; }, "byte order"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.lie);
        // A fresh copy for each case, so that forgeries never add up.
        Forged forged(test::FindPlugin("elm").path);
        c.forge(forged);
        const std::string path = Write(forged.Bytes());
        try {
            DefinedDynamicSymbols(path);
            ADD_FAILURE() << "listed";
        } catch (const std::runtime_error& e) {
            // The message must name the refused file as well as the lie.
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace grove
