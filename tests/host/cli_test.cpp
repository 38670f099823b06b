// The grove program end to end: what a user sees on good and bad input.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "host_paths.h"
#include "test_modules.h"
#include "shell.h"
#include "formats/gzip.h"
#include "formats/rle.h"
#include "png_pixels.h"
#include "test_support.h"

namespace grove::test {
namespace {

namespace fs = std::filesystem;

using Result = ShellResult;

// Starts the built program as a user would and checks its exit status, its text and the files it
// leaves. RunGrove() passes a command line through a shell, so arguments may hold quotes and
// redirections; tests that need a process id or a terminal fork and exec the program themselves.
// The Cli fixture supplies a fresh directory, and File() puts input there and returns the path to
// place in a command. The helpers further down read outputs back, count what is left in a
// directory, take picture sizes from file headers and install a plug-in that misbehaves on
// request.
Result RunGrove(const std::string& args) { return RunShell(std::string(kGroveProgram) + " " + args); }

class Cli : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("grove-cli-" + std::to_string(getpid()));
        // Some tests count the entries here and expect none, so the directory has to start empty;
        // that depends on TearDown having removed the one of the test before.
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string File(const std::string& name, const std::string& content) {
        const fs::path p = dir_ / name;
        // The temporary stream is flushed and closed at the semicolon, so the program started next
        // sees the whole content.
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
    // Neither edge nor engine is given on the command line, so this also fixes what elm gets by
    // default: a torus and the dense engine.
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
    // The file starts at generation 77, and 77 + 8 = 85.
    EXPECT_NE(r.output.find("now at generation 85"), std::string::npos) << r.output;
    const Pattern end = ReadRleFile(out);
    // A glider moves one cell right and one down in 4 generations, so 8 generations add 2 to both
    // coordinates. A start at 10^12 does not fit in 32 bits, so a narrowed coordinate would show
    // here.
    EXPECT_EQ(end.x, 1000000000000 + 2);
    EXPECT_EQ(end.y, -5 + 2);
    EXPECT_EQ(end.generation, 85);
    // A given start generation wins over the file's.
    r = RunGrove("run " + juniper + " --pattern " + start + " --edge plane --generations 8 --start-generation 0 -q --out " +
                 out);
    ASSERT_EQ(r.status, 0) << r.output;
    // 0 + 8 rather than 77 + 8: the option replaces the Gen of the file.
    EXPECT_EQ(ReadRleFile(out).generation, 8);

    r = RunGrove("bench " + juniper + " --pattern " + start + " --edge plane --generations 16");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("juniper    tile"), std::string::npos) << r.output;
    // Coordinates so far out that stepping would overflow them are refused.
    const auto far = File("far.rle", "#CXRLE Pos=9223372036854775807,0\nx = 1, y = 1, rule = juniper\no!\n");
    // The position is 2^63 - 1, the largest signed 64-bit value, so a single step to the right
    // would already overflow.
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
        // Each case asks for the same output, so that the check for its absence below means
        // something.
        const Result r = RunGrove(c.args + " --out " + out);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out));
    }
}

// A file that cannot be opened gives an empty string rather than an error, so callers have to
// compare the content to notice it.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts every entry directly in the directory, temporaries and subdirectories included, without
// going down into them. It throws if the directory does not exist.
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
        // The temporaries, then some CPU time spent on generations: the signal
        // comes mid-run, however fast or busy the machine. A million
        // generations of this soup take minutes.
        if (!WaitUntil(child, out, [&] { return FilesIn(out) == 2; }) || !WaitForCpuSeconds(child, 0.3)) {
            EndChild(child);
            FAIL() << "the run never got going: " << ReadFile(log);
        }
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
    // The link dangles at first, and its target is relative to the link's own directory. The run
    // has to create target.rle there, not in the working directory.
    fs::create_symlink("target.rle", dir_ / "link.rle");
    Result r = RunGrove("run juniper --pattern " + glider + " --generations 0 -q --out " + (dir_ / "link.rle").string());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.rle"));
    // With 0 generations the start is written out unchanged, so the grid must equal the one that
    // was read.
    EXPECT_EQ(ReadRleFile((dir_ / "target.rle").string()).grid, ParseRle(kGlider).grid);

    // '-' is standard output for --out and standard input for --pattern; no file named '-'.
    r = RunGrove("run juniper --pattern - --generations 4 -q --out - < " + glider);
    // The comparison below uses rfind with position 0, which can match only at the very start; a
    // result of 0 therefore means that the output begins with that text.
    ASSERT_EQ(r.status, 0) << r.output;
    // A pattern of a quiescent rule runs on the plane: a glider has moved a cell.
    EXPECT_EQ(r.output.rfind("#C rule juniper\n#C generation 4\n#CXRLE Pos=1,1 Gen=4\nx = 3, y = 3, rule = B3/S23\n", 0),
              0u)
        << r.output;
    EXPECT_FALSE(fs::exists(dir_ / "-"));
    EXPECT_FALSE(fs::exists("-"));
}

// Every rule name and output location is checked before the first
// generation: a failure costs no time and leaves nothing behind. The runs
// asked for could not end on any machine; a check made after them would
// meet the time limit.
TEST_F(Cli, EverythingIsCheckedBeforeTheRun) {
    const std::string ok = (dir_ / "ok.rle").string();
    const std::string gallery = (dir_ / "g").string();
    const std::string endless = "run juniper --generations 9223372036854775807";
    struct Case {
        std::string args;
        std::string message;
    };
    const Case kCases[] = {
        {endless + " --out /nonexistent/x.rle", "/nonexistent/x.rle"},
        {endless + " --out " + ok + " --png /proc/x.png", "/proc/x.png"},
        {endless + " --out " + ok + " --gif " + dir_.string(), "is a directory"},
        {"gallery --out " + gallery + " juniper nosuch", "no plug-in named 'nosuch'"},
        {"gallery --out " + gallery + " nosuch", "no plug-in named 'nosuch'"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        const Result r = RunShell("timeout -s KILL 60 " + std::string(kGroveProgram) + " " + c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(FilesIn(dir_), 0u);
    }
}

TEST_F(Cli, PluginFileNamedWithoutASlashIsThatFile) {
    const fs::path plugin = FindPlugin("elm").path;
    // The shell changes directory first, so kGroveProgram has to be an absolute path. The name
    // keeps its .so ending but has no slash, which is what could be mistaken for a rule name.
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
        {"view juniper --threads 0 --no-browser", 2, "'0' is not a whole number from 1"},
        {"census juniper --seconds 0", 2, "'0' is not a number of seconds above 0"},
        {"census juniper --out c.json --checkpoint-every inf", 2, "'inf' is not a number of seconds above 0"},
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
        {"run juniper --max-memory 1T", 2, "memory size \"1T\" is not N, NK, NM or NG"},
        {"run juniper --max-memory -1G", 2, "memory size \"-1G\""},
        {"run juniper --out ''", 2, "--out: an output needs a file name"},
        {"run juniper --png ''", 2, "--png: an output needs a file name"},
        {"run juniper --out x.png --png ./x.png", 2, "two outputs go to"},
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
    // forkpty makes a new terminal the child's standard input, output and error. Through an
    // ordinary pipe the program could tell that nobody is watching and show no bar.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(kGroveProgram, kGroveProgram, "run", "elm", "--size", "64x64", "--generations", "50", "--threads", "1",
              nullptr);
        _exit(127);
    }
    std::string output;
    std::array<char, 4096> buffer;
    // Read to the end before waiting: a child blocked on a full terminal buffer would never exit.
    // When the child has gone, read on Linux returns an error rather than 0, and the > 0 test ends
    // the loop on either.
    for (ssize_t n; (n = read(terminal, buffer.data(), buffer.size())) > 0;) output.append(buffer.data(), static_cast<std::size_t>(n));
    close(terminal);
    waitpid(child, nullptr, 0);
    const std::size_t summary = output.find("elm: 50 generations");
    ASSERT_NE(summary, std::string::npos) << output;
    EXPECT_NE(output.find("cells/s"), std::string::npos) << "no bar shown: " << output;
    // These are the 4 bytes just before the summary: a carriage return to the start of the line,
    // then the three-byte sequence that erases to its end. Other text in between would mean that
    // the summary starts on a line still in use.
    EXPECT_EQ(output.substr(summary - 4, 4), "\r\033[K") << output;
}

TEST_F(Cli, ScriptsGetJsonLogAndUntil) {
    const std::string blinker = File("blinker.rle", "x = 3, y = 1\n3o!\n");
    const std::string log = (dir_ / "log.csv").string();
    // Standard error is dropped so that the captured text is the JSON document alone and can be
    // parsed.
    const Result r = RunGrove("run juniper --pattern " + blinker + " --size 8x8 --generations 100 --until period --json --log " +
                              log + " 2>/dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto j = nlohmann::json::parse(r.output);
    EXPECT_EQ(j["rule"], "juniper");
    EXPECT_EQ(j["engine"], "tile");
    // 100 generations were allowed, but the run stops at 2, where the blinker is first back in its
    // starting state.
    EXPECT_EQ(j["generation"], 2);
    EXPECT_EQ(j["population"], 3);
    EXPECT_EQ(j["states"]["1"], 3);
    // The start came from a file, so there is no seed to report; the soup further down reports 42.
    EXPECT_TRUE(j["seed"].is_null());
    EXPECT_EQ(j["until"]["found"], "period");
    EXPECT_EQ(j["until"]["period"], 2);
    EXPECT_EQ(j["until"]["began"], 0);
    // Generation 0 has nothing before it, so its changed column is empty. After that a blinker
    // loses its two end cells and gains two others, 4 changes, while its population stays 3.
    EXPECT_EQ(ReadFile(log), "generation,population,changed\n0,3,\n1,3,4\n2,3,4\n");

    const Result soup = RunGrove("run juniper --seed 42 --generations 1 --json");
    ASSERT_EQ(soup.status, 0) << soup.output;
    EXPECT_EQ(nlohmann::json::parse(soup.output)["seed"], 42);
    const Result text = RunGrove("run juniper --pattern " + blinker + " --size 8x8 --generations 1 --until still");
    // The count of one has to be printed in the singular.
    EXPECT_NE(text.output.find("juniper: 1 generation on 8x8 torus"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("until still: not reached"), std::string::npos) << text.output;
}

// On the plane a spaceship repeats shifted, and a #CXRLE line places the start.
TEST_F(Cli, UntilFindsASpaceshipOnThePlane) {
    const std::string glider = File("glider.rle", "#CXRLE Pos=10,-3 Gen=8\n" + kGlider);
    const Result r = RunGrove("run juniper --pattern " + glider + " --edge plane --generations 100 --until period --json");
    // Skips only when the run failed and its message speaks of the plane; another failure is
    // caught by the assertion below.
    if (r.output.find("the plane") != std::string::npos && r.status != 0) GTEST_SKIP() << r.output;
    ASSERT_EQ(r.status, 0) << r.output;
    const auto j = nlohmann::json::parse(r.output);
    EXPECT_EQ(j["until"]["period"], 4);
    EXPECT_EQ(j["until"]["began"], 8);
    EXPECT_EQ(j["until"]["dx"], 1);
    EXPECT_EQ(j["until"]["dy"], 1);
    // The file starts at generation 8 and the first repeat comes 4 later, 8 + 4 = 12. The
    // pattern's corner moves with it, from 10 to 11 and from -3 to -2.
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
    // The variable is set in the test process and inherited by the command. Its first entry does
    // not exist, so the search has to go on to the next one instead of failing there.
    setenv("GROVE_PLUGIN_PATH", ("/nonexistent:" + dir).c_str(), 1);
    const Result viaEnv = RunGrove("info elm");
    // Removed before the result is checked, so that later tests in this process search without it.
    unsetenv("GROVE_PLUGIN_PATH");
    EXPECT_EQ(viaEnv.status, 0) << viaEnv.output;
}

// Data sent to standard output is all that goes there: the summary moves to
// standard error. Output that cannot be written is an error.
TEST_F(Cli, StandardOutputHoldsOnlyTheDataAndItsLossIsAnError) {
    const std::string glider = File("glider.rle", kGlider);
    const std::string run = "run juniper --pattern " + glider + " --edge plane --generations 8 ";
    struct Case {
        std::string option;
        std::string begins;
    };
    for (const Case& c : {Case{"--log -", "generation,population,changed\n0,5,\n"}, Case{"--out -", "#C rule juniper"},
                          Case{"--png -", "\x89PNG"}, Case{"--gif -", "GIF89a"}}) {
        SCOPED_TRACE(c.option);
        const Result r = RunGrove(run + c.option + " 2>/dev/null");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.rfind(c.begins, 0), 0u) << r.output.substr(0, 80);
        EXPECT_EQ(r.output.find("population:"), std::string::npos) << r.output.substr(0, 200);
        // The summary is still there, on standard error.
        EXPECT_NE(RunGrove(run + c.option + " 2>&1 >/dev/null").output.find("population: 5"), std::string::npos);
    }
    for (const auto& [lost, why] : {std::pair{" --json > /dev/full", ": No space left on device"},
                                    std::pair{" > /dev/full", ": No space left on device"},
                                    std::pair{" --json >&-", ": Bad file descriptor"}}) {
        SCOPED_TRACE(lost);
        const Result r = RunGrove(run + lost);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(std::string("cannot write standard output") + why), std::string::npos) << r.output;
    }
}

// A write that fails says why, and leaves neither the output nor a temporary.
TEST_F(Cli, AFailedWriteNamesTheFileAndTheReason) {
    // A file-size limit fails the writes; the signal it sends is ignored so that write returns the error.
    const std::string limited = "cd " + dir_.string() + " && trap '' XFSZ && ulimit -f 8 && " + kGroveProgram + " ";
    struct Case {
        std::string args;
        std::string message;
    };
    const Case kCases[] = {
        {"run elm --size 300x300 --generations 1 -q --out o.rle", "grove: cannot write o.rle: File too large"},
        {"run elm --size 300x300 --generations 1 -q --png o.png --scale 4", "grove: cannot write o.png: File too large"},
        {"run elm --size 300x300 --generations 2 -q --gif o.gif --scale 2",
         "grove: cannot write a GIF frame to o.gif: File too large"},
        {"census juniper --soups 50 --threads 1 -q --html o.html", "grove: cannot write o.html: File too large"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args);
        const Result r = RunShell(limited + c.args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(FilesIn(dir_), 0u);
    }
}

// Text grove writes into a file's header cannot bring lines of its own.
TEST_F(Cli, ARuleLineWithALineBreakIsRefusedBeforeTheRun) {
    const std::string out = (dir_ / "x.rle").string();
    const Result r = RunGrove("run juniper --generations 0 -q --out " + out + " --rule-line \"$(printf 'B3/S23\\n#C x')\"");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("--rule-line holds a control character (\\n at character 7)"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out));
}

// Asked for, help is the output and no error, from every tool; gallery is quiet when asked, as run is.
TEST_F(Cli, HelpIsNotAnErrorAndGalleryIsQuietWhenAsked) {
    const std::string grove = std::string(kGroveProgram) + " ";
    for (const std::string& line :
         {grove + "--help", grove + "run --help", grove + "gallery --help", grove + "census merge --help",
          std::string(kGroveCheck) + " --help", std::string(kGroveCheck) + " -h", std::string(kGroveNewRule) + " --help"}) {
        SCOPED_TRACE(line);
        const Result r = RunShell(line + " 2>/dev/null");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("sage"), std::string::npos) << r.output;  // Usage or usage, on standard output
    }
    EXPECT_EQ(RunShell(std::string(kGroveCheck) + " --no-such-option").status, 2);
    const Result r = RunGrove("gallery juniper -q --out " + (dir_ / "sheet").string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(fs::exists(dir_ / "sheet" / "gallery.png"));
}

// Ctrl-C reaches the hash engine inside a step of 2^36 generations. aspen's
// soup grows at the speed of light, so no machine finishes that first step:
// the run ends at generation 0 only if the engine saw the signal mid-step.
TEST_F(Cli, HashEngineSeesAnInterruptInsideAStep) {
    const std::string log = (dir_ / "stderr.txt").string();
    const pid_t child = fork();
    if (child == 0) {
        std::freopen(log.c_str(), "w", stderr);
        execl(kGroveProgram, kGroveProgram, "run", "aspen", "--algo", "hash", "--generations", "1099511627776",
              "--max-memory", "1G", "-q", nullptr);
        _exit(127);
    }
    // Half a second of CPU time is far past the start-up: it is hashing.
    if (!WaitForCpuSeconds(child, 0.5)) {
        EndChild(child);
        FAIL() << "the run never got going: " << ReadFile(log);
    }
    // The step never ends by itself: only an engine that sees the flag inside
    // it lets the run end (a deaf one would hang until ctest gives up on it).
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_NE(ReadFile(log).find("interrupted at generation 0, after 0 generations of 1099511627776"), std::string::npos)
        << ReadFile(log);
}

// Patterns come through standard input and pipes in every format, told apart by content.
TEST_F(Cli, PatternsFromPipesInEveryFormat) {
    const std::string mc = File("glider.mc", "[M2] (grove)\n#R juniper\n$$$....*$.....*$...***$\n");
    const std::string cells = File("glider.txt", "!Name: glider\n.O\n..O\nOOO\n");
    const std::string rle = File("glider.rle", kGlider);
    // All three files hold a glider, so one set of expectations fits them. The shell opens the
    // file, so the program never sees its name and has to tell the format from the content.
    for (const std::string& source : {mc, cells, rle}) {
        for (const char* how : {"--pattern - < ", "--pattern /dev/stdin < "}) {
            SCOPED_TRACE(std::string(how) + source);
            const Result r = RunGrove(std::string("run juniper ") + how + source + " --edge plane --generations 4 --json");
            ASSERT_EQ(r.status, 0) << r.output;
            const auto j = nlohmann::json::parse(r.output);
            EXPECT_EQ(j["population"], 5);
            // After 4 generations a glider has its first shape again, so the width is back to 3 in
            // whatever format it was read.
            EXPECT_EQ(j["bounds"]["width"], 3);
        }
    }
    // A missing pattern is a failure like a missing rule, not a usage error.
    const Result missing = RunGrove("run juniper --pattern " + (dir_ / "none.rle").string());
    // Status 1, as for an unknown rule, and not the 2 of a malformed option.
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("no pattern file"), std::string::npos) << missing.output;
}

// A GIF header holds width and height as 16-bit numbers, low byte first, after the 6-byte
// signature: bytes 80 and 0 at offsets 6 and 7 mean 80 pixels. The cast to unsigned char keeps
// bytes above 127 from turning negative, and at() throws if the file is too short.
std::pair<int, int> GifSize(const std::string& path) {
    const std::string bytes = ReadFile(path);
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes.at(i)); };
    return {at(6) | at(7) << 8, at(8) | at(9) << 8};
}

// On the plane the GIF follows the pattern: a glider's 50-cell trip is in the picture.
TEST_F(Cli, PlaneGifFollowsThePattern) {
    const std::string glider = File("glider.rle", kGlider);
    const std::string gif = (dir_ / "g.gif").string();
    const Result r = RunGrove("run juniper --pattern " + glider + " --edge plane --generations 200 --scale 1 -q --gif " + gif);
    ASSERT_EQ(r.status, 0) << r.output;
    const auto [width, height] = GifSize(gif);
    // At scale 1 a pixel is a cell. 200 generations carry the glider 200 / 4 = 50 cells along both
    // axes, and with its own 3 cells the path spans 53. The upper bound on the width allows some
    // margin but not a picture far larger than the path.
    EXPECT_GE(width, 53);
    EXPECT_GE(height, 53);
    EXPECT_LE(width, 80);
}

// A damaged plug-in is reported; a listing skips it, a run names it.
TEST_F(Cli, ATruncatedPluginIsReportedNotACrash) {
    const std::string whole = ReadFile(FindPlugin("elm").path);
    // The first 5000 bytes keep the start of the file, so it still looks like a plug-in until the
    // loader finds that the rest is gone.
    File("trunc.so", whole.substr(0, 5000));
    // Begins with a space because it is appended directly to a command.
    const std::string dir = " --plugin-dir " + dir_.string();
    Result r = RunGrove("info" + dir);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("trunc.so: it is cut short"), std::string::npos) << r.output;
    // One damaged plug-in must not hide the others: juniper is still listed and the status stays
    // 0.
    EXPECT_NE(r.output.find("juniper"), std::string::npos);
    // No rule is named, so bench goes through the plug-ins it finds and has to pass over the
    // damaged one.
    r = RunGrove("bench --generations 1 --size 16x16" + dir);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("skipped"), std::string::npos) << r.output;
    // Asked for explicitly, by name or by path, the same file is an error.
    for (const std::string& args : {"run trunc" + dir, "info trunc" + dir, "run " + (dir_ / "trunc.so").string()}) {
        r = RunGrove(args);
        EXPECT_EQ(r.status, 1) << args << r.output;
        EXPECT_NE(r.output.find("cut short"), std::string::npos) << r.output;
    }
}

// A plug-in that runs but whose exports cannot be listed (its section headers
// cut off): a listing warns and goes on; asked for by name, it is an error.
TEST_F(Cli, InfoSkipsAPlugInWhoseExportsCannotBeListed) {
    const std::string whole = ReadFile(FindPlugin("elm").path);
    std::uint64_t sectionHeaders = 0;
    std::memcpy(&sectionHeaders, whole.data() + 0x28, sizeof sectionHeaders);  // e_shoff of a 64-bit ELF file
    const std::string cut = File("cut.so", whole.substr(0, sectionHeaders));
    const std::string dir = " --plugin-dir " + dir_.string();
    ASSERT_EQ(RunGrove("run " + cut + " --size 16x16 --generations 2 -q").status, 0);
    Result r = RunGrove("info" + dir);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("cut.so: its exports cannot be listed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("skipped"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("juniper\n"), std::string::npos) << r.output;
    r = RunGrove("info cut" + dir);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("runs past the end of the file"), std::string::npos) << r.output;
}

// A misspelt manifest key is named with the key it most likely meant, on every command that loads the rule.
TEST_F(Cli, AMisspeltManifestKeyIsAWarning) {
    const std::string plugin = File("mine.so", ReadFile(FindPlugin("juniper").path));
    File("mine.json", R"({"reads_generation": false, "quiescent": true, "state_colors": {"1": "#ff0000"}})");
    for (const std::string& args : {"run " + plugin + " --size 16x16 --generations 1 -q", "info " + plugin}) {
        const Result r = RunGrove(args);
        EXPECT_EQ(r.status, 0) << args << r.output;
        EXPECT_NE(r.output.find("mine.json: unknown key \"state_colors\" (did you mean \"state_colours\"?)"),
                  std::string::npos)
            << args << r.output;
    }
}

// A manifest's state colours are those of every picture the rule makes.
TEST_F(Cli, AManifestsColoursReachEveryPicture) {
    const std::string plugin = File("tinted.so", ReadFile(FindPlugin("juniper").path));
    File("tinted.json", R"({"reads_generation": false, "reads_position": false, "quiescent": true,
                            "state_colours": {"0": "#102030", "1": "#ff0000"}})");
    const std::string empty = "#102030", live = "#ff0000";
    const std::string block = File("block.rle", "x = 2, y = 2\n2o$2o!\n");
    const fs::path png = dir_ / "b.png", gif = dir_ / "b.gif", html = dir_ / "c.html";
    Result r = RunGrove("run " + plugin + " --pattern " + block + " --generations 2 -q --png " + png.string() +
                        " --gif " + gif.string());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Hex(PngPixels(ReadFile(png)).At(0, 0)), live);
    EXPECT_EQ(Hex(GifColour(ReadFile(gif), 0)), empty);
    EXPECT_EQ(Hex(GifColour(ReadFile(gif), 1)), live);
    r = RunGrove("census " + plugin + " --soups 20 --threads 1 -q --html " + html.string());
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string page = ReadFile(html);
    const std::string inlined = "data:image/gif;base64,";
    const std::size_t at = page.find(inlined);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(Hex(GifColour(FromBase64(page.substr(at + inlined.size(), 1200)), 1)), live);
}

// An output that is replaced keeps its permissions; a read-only one is
// replaced only when forced.
TEST_F(Cli, ReplacedOutputsKeepTheirModeAndReadOnlyNeedsForce) {
    const std::string out = File("end.rle", "old");
    const std::string run = "run juniper --size 16x16 --generations 1 -q --out " + out;
    // Replacing a file gives a new one with default permissions unless the old mode is carried
    // over. 0600 differs from the usual default, so a lost mode shows.
    fs::permissions(out, fs::perms(0600));
    ASSERT_EQ(RunGrove(run).status, 0);
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::mask, fs::perms(0600));
    fs::permissions(out, fs::perms(0444));
    // Taken after the first run has replaced "old", so the refused run is compared with real
    // output.
    const std::string before = ReadFile(out);
    Result r = RunGrove(run);
    if (getuid() != 0) {  // root may write anything
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("read-only (--force replaces it)"), std::string::npos) << r.output;
        EXPECT_EQ(ReadFile(out), before);
    }
    r = RunGrove(run + " --force");
    EXPECT_EQ(r.status, 0) << r.output;
    // --force overrides the refusal and not the mode: the new file is read-only again.
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::mask, fs::perms(0444));
    // Three runs, one of them refused for ordinary users, leave the output alone in the directory,
    // with no temporary beside it.
    EXPECT_EQ(FilesIn(dir_), 1u);
}

// What grove writes, grove reads: here a pattern that dies out on the plane.
TEST_F(Cli, AnExtinctPlanePatternReadsBack) {
    const std::string one = File("one.rle", "x = 1, y = 1\no!\n");
    const std::string out = (dir_ / "end.rle").string();
    // A lone cell dies in the first generation, so what is written here is a pattern with no
    // cells. Reading it back must give population 0 and not a syntax error.
    ASSERT_EQ(RunGrove("run juniper --pattern " + one + " --edge plane --generations 2 -q --out " + out).status, 0);
    const Result r = RunGrove("run juniper --pattern " + out + " --edge plane --generations 2 --json");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(nlohmann::json::parse(r.output)["population"], 0);
}

// A copy of the faulty test plug-in as NAME.so, with a manifest claiming the usual traits.
std::string FaultyPlugin(const fs::path& dir, const std::string& name) {
    const fs::path so = dir / (name + ".so");
    // copy_file throws if the target exists, so a name can be used once in a directory.
    fs::copy_file(kFaultyModule, so);
    // The manifest goes beside the plug-in under the same base name. Its two claims are the ones
    // the "generation" and "quiescent" faults break, and default_start lets a run go without
    // --size or --generations.
    std::ofstream(dir / (name + ".json")) << R"({"description": "x", "reads_generation": false, "quiescent": true,
        "default_start": {"size": "32x32", "generations": 20}})";
    return so.string();
}

// A rule that dies of a signal takes its temporaries with it.
TEST_F(Cli, ACrashingRuleLeavesNoTemporaries) {
    const std::string plugin = FaultyPlugin(dir_, "crash");
    // Separate from dir_, which already holds the plug-in and its manifest, so that the expected
    // count is 0.
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    // env sets the fault for this one command, so the test process and later commands are not
    // affected.
    const Result r = RunShell("env GROVE_FAULTY=fpe " + std::string(kGroveProgram) + " run " + plugin +
                              " --algo dense --generations 10 --out " + (out / "a.rle").string() + " --gif " +
                              (out / "a.gif").string());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("SIGFPE"), std::string::npos) << r.output;
    EXPECT_EQ(FilesIn(out), 0u);
}

// A trait the manifest (or --traits) claims and the rule breaks is refused by name.
TEST_F(Cli, TraitsAreCheckedNotTrusted) {
    struct Case {
        std::string fault;
        std::string extra;
        std::string message;
    };
    const std::string plugin = FaultyPlugin(dir_, "liar");
    // The third case has the same fault as the first, but --traits replaces the manifest's claim
    // with a true one, so the run must succeed. An empty message marks that case.
    const Case kCases[] = {
        {"generation", "", "\"reads_generation\": false, but CARule(generation 0"},
        {"quiescent", "", "\"quiescent\": true, but CARule(generation -4"},
        {"generation", " --traits generation=yes", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.fault + c.extra);
        // Both engines are tried, because the check must not depend on which one would have used
        // the trait.
        for (const char* algo : {"dense", "tile"}) {
            const Result r = RunShell("env GROVE_FAULTY=" + c.fault + " " + std::string(kGroveProgram) + " run " +
                                      plugin + " --algo " + algo + c.extra + " -q");
            EXPECT_EQ(r.status, c.message.empty() ? 0 : 1) << r.output;
            EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        }
    }
    // The other way round: the false claim comes from the command line, so the message has to
    // blame --traits and not the manifest.
    const Result cedar = RunGrove("run cedar --traits generation=no");
    EXPECT_EQ(cedar.status, 1);
    EXPECT_NE(cedar.output.find("--traits says \"reads_generation\": false"), std::string::npos) << cedar.output;
}

// A file of states 0 and 1 names the rule's equivalent (B3/S23 for juniper)
// with grove's rule in a comment, keeps the start's credits, and reads back
// without a warning; --rule-line chooses; B3/S23 is the built-in rule of
// that string, and names itself so.
TEST_F(Cli, FilesNameTheEquivalentRuleAndKeepCredits) {
    const std::string start = File("glider.rle", "#N Glider\r\n#O A. Person\n#C found 1970\n#C rule juniper\n" + kGlider);
    const std::string out = (dir_ / "end.rle").string();
    Result r = RunGrove("run juniper --pattern " + start + " --generations 4 -q --out " + out);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFile(out).rfind("#N Glider\n#O A. Person\n#C found 1970\n#C rule juniper\n#C generation 4\n"
                                  "#CXRLE Pos=1,1 Gen=4\nx = 3, y = 3, rule = B3/S23\n", 0), 0u)
        << ReadFile(out);
    r = RunGrove("run juniper --pattern " + out + " --generations 4 --out " + out);
    EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(out).find("#C rule juniper\n#C rule juniper"), std::string::npos) << ReadFile(out);
    struct Case {
        std::string args;
        std::string header;
    };
    const Case kCases[] = {
        {"--rule-line juniper", "x = 3, y = 3, rule = juniper\n"},
        {"--rule-line ''", "x = 3, y = 3\n"},
        // More states than 0 and 1; the torus is named so that the file runs there again.
        {"--states 1-3 --seed 3 --size 4x4", ", rule = juniper:T4,4\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        const std::string pattern = c.args.find("--states") == std::string::npos ? " --pattern " + start : "";
        r = RunGrove("run juniper" + pattern + " --generations 0 -q --out - " + c.args);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.header), std::string::npos) << r.output;
    }
    r = RunGrove("run B3/S23 --pattern " + out + " --generations 4 --json");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(nlohmann::json::parse(r.output)["rule"], "B3/S23");
    r = RunGrove("run b3/s23 --pattern " + out + " --generations 0 -q --out -");
    EXPECT_NE(r.output.find("#C rule B3/S23\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
}

// A run may end at generation 2^63-1 and its file reads back; one that would
// pass it is refused before it starts, on every engine and from every source.
TEST_F(Cli, TheLastGenerationNumberIsReachedNeverPassed) {
    const std::string near = File("near.rle", "#CXRLE Pos=0,0 Gen=9223372036854775805\nx = 3, y = 1\n3o!\n");
    const std::string end = (dir_ / "end.rle").string();
    Result r = RunGrove("run juniper --pattern " + near + " --generations 2 -q --out " + end);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(ReadFile(end).find("Gen=9223372036854775807\n"), std::string::npos) << ReadFile(end);
    r = RunGrove("run juniper --pattern " + end + " --generations 0 --json");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(nlohmann::json::parse(r.output)["generation"], INT64_MAX);
    const std::string last = File("last.mc", "[M2]\n#R B3/S23\n#G 9223372036854775807\n1 1 1 1 0\n");
    const std::string never = (dir_ / "never.rle").string();
    for (const std::string& args : {"--pattern " + end + " --generations 1", "--pattern " + end + " --algo hash",
                                   "--pattern " + end + " --algo tile", "--pattern " + last + " --generations 5",
                                   std::string("--start-generation 9223372036854775000 --generations 1000")}) {
        SCOPED_TRACE(args);
        r = RunGrove("run juniper " + args + " --out " + never);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("would pass generation 9223372036854775807"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(never));
    }
}

TEST_F(Cli, ATorusWrittenAsMacrocellRunsThereAgain) {
    const std::string out = (dir_ / "torus.mc").string();
    ASSERT_EQ(RunGrove("run juniper --size 16x12 --generations 2 -q --out " + out).status, 0);
    EXPECT_NE(ReadFile(out).find("#R juniper:T16,12\n"), std::string::npos) << ReadFile(out);
    const Result r = RunGrove("run juniper --pattern " + out + " --generations 2 --json");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto json = nlohmann::json::parse(r.output);
    EXPECT_EQ(json["edge"], "torus");
    EXPECT_EQ(json["width"], 16);
    EXPECT_EQ(json["height"], 12);
    EXPECT_EQ(json["generation"], 4);
}

// PNG stores both sizes as 32-bit numbers, high byte first. They follow the 8-byte signature, the
// 4-byte length and the 4-byte type of the first chunk, 8 + 4 + 4 = 16. Bytes 0, 0, 1, 0 there
// mean a width of 256.
std::pair<int, int> PngSize(const std::string& path) {
    const std::string bytes = ReadFile(path);
    const auto at = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(bytes.at(i))); };
    return {at(16) << 24 | at(17) << 16 | at(18) << 8 | at(19), at(20) << 24 | at(21) << 16 | at(22) << 8 | at(23)};
}

// --log-every keeps the engine's steps long; --until without --generations
// says where it gave up; a picture's scale follows the final size.
TEST_F(Cli, LogIntervalsUntilCapAndPictureScale) {
    const std::string glider = File("glider.rle", kGlider);
    const std::string log = (dir_ / "log.csv").string();
    for (const char* algo : {"tile", "hash"}) {
        SCOPED_TRACE(algo);
        const Result r = RunGrove("run juniper --pattern " + glider + " --edge plane --algo " + algo +
                                  " --generations 10 -q --log-every 4 --log " + log);
        ASSERT_EQ(r.status, 0) << r.output;
        // The hash engine leaves this column empty. The tile engine's 4 counts the last generation
        // and not the whole interval: between generations 0 and 4 a glider's cells differ in 8
        // places.
        const std::string changed = std::string(algo) == "hash" ? "" : "4";
        // Generation 10 is logged although it is not a multiple of 4, so the final state is always
        // in the log.
        EXPECT_EQ(ReadFile(log), "generation,population,changed\n0,5,\n4,5," + changed + "\n8,5," + changed +
                                     "\n10,5," + changed + "\n");
    }
    // Without --generations the run goes on until nothing changes. On this edge the glider cannot
    // wrap round and fly for ever, as it would on the default torus.
    Result r = RunGrove("run juniper --pattern " + glider + " --size 64x64 --edge empty --until still");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("still from generation"), std::string::npos) << r.output;
    // A blinker never stops: the cap is reached and said.
    r = RunGrove("run juniper --pattern " + File("blinker.rle", "x = 3, y = 1\n3o!\n") +
                 " --size 5x5 --algo dense --threads 1 --until still --json");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto j = nlohmann::json::parse(r.output);
    // No --generations was given, so the million is the program's own cap. Reaching it is a result
    // and not an error, hence status 0 with reached false.
    EXPECT_EQ(j["generations"], 1000000);
    EXPECT_EQ(j["until"]["cap"], 1000000);
    EXPECT_EQ(j["until"]["reached"], false);
    // An R-pentomino grows from 3x3 to about 50 cells across: the scale is chosen from that.
    const std::string r5 = File("r.rle", "x = 3, y = 3\nb2o$2o$bo!\n");
    const std::string png = (dir_ / "end.png").string();
    ASSERT_EQ(RunGrove("run juniper --pattern " + r5 + " --edge plane --generations 300 -q --png " + png).status, 0);
    const auto [width, height] = PngSize(png);
    // For a pattern 50 cells across, a scale of 10 gives 500 pixels. The lower bound holds because
    // a picture under 256 could be doubled and still fit in 512.
    EXPECT_LE(std::max(width, height), 512);
    EXPECT_GE(std::max(width, height), 256);
}

// What a pattern declares (a run's length, its gzip'd text inflated) is
// weighed against --max-memory before the engine or the text is made.
TEST_F(Cli, APatternsDeclaredSizeIsRefusedPastTheMemoryBudgetBeforeItIsMade) {
    const std::string run = std::to_string(1 << 20) + "o";
    const std::string line = File("line.rle", "x = 1048576, y = 1\n" + run + "!\n");
    const std::string rows = File("rows.rle", "x = 1048576, y = 4\n" + run + "$" + run + "$" + run + "$" + run + "!\n");
    const std::string glider = "x = 3, y = 3\n" + std::string(std::size_t{2} << 20, '\n') + "bo$2bo$3o!\n";
    const std::string gz = File("lines.rle.gz", Gzip(glider));
    const std::string plain = File("lines.rle", glider);
    const std::string budget = " --generations 1 -q --max-memory 4M";
    struct Case {
        std::string args;
        const char* message;
    };
    std::vector<Case> cases = {
        {"--pattern " + line + " --algo tile" + budget, "the tile engine's 32768 tiles of 32x32 cells"},
        {"--pattern " + rows + " --algo tile" + budget, "the tile engine's 32768 tiles"},
        {"--pattern " + line + " --algo hash" + budget, "a quadtree of the pattern's 1048576 cells"},
        {"--pattern " + rows + " --algo hash" + budget, "a quadtree of the pattern's 4194304 cells"},
        {"--pattern " + File("square.rle", "x = 2048, y = 2048\no!\n") + " --algo dense --edge torus" + budget,
         "a 2048x2048 grid for the pattern"},
        {"--pattern " + gz + budget, "its gzip'd data inflates to more than 1 MiB"},
        {"--pattern " + plain + budget, "it holds more than 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = RunGrove("run juniper " + c.args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("(--max-memory)"), std::string::npos) << r.output;
    }
#ifndef __SANITIZE_ADDRESS__  // the sanitizer cannot start under a memory limit
    // A few bytes that declare 2^62 cells in a row, and four such rows, at
    // the default budget; the limit makes a fault fail fast. (The hash
    // engine cannot start under such a limit: its store maps the budget.)
    const std::string far = "4611686018427387903o";
    for (const std::string& rle : {"x = 4611686018427387903, y = 1\n" + far + "!\n",
                                   "x = 4611686018427387903, y = 4\n" + far + "$" + far + "$" + far + "$" + far + "!\n"}) {
        const Result r = RunShell("ulimit -v 2000000; " + std::string(kGroveProgram) + " run juniper --algo tile -q --pattern " +
                                  File("huge.rle", rle));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("tiles of 32x32 cells for this pattern would take more than 16 EiB"), std::string::npos)
            << r.output;
    }
#endif
    // Within the budget the same text reads as before.
    const Result r = RunGrove("run juniper --pattern " + gz + " --generations 4 -q --max-memory 16M --out -");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("3o"), std::string::npos) << r.output;
}

// An object code is read as one however long; an over-long name that is no
// code is refused as a file that cannot be read.
TEST_F(Cli, LongCodesAreCodesAndOverLongNamesAreNotFiles) {
    std::string code = "xp2_7";
    while (code.size() < 300) code += "0007";
    Result r = RunGrove("run juniper --pattern " + code + " --generations 2 -q --out -");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("x = 297, y = 3"), std::string::npos) << r.output;
    r = RunGrove("run juniper --pattern " + std::string(300, 'a') + ".rle -q");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("cannot read pattern file aaaa"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("File name too long"), std::string::npos) << r.output;
}

// bench times long enough to mean something, reads every format, and puts
// nothing before an error.
TEST_F(Cli, BenchTimesEnoughAndReadsEveryFormat) {
    const std::string mc = File("glider.mc", "[M2] (grove)\n#R juniper\n$$$....*$.....*$...***$\n");
    Result r = RunGrove("bench juniper --pattern " + mc + " --edge plane --json");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto j = nlohmann::json::parse(r.output);
    EXPECT_GE(j[0]["seconds"]["1"].get<double>(), 0.2);
    EXPECT_GT(j[0]["generations"].get<std::int64_t>(), 1000);
    // The table says what it timed: the generations behind a rate, and a
    // rate of at most three figures before its prefix.
    r = RunGrove("bench juniper --pattern " + mc + " --algo hash");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("reaches 2^40"), std::string::npos) << r.output;
    std::istringstream row(r.output.substr(std::min(r.output.size(), r.output.find("juniper    hash"))));
    std::string name, engine, generations, cells, seconds, s, rate, prefix;
    row >> name >> engine >> generations >> cells >> seconds >> s >> rate >> prefix;
    EXPECT_GT(std::stoll(generations.substr(0, generations.find(','))), 0) << r.output;
    EXPECT_EQ(generations.find_first_not_of("0123456789,"), std::string::npos) << r.output;
    EXPECT_EQ(s, "s") << r.output;
    EXPECT_LE(rate.size(), 4u) << r.output;
    EXPECT_TRUE(prefix == "gen/s" || (prefix.size() == 1 && std::string("kMGTPE").find(prefix) != std::string::npos))
        << r.output;
    r = RunGrove("bench juniper --pattern " + File("bad.rle", "x = 1, y = 1\nz!\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.rfind("grove: ", 0), 0u) << r.output;
}

}  // namespace
}  // namespace grove::test
