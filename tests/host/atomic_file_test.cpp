// Output files appear whole or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "atomic_file.h"

namespace grove {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(AtomicFile, ReplacesOnlyWhenComplete) {
    const fs::path dir = fs::temp_directory_path() / ("grove-atomic-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path target = dir / "out.rle";
    WriteFileAtomically(target.string(), "old");
    {
        AtomicFile unfinished(target.string());
        std::fputs("half", unfinished.file());
        // destroyed without Commit, as when a run fails part-way
    }
    EXPECT_EQ(Read(target), "old");
    WriteFileAtomically(target.string(), "new");
    EXPECT_EQ(Read(target), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_THROW(WriteFileAtomically((dir / "missing" / "x.rle").string(), "x"), std::runtime_error);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace grove
