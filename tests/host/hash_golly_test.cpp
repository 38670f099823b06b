// On states 0 and 1 juniper is two-state Life, so the hash engine must agree
// cell for cell with the outside simulator's own HashLife, and each must read
// the other's macrocell files with every cell in place.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "atomic_file.h"
#include "engine/hash_stepper.h"
#include "formats/macrocell.h"
#include "formats/rle.h"
#include "host_paths.h"
#include "shell.h"
#include "rule/loaded_rule.h"
#include "run/soup.h"
#include "test_support.h"

namespace grove::test {
namespace {

namespace fs = std::filesystem;

// bgolly runs file to generation `until` (absolute) and writes a macrocell file.
CellTree RunTheirs(const fs::path& in, std::int64_t until, const fs::path& out) {
    const std::string command = std::string(kBgolly) + " -q -q -a HashLife -m " + std::to_string(until) + " -o " +
                                out.string() + " " + in.string() + " > /dev/null 2>&1";
    EXPECT_EQ(Shell(command), 0) << command;
    return ReadMacrocellFile(out.string());
}

void ExpectSameCells(const HashStepper& ours, const CellTree& theirs) {
    const CellTree mine = ours.Export();
    EXPECT_EQ(theirs.generation, ours.Generation());
    EXPECT_EQ(CountTreeStates(theirs)[1], ours.Population());
    const TreeBox box = LiveBox(theirs);
    const CellRect live = ours.LiveBounds();
    ASSERT_EQ((CellRect{box.x, box.y, box.width, box.height}), live);
    EXPECT_EQ(TreeToGrid(theirs, box), TreeToGrid(mine, box));
}

struct Case {
    const char* name;
    Grid start;
    std::int64_t generations;
};

TEST(HashGolly, GunAndSoupMatchTheOutsideSimulatorBothWays) {
    ASSERT_TRUE(fs::exists(kBgolly)) << "the outside simulator is missing: " << kBgolly;
    const LoadedRule rule(FindPlugin("juniper").path, {});
    const fs::path dir = fs::temp_directory_path() / ("grove-hash-golly-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const Grid gun = ParseRle(
                         "x = 36, y = 9\n24bo$22bobo$12b2o6b2o12b2o$11bo3bo4b2o12b2o$2o8bo5bo3b2o$2o8bo3bob2o4bobo$"
                         "10bo5bo7bo$11bo3bo$12b2o!")
                         .grid;
    for (const Case& c : {Case{"gun", gun, 10007}, Case{"soup", MakeSoup(64, 64, 0.35, {1}, 5), 3001}}) {
        SCOPED_TRACE(c.name);
        const fs::path start = dir / (std::string(c.name) + ".rle");
        WriteFileAtomically(start.string(), FormatRle(c.start, "B3/S23"));
        HashStepper ours(RefOf(rule));
        ours.Load(TreeFromGrid(c.start, 0, 0));
        ASSERT_FALSE(ours.Advance(c.generations));
        ExpectSameCells(ours, RunTheirs(start, c.generations, dir / "theirs.mc"));

        // They continue from what we wrote, and we from what they wrote.
        CellTree mine = ours.Export();
        mine.rule = "B3/S23";
        const fs::path written = dir / "ours.mc";
        WriteFileAtomically(written.string(), FormatMacrocell(mine));
        const CellTree theirs = RunTheirs(written, c.generations + 999, dir / "theirs-on.mc");
        ASSERT_FALSE(ours.Advance(999));
        ExpectSameCells(ours, theirs);
        HashStepper fromTheirs(RefOf(rule), theirs.generation);
        fromTheirs.Load(theirs);
        ASSERT_FALSE(fromTheirs.Advance(1000));
        ASSERT_FALSE(ours.Advance(1000));
        ExpectSameCells(fromTheirs, ours.Export());
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace grove::test
