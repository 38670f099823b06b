// grove run with the hash engine, as a user drives it: huge generation
// counts, macrocell files out and back in, and clear refusals.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "formats/macrocell.h"
#include "host_paths.h"
#include "shell.h"
#include "test_support.h"

namespace grove::test {
namespace {

namespace fs = std::filesystem;

using Result = ShellResult;

Result RunGrove(const std::string& args) {
    return RunShell(std::string(kGroveProgram) + " --plugin-dir " +
                    fs::path(FindPlugin("juniper").path).parent_path().string() + " " + args);
}

class HashCli : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("grove-hash-cli-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "gun.rle") << "x = 36, y = 9, rule = B3/S23\n24bo$22bobo$12b2o6b2o12b2o$11bo3bo4b2o12b2o$"
                                           "2o8bo5bo3b2o$2o8bo3bob2o4bobo$10bo5bo7bo$11bo3bo$12b2o!\n";
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(HashCli, AGliderGunToGenerationTwoToTheThirtyAndOnFromItsMacrocellFile) {
    const Result r = RunGrove("run juniper --pattern " + Path("gun.rle") +
                              " --algo hash --generations 1073741824 --out " + Path("gun.mc"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("on the plane, hash engine"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("now at generation 1073741824"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("population: 178957021,"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("nodes: "), std::string::npos) << r.output;
    const CellTree written = ReadMacrocellFile(Path("gun.mc"));
    EXPECT_EQ(written.generation, 1073741824);
    // States 0 and 1 only: written under juniper's equivalent rule, which other programs read.
    EXPECT_EQ(written.rule, "B3/S23");
    EXPECT_EQ(CountTreeStates(written)[1], 178957021);

    // On from the file, by an odd count in single steps and in one go.
    for (const char* step : {"1", "2^20"}) {
        const Result on = RunGrove("run juniper --pattern " + Path("gun.mc") + " --algo hash --step " + step +
                                   " --generations 45 -q --out " + Path("on.mc"));
        ASSERT_EQ(on.status, 0) << on.output;
        const CellTree after = ReadMacrocellFile(Path("on.mc"));
        EXPECT_EQ(after.generation, 1073741824 + 45);
        // 45 generations add one glider and a half: 5 cells, and the gun's phase.
        EXPECT_EQ(CountTreeStates(after)[1], 178957021 + 5 + 3);
    }
}

TEST_F(HashCli, RefusesWhatItCannotRunAndNamesWhy) {
    struct Case {
        std::string args;
        const char* says;
    };
    const Case cases[] = {
        {"run cedar --algo hash", "reads_generation"},
        {"run juniper --algo hash --edge torus", "plane only"},
        {"run juniper --algo hash --step 2^x", "not N or 2^K"},
        {"run juniper --algo hash --max-memory 12Q", "not N, NK, NM or NG"},
    };
    for (const auto& c : cases) {
        const Result r = RunGrove(c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    }
}

}  // namespace
}  // namespace grove::test
