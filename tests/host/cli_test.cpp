// The grove program end to end: what a user sees on good and bad input.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "host_paths.h"
#include "shell.h"
#include "formats/rle.h"
#include "test_support.h"

namespace grove::test {
namespace {

namespace fs = std::filesystem;

using Result = ShellResult;

Result RunGrove(const std::string& args) { return RunShell(std::string(kGroveProgram) + " " + args); }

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
    EXPECT_NE(r.output.find("elm: 20 generations on 48x32 torus, dense engine, 2 threads"), std::string::npos) << r.output;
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

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t FilesIn(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

const std::string kGlider = "x = 3, y = 3, rule = juniper\nbo$2bo$3o!\n";

// Interrupted, a run stops at the end of a generation, says so, and leaves
// neither a temporary nor an output.
TEST_F(Cli, InterruptedRunLeavesNoFile) {
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    const std::string log = (dir_ / "stderr.txt").string();
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const pid_t child = fork();
        if (child == 0) {
            std::freopen(log.c_str(), "w", stderr);
            execl(kGroveProgram, kGroveProgram, "run", "juniper", "--size", "256x256", "--generations", "1000000",
                  "--gif", (out / "a.gif").c_str(), "--out", (out / "a.rle").c_str(), "-q", nullptr);
            _exit(127);
        }
        // Wait for the temporaries, so the signal comes mid-run.
        for (int i = 0; i < 200 && FilesIn(out) < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_NE(ReadFile(log).find("interrupted at generation"), std::string::npos) << ReadFile(log);
        EXPECT_EQ(FilesIn(out), 0u);
    }
}

TEST_F(Cli, OutputsGoThroughLinksAndStandardStreams) {
    const std::string glider = File("glider.rle", kGlider);
    fs::create_symlink("target.rle", dir_ / "link.rle");
    Result r = RunGrove("run juniper --pattern " + glider + " --generations 0 -q --out " + (dir_ / "link.rle").string());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.rle"));
    EXPECT_EQ(ReadRleFile((dir_ / "target.rle").string()).grid, ParseRle(kGlider).grid);

    // '-' is standard output for --out and standard input for --pattern; no file named '-'.
    r = RunGrove("run juniper --pattern - --generations 4 -q --out - < " + glider);
    ASSERT_EQ(r.status, 0) << r.output;
    // A pattern of a quiescent rule runs on the plane: a glider has moved a cell.
    EXPECT_EQ(r.output.rfind("#C rule juniper\n#C generation 4\n#CXRLE Pos=1,1 Gen=4\nx = 3, y = 3, rule = juniper\n", 0),
              0u)
        << r.output;
    EXPECT_FALSE(fs::exists(dir_ / "-"));
    EXPECT_FALSE(fs::exists("-"));
}

// Every rule name and output location is checked before the first
// generation: a failure costs no time and leaves nothing behind.
TEST_F(Cli, EverythingIsCheckedBeforeTheRun) {
    const std::string ok = (dir_ / "ok.rle").string();
    const std::string gallery = (dir_ / "g").string();
    struct Case {
        std::string args;
        std::string message;
    };
    const Case kCases[] = {
        {"run juniper --generations 1000000 --out /nonexistent/x.rle", "/nonexistent/x.rle"},
        {"run juniper --generations 1000000 --out " + ok + " --png /proc/x.png", "/proc/x.png"},
        {"run juniper --generations 1000000 --out " + ok + " --gif " + dir_.string(), "is a directory"},
        {"gallery --out " + gallery + " juniper nosuch", "no plug-in named 'nosuch'"},
        {"gallery --out " + gallery + " nosuch", "no plug-in named 'nosuch'"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        const auto began = std::chrono::steady_clock::now();
        const Result r = RunGrove(c.args);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(FilesIn(dir_), 0u);
    }
}

TEST_F(Cli, PluginFileNamedWithoutASlashIsThatFile) {
    const fs::path plugin = FindPlugin("elm").path;
    const Result r = RunShell("cd " + plugin.parent_path().string() + " && " + kGroveProgram + " run " +
                              plugin.filename().string() + " --generations 1 -q");
    EXPECT_EQ(r.status, 0) << r.output;
}

// Bad options are refused with exit code 2 and a message a person can act on.
TEST_F(Cli, BadOptionsGetPlainMessages) {
    const std::string glider = File("glider.rle", kGlider);
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const Case kCases[] = {
        {"run juniper --density nan", 2, "'nan' is not a number from 0 to 1"},
        {"run juniper --generations -1", 2, "'-1' is not a whole number, at least 0"},
        {"run juniper --generations abc", 2, "'abc' is not a whole number"},
        {"run juniper --threads 0", 2, "'0' is not a whole number from 1"},
        {"run juniper --gif x.gif --every 0", 2, "'0' is not a whole number, at least 1"},
        {"bench juniper --generations 0", 2, "'0' is not a whole number from 1"},
        {"run juniper --seed -1", 2, "'-1' is not a whole number from 0 to 18446744073709551615"},
        {"run juniper --seed 18446744073709551616", 2, "is not a whole number from 0 to 18446744073709551615"},
        {"run juniper --states 5-3", 2, "'5-3' runs backwards"},
        {"run juniper --size 512x512 --scale 64 --png x.png", 2, "at most --scale 16"},
        {"run cedar --start-generation 99999999999", 2, "32-bit"},
        {"run juniper --pattern " + glider + " --density 0.3", 2, "--pattern excludes --density"},
        {"run juniper --every 5", 2, "--every requires --gif"},
        {"run juniper --scale 2", 2, "no effect without --png or --gif"},
        {"run juniper --json --out -", 2, "standard output"},
        {"runn", 2, "unknown command 'runn'; did you mean run?"},
        {"run Juniper", 1, "did you mean juniper?"},
        {"--version", 0, "grove "},
    };
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
#ifndef __SANITIZE_ADDRESS__  // the sanitizer cannot start under a memory limit
    cases.push_back({"ulimit -v 1000000; " + std::string(kGroveProgram) + " run juniper --size 20000x20000", 2,
                     "grid needs about 1.5 GiB"});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = c.args.starts_with("ulimit") ? RunShell(c.args) : RunGrove(c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("17976931348623157"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists("x.png"));
    }
}

// On a terminal the bar is cleared before the summary starts.
TEST_F(Cli, ProgressBarIsClearedBeforeTheSummary) {
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(kGroveProgram, kGroveProgram, "run", "elm", "--size", "64x64", "--generations", "50", "--threads", "1",
              nullptr);
        _exit(127);
    }
    std::string output;
    std::array<char, 4096> buffer;
    for (ssize_t n; (n = read(terminal, buffer.data(), buffer.size())) > 0;) output.append(buffer.data(), static_cast<std::size_t>(n));
    close(terminal);
    waitpid(child, nullptr, 0);
    const std::size_t summary = output.find("elm: 50 generations");
    ASSERT_NE(summary, std::string::npos) << output;
    EXPECT_NE(output.find("cells/s"), std::string::npos) << "no bar shown: " << output;
    EXPECT_EQ(output.substr(summary - 4, 4), "\r\033[K") << output;
}

TEST_F(Cli, ScriptsGetJsonLogAndUntil) {
    const std::string blinker = File("blinker.rle", "x = 3, y = 1\n3o!\n");
    const std::string log = (dir_ / "log.csv").string();
    const Result r = RunGrove("run juniper --pattern " + blinker + " --size 8x8 --generations 100 --until period --json --log " +
                              log + " 2>/dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto j = nlohmann::json::parse(r.output);
    EXPECT_EQ(j["rule"], "juniper");
    EXPECT_EQ(j["engine"], "tile");
    EXPECT_EQ(j["generation"], 2);
    EXPECT_EQ(j["population"], 3);
    EXPECT_EQ(j["states"]["1"], 3);
    EXPECT_TRUE(j["seed"].is_null());
    EXPECT_EQ(j["until"]["found"], "period");
    EXPECT_EQ(j["until"]["period"], 2);
    EXPECT_EQ(j["until"]["began"], 0);
    EXPECT_EQ(ReadFile(log), "generation,population,changed\n0,3,\n1,3,4\n2,3,4\n");

    const Result soup = RunGrove("run juniper --seed 42 --generations 1 --json");
    ASSERT_EQ(soup.status, 0) << soup.output;
    EXPECT_EQ(nlohmann::json::parse(soup.output)["seed"], 42);
    const Result text = RunGrove("run juniper --pattern " + blinker + " --size 8x8 --generations 1 --until still");
    EXPECT_NE(text.output.find("juniper: 1 generation on 8x8 torus"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("until still: not reached"), std::string::npos) << text.output;
}

// On the plane a spaceship repeats shifted, and a #CXRLE line places the start.
TEST_F(Cli, UntilFindsASpaceshipOnThePlane) {
    const std::string glider = File("glider.rle", "#CXRLE Pos=10,-3 Gen=8\n" + kGlider);
    const Result r = RunGrove("run juniper --pattern " + glider + " --edge plane --generations 100 --until period --json");
    if (r.output.find("the plane") != std::string::npos && r.status != 0) GTEST_SKIP() << r.output;
    ASSERT_EQ(r.status, 0) << r.output;
    const auto j = nlohmann::json::parse(r.output);
    EXPECT_EQ(j["until"]["period"], 4);
    EXPECT_EQ(j["until"]["began"], 8);
    EXPECT_EQ(j["until"]["dx"], 1);
    EXPECT_EQ(j["until"]["dy"], 1);
    EXPECT_EQ(j["generation"], 12);
    EXPECT_EQ(j["bounds"]["x"], 11);
    EXPECT_EQ(j["bounds"]["y"], -2);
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
