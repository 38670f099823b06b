// On states 0 and 1 three of the rules are two-state Life. The whole
// program (the grove binary, its RLE files, its torus and its plane) must
// agree cell for cell with an independent simulator on a random soup.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host_paths.h"
#include "shell.h"
#include "formats/rle.h"
#include "test_support.h"

namespace grove::test {
namespace {

namespace fs = std::filesystem;

bool InBuild(const std::string& rule) {
    for (const auto& p : AllPlugins()) {
        if (rule == p.name) return true;
    }
    return false;
}

class LifeCrossCheck : public testing::TestWithParam<const char*> {};

TEST_P(LifeCrossCheck, SoupOnATorusMatchesTheOutsideSimulator) {
    const std::string rule = GetParam();
    if (!InBuild(rule)) GTEST_SKIP() << rule << " is not in this build";
    ASSERT_TRUE(fs::exists(kBgolly)) << "the outside simulator is missing: " << kBgolly;
    const fs::path dir = fs::temp_directory_path() / ("grove-golly-" + rule + "-" + std::to_string(getpid()));
    fs::create_directories(dir);
    constexpr int kSize = 64;
    constexpr int kGenerations = 150;
    const std::string grove = std::string(kGroveProgram) + " --plugin-dir " +
                              fs::path(FindPlugin(rule).path).parent_path().string() + " run " + rule + " -q";

    const fs::path start = dir / "start.rle";
    ASSERT_EQ(Shell(grove + " --soup --density 0.4 --states 1 --seed 2026 --size 64x64 --generations 0 --out " +
                    start.string()),
              0);
    const fs::path ours = dir / "ours.rle";
    ASSERT_EQ(Shell(grove + " --pattern " + start.string() + " --generations " + std::to_string(kGenerations) +
                    " --out " + ours.string()),
              0);

    // The same start for the outside simulator, its top-left corner at the
    // top-left of its torus.
    const Pattern startPattern = ReadRleFile(start.string());
    const fs::path theirsIn = dir / "golly-in.rle";
    {
        std::ofstream out(theirsIn);
        out << "#CXRLE Pos=" << -kSize / 2 << "," << -kSize / 2 << "\n"
            << FormatRle(startPattern.grid, "B3/S23:T64,64");
    }
    const fs::path theirs = dir / "golly-out.rle";
    ASSERT_EQ(Shell(std::string(kBgolly) + " -q -q -m " + std::to_string(kGenerations) + " -o " + theirs.string() +
                    " " + theirsIn.string() + " > /dev/null"),
              0);

    const Grid ourGrid = ReadRleFile(ours.string()).grid;
    const Grid theirGrid = ReadRleFile(theirs.string()).grid;
    const Bounds live = LiveBounds(ourGrid);
    EXPECT_EQ(live.width, theirGrid.width);
    EXPECT_EQ(live.height, theirGrid.height);
    EXPECT_EQ(Crop(ourGrid, live), theirGrid);
    // A soup this dense still touches every edge, so the crop is the whole torus.
    EXPECT_EQ(live.width, kSize);
    EXPECT_EQ(live.height, kSize);
    fs::remove_all(dir);
}

// On the unbounded plane gliders leave the soup: the whole pattern, wherever
// it went, must be the outside simulator's, up to where each puts it.
TEST_P(LifeCrossCheck, SoupOnThePlaneMatchesTheOutsideSimulator) {
    const std::string rule = GetParam();
    if (!InBuild(rule)) GTEST_SKIP() << rule << " is not in this build";
    ASSERT_TRUE(fs::exists(kBgolly)) << "the outside simulator is missing: " << kBgolly;
    const fs::path dir = fs::temp_directory_path() / ("grove-golly-plane-" + rule + "-" + std::to_string(getpid()));
    fs::create_directories(dir);
    constexpr int kGenerations = 700;
    const std::string grove = std::string(kGroveProgram) + " --plugin-dir " +
                              fs::path(FindPlugin(rule).path).parent_path().string() + " run " + rule + " -q";

    const fs::path start = dir / "start.rle";
    ASSERT_EQ(Shell(grove + " --soup --density 0.35 --states 1 --seed 77 --size 48x48 --generations 0 --out " +
                    start.string()),
              0);
    const fs::path ours = dir / "ours.rle";
    ASSERT_EQ(Shell(grove + " --pattern " + start.string() + " --edge plane --generations " +
                    std::to_string(kGenerations) + " --out " + ours.string()),
              0);
    const fs::path theirsIn = dir / "golly-in.rle";
    {
        std::ofstream out(theirsIn);
        out << FormatRle(ReadRleFile(start.string()).grid, "B3/S23");
    }
    const fs::path theirs = dir / "golly-out.rle";
    ASSERT_EQ(Shell(std::string(kBgolly) + " -q -q -m " + std::to_string(kGenerations) + " -o " + theirs.string() +
                    " " + theirsIn.string() + " > /dev/null"),
              0);

    const Pattern ourPattern = ReadRleFile(ours.string());
    ASSERT_TRUE(ourPattern.generation);
    EXPECT_EQ(*ourPattern.generation, kGenerations);
    const Grid theirGrid = ReadRleFile(theirs.string()).grid;
    EXPECT_EQ(ourPattern.grid, theirGrid);
    // Gliders have left the 48x48 start.
    EXPECT_GT(theirGrid.width, 100);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Rules, LifeCrossCheck, testing::Values("juniper", "rowan", "cedar"));

// The files grove writes for a rule with an equivalent rule open in the
// outside simulator as they are, RLE and macrocell, and run on from there.
TEST(LifeFiles, WhatGroveWritesTheOutsideSimulatorOpens) {
    ASSERT_TRUE(fs::exists(kBgolly)) << "the outside simulator is missing: " << kBgolly;
    const fs::path dir = fs::temp_directory_path() / ("grove-golly-files-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string grove = std::string(kGroveProgram) + " --plugin-dir " +
                              fs::path(FindPlugin("juniper").path).parent_path().string() + " run juniper -q";
    const fs::path start = dir / "start.rle";
    ASSERT_EQ(Shell(grove + " --soup --density 0.35 --states 1 --seed 5 --size 32x32 --generations 0 --out " +
                    start.string()),
              0);
    const std::string onThePlane = grove + " --pattern " + start.string() + " --edge plane --generations ";
    const fs::path later = dir / "later.rle";
    ASSERT_EQ(Shell(onThePlane + "200 --out " + later.string()), 0);
    // It runs a macrocell file to an absolute generation (the file's is 100), an RLE file 100 on.
    for (const auto& [name, to] : {std::pair{"half.rle", "100"}, std::pair{"half.mc", "200"}}) {
        SCOPED_TRACE(name);
        const fs::path half = dir / name;
        ASSERT_EQ(Shell(onThePlane + "100 --out " + half.string()), 0);
        const fs::path theirs = dir / "golly-out.rle";
        ASSERT_EQ(Shell(std::string(kBgolly) + " -q -q -h -m " + to + " -o " + theirs.string() + " " + half.string() +
                        " > /dev/null"),
                  0);
        EXPECT_EQ(ReadRleFile(theirs.string()).grid, ReadRleFile(later.string()).grid);
    }
    fs::remove_all(dir);
}

// A pattern small enough for one 8x8 leaf, written as macrocell, opens
// there too and runs on as it does here.
TEST(LifeFiles, SmallPatternsInMacrocellOpenInTheOutsideSimulator) {
    ASSERT_TRUE(fs::exists(kBgolly)) << "the outside simulator is missing: " << kBgolly;
    const fs::path dir = fs::temp_directory_path() / ("grove-golly-small-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const char* cells : {"x = 2, y = 2\n2o$2o!", "x = 3, y = 1\n3o!", "x = 3, y = 3\nbo$2bo$3o!",
                              "x = 4, y = 3\nb2o$o2bo$b2o!"}) {
        SCOPED_TRACE(cells);
        const fs::path start = dir / "start.rle";
        std::ofstream(start) << cells << "\n";
        const std::string grove = std::string(kGroveProgram) + " run B3/S23 -q --pattern ";
        const fs::path mc = dir / "small.mc", ours = dir / "ours.rle", theirs = dir / "theirs.rle";
        ASSERT_EQ(Shell(grove + start.string() + " --generations 0 --out " + mc.string()), 0);
        ASSERT_EQ(Shell(grove + start.string() + " --generations 4 --out " + ours.string()), 0);
        ASSERT_EQ(Shell(std::string(kBgolly) + " -q -q -a HashLife -m 4 -o " + theirs.string() + " " + mc.string() + " > /dev/null 2>&1"),
                  0);
        EXPECT_EQ(ReadRleFile(theirs.string()).grid, ReadRleFile(ours.string()).grid);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace grove::test
