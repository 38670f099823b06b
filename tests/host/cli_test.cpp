// The grove program end to end: what a user sees on good and bad input.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host_paths.h"
#include "formats/rle.h"
#include "test_support.h"

namespace grove::test {
namespace {

namespace fs = std::filesystem;

struct Result {
    int status;
    std::string output;
};

Result RunGrove(const std::string& args) {
    const std::string command = std::string(kGroveProgram) + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer;
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class Cli : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("grove-cli-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string File(const std::string& name, const std::string& content) {
        const fs::path p = dir_ / name;
        std::ofstream(p) << content;
        return p.string();
    }
    fs::path dir_;
};

TEST_F(Cli, RunsARuleAndWritesEveryOutput) {
    const std::string elm = FindPlugin("elm").path;
    const auto out = (dir_ / "end.rle").string();
    const auto png = (dir_ / "end.png").string();
    const auto gif = (dir_ / "run.gif").string();
    const Result r = RunGrove("run " + elm + " --size 48x32 --generations 20 --threads 2 --out " + out + " --png " +
                              png + " --gif " + gif + " --every 5 --scale 2");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("elm: 20 generations on 48x32 torus, tile engine, 2 threads"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("population:"), std::string::npos);
    EXPECT_EQ(ReadRleFile(out).grid.width, 48);
    EXPECT_GT(fs::file_size(png), 100u);
    EXPECT_GT(fs::file_size(gif), 100u);
}

TEST_F(Cli, APlaneRunStartsWhereAndWhenItsPatternSays) {
    const std::string juniper = FindPlugin("juniper").path;
    const auto start = File("glider.rle", "#CXRLE Pos=1000000000000,-5 Gen=77\nx = 3, y = 3, rule = juniper\nbo$2bo$3o!\n");
    const auto out = (dir_ / "end.rle").string();
    Result r = RunGrove("run " + juniper + " --pattern " + start + " --edge plane --generations 8 --out " + out);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("tile engine"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("now at generation 85"), std::string::npos) << r.output;
    const Pattern end = ReadRleFile(out);
    EXPECT_EQ(end.x, 1000000000000 + 2);
    EXPECT_EQ(end.y, -5 + 2);
    EXPECT_EQ(end.generation, 85);
    // A given start generation wins over the file's.
    r = RunGrove("run " + juniper + " --pattern " + start + " --edge plane --generations 8 --start-generation 0 -q --out " +
                 out);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadRleFile(out).generation, 8);

    r = RunGrove("bench " + juniper + " --pattern " + start + " --edge plane --generations 16");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("juniper    tile"), std::string::npos) << r.output;
    // Coordinates so far out that stepping would overflow them are refused.
    const auto far = File("far.rle", "#CXRLE Pos=9223372036854775807,0\nx = 1, y = 1, rule = juniper\no!\n");
    r = RunGrove("run " + juniper + " --pattern " + far + " --edge plane --generations 3");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("within 2^62 cells"), std::string::npos) << r.output;

    r = RunGrove("bench " + juniper + " --pattern " + start + " --edge plane --algo dense");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("bounded grids only"), std::string::npos) << r.output;
}

TEST_F(Cli, BadInputIsRefusedClearlyAndLeavesNoFile) {
    const std::string elm = FindPlugin("elm").path;
    const auto out = (dir_ / "never.rle").string();
    struct Case {
        std::string args;
        std::string message;
    };
    const Case kCases[] = {
        {"run " + elm + " --pattern " + File("bad.rle", "x = 3, y = 3\nbo$2bz$3o!\n"), "bad.rle:2:6: unknown token 'z'"},
        {"run " + elm + " --size 4x4 --pattern " + File("big.rle", "x = 9, y = 2\n9o!\n"), "larger than the 4x4 grid"},
        {"run no-such-rule", "no plug-in named 'no-such-rule'"},
        {"run " + elm + " --size 12", "size must look like WxH"},
        {"run " + elm + " --edge moebius", "--edge"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        const Result r = RunGrove(c.args + " --out " + out);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(Cli, InfoShowsExportsAndSetUp) {
    const Result r = RunGrove(std::string("info ") + FindPlugin("elm").path);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("exports: CARule CASetup"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("rule kind 2, 256 states"), std::string::npos) << r.output;
}

TEST_F(Cli, FindsPluginsByNameOnTheSearchPath) {
    const std::string dir = fs::path(FindPlugin("elm").path).parent_path().string();
    const Result r = RunGrove("--plugin-dir " + dir + " info elm");
    EXPECT_EQ(r.status, 0) << r.output;
    setenv("GROVE_PLUGIN_PATH", ("/nonexistent:" + dir).c_str(), 1);
    const Result viaEnv = RunGrove("info elm");
    unsetenv("GROVE_PLUGIN_PATH");
    EXPECT_EQ(viaEnv.status, 0) << viaEnv.output;
}

}  // namespace
}  // namespace grove::test
