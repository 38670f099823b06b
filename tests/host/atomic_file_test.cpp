// Output files appear whole or not at all.
#include <gtest/gtest.h>

#include <unistd.h>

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

// A link stays a link and its target gets the new content, written beside
// the target; a dangling link creates its target.
TEST(AtomicFile, WritesThroughSymbolicLinks) {
    const fs::path dir = fs::temp_directory_path() / ("grove-links-" + std::to_string(::getpid()));
    fs::create_directories(dir / "elsewhere");
    WriteFileAtomically((dir / "elsewhere" / "target.rle").string(), "old");
    fs::create_symlink("elsewhere/target.rle", dir / "link.rle");
    fs::create_symlink("link.rle", dir / "link-to-link.rle");
    fs::create_symlink(dir / "elsewhere" / "new.rle", dir / "dangling.rle");

    WriteFileAtomically((dir / "link-to-link.rle").string(), "new");
    WriteFileAtomically((dir / "dangling.rle").string(), "made");
    EXPECT_TRUE(fs::is_symlink(dir / "link.rle"));
    EXPECT_TRUE(fs::is_symlink(dir / "link-to-link.rle"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.rle"));
    EXPECT_EQ(Read(dir / "elsewhere" / "target.rle"), "new");
    EXPECT_EQ(Read(dir / "elsewhere" / "new.rle"), "made");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "elsewhere"), fs::directory_iterator()), 2);
    fs::remove_all(dir);
}

// A device or pipe gets its bytes only at the commit, and nothing if none comes.
TEST(AtomicFile, StreamsGetTheirBytesAtCommit) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
    {
        AtomicFile abandoned(path);
        std::fputs("half", abandoned.file());
    }
    {
        AtomicFile out(path);
        std::fputs("whole", out.file());
        out.Commit();
    }
    close(fds[1]);
    char buffer[16] = {};
    EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "whole");
    close(fds[0]);
    EXPECT_THROW(AtomicFile(fs::temp_directory_path().string()), std::runtime_error);  // a directory
}

}  // namespace
}  // namespace grove
