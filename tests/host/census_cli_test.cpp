// grove census end to end: the same tallies on 1 and 2 threads and on 3
// MPI ranks, resuming after a kill, merging, outputs, and bad input.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "census_paths.h"
#include "host_paths.h"
#include "shell.h"
#include "test_support.h"

namespace grove::test {
namespace {

namespace fs = std::filesystem;

// Runs the built grove program as a separate process and judges it by exit status, printed text
// and the files it leaves. Census goes through a shell and waits for the end. Tests that must
// signal a running census fork and exec it instead, then poll for its first checkpoint before
// sending the signal. Results come back through ReadJson, and Counted cuts them down to the parts
// two runs must share. Each test works in the fixture's scratch directory, so files made early in
// a test feed its later resumes and merges.
ShellResult Census(const std::string& args) { return RunShell(std::string(kGroveProgram) + " census " + args); }

// Parsing throws on a missing, empty or malformed file, so a caller that may run before the file
// exists has to check for it first.
nlohmann::json ReadJson(const fs::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

// What must not depend on threads, ranks or interruptions.
nlohmann::json Counted(const nlohmann::json& census) {
    // The braces build a JSON array of four values. Arrays compare element by element, so two
    // censuses are equal only if their tallies are also listed in the same order.
    return {census.at("tallies"), census.at("totals"), census.at("unsettled"), census.at("done")};
}

// Gives each test an empty directory of its own and removes it afterwards, also when an ASSERT
// ends the test early.
class CensusCli : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart. Tests within one
        // process reuse the path, which works because TearDown removes it after each of them.
        dir_ = fs::temp_directory_path() / ("grove-census-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(CensusCli, ThreadsAndRanksGiveTheSameTallies) {
    const std::string common = "juniper --soups 300 --seed 5 -q --out ";
    ASSERT_EQ(Census(common + Path("one.json") + " --threads 1").status, 0);
    const ShellResult two = Census(common + Path("two.json") + " --threads 2");
    ASSERT_EQ(two.status, 0) << two.output;
    const auto one = ReadJson(Path("one.json"));
    EXPECT_EQ(Counted(one), Counted(ReadJson(Path("two.json"))));
    // More threads than cores take the cores, and say so.
    const ShellResult many = Census(common + Path("many.json") + " --threads 1024");
    ASSERT_EQ(many.status, 0) << many.output;
    // The refused number is part of the expected text, so the message has to name what was asked
    // for as well as what was taken.
    EXPECT_NE(many.output.find("as many as the cores this process may use (not 1024)"), std::string::npos)
        << many.output;
    EXPECT_EQ(Counted(one), Counted(ReadJson(Path("many.json"))));
    EXPECT_TRUE(one.at("complete").get<bool>());
    EXPECT_EQ(one.at("totals").at("soups"), 300);
    EXPECT_GT(one.at("tallies").size(), 5u);
    EXPECT_EQ(one.at("tallies").at(0).at("code"), "xs4_33");
    // The skip returns from the test here, after the thread comparisons have already run, so a
    // build without MPI still checks those.
    if (kMpirun[0] == '\0') GTEST_SKIP() << "built without MPI";
    // Loopback and shared memory only; root may run it (CI does). The MPI
    // library keeps allocations to the end, which the leak checker of the
    // sanitizer build would count against the ranks.
    const ShellResult ranks = RunShell(
        std::string("OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 ASAN_OPTIONS=detect_leaks=0 ") + kMpirun +
        " --oversubscribe -n 3 --mca btl self,vader --mca oob_tcp_if_include lo " + kGroveProgram +
        " census juniper --soups 300 --seed 5 --out " + Path("three.json"));
    ASSERT_EQ(ranks.status, 0) << ranks.output;
    EXPECT_EQ(Counted(one), Counted(ReadJson(Path("three.json"))));
    // One census shared by the ranks, not three alone: rank 0 alone reports.
    std::size_t reports = 0;
    // The assignment in the condition moves to the next match, and ++at steps past its first
    // character so that the same match is not found again. Three separate censuses would give 3
    // here.
    for (std::size_t at = 0; (at = ranks.output.find("census of juniper:", at)) != std::string::npos; ++at) ++reports;
    EXPECT_EQ(reports, 1u) << ranks.output;
}

TEST_F(CensusCli, ResumesAfterAKillWithoutCountingASoupTwice) {
    const std::string out = Path("census.json");
    // The uninterrupted run is the reference. Neither it nor the killed run names a seed, so the
    // comparison rests on both getting the same default.
    const ShellResult whole = Census("juniper --soups 2000 -q --out " + Path("whole.json"));
    ASSERT_EQ(whole.status, 0) << whole.output;
    // Killed outright after its first checkpoint: the file is whole and
    // partial, and resuming finishes the same census.
    const pid_t child = fork();
    if (child == 0) {
        // Exec without a shell between keeps the pid that fork returned, so the signal below
        // reaches the census itself and not a shell that started it.
        execl(kGroveProgram, kGroveProgram, "census", "juniper", "--soups", "2000", "-q", "--checkpoint-every", "0.05",
              "--out", out.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit ends the child without running the exit handlers or
        // flushing the output buffers it copied from the test process.
        _exit(127);
    }
    // However long a slow machine takes to its first checkpoint.
    WaitUntil(child, dir_, [&] { return fs::exists(out); });
    kill(child, SIGKILL);
    // Waiting for the child to be gone means that nothing can still be writing the file when it is
    // read below.
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(fs::exists(out));
    const auto partial = ReadJson(out);
    // A fast machine may finish all 2000 soups before the kill lands. The file is then complete,
    // and resuming it must still give the same tallies.
    if (!partial.at("complete").get<bool>()) {
        EXPECT_LT(partial.at("totals").at("soups").get<int>(), 2000);
    }
    // Only the file is given: the rule and the number of soups have to come from it, and the
    // result goes back into the same file.
    const ShellResult resumed = Census("--resume " + out + " -q");
    ASSERT_EQ(resumed.status, 0) << resumed.output;
    EXPECT_EQ(Counted(ReadJson(out)), Counted(ReadJson(Path("whole.json"))));
    // SIGTERM: a checkpoint, the exit code, and the same census again.
    const pid_t second = fork();
    if (second == 0) {
        execl(kGroveProgram, kGroveProgram, "census", "juniper", "--soups", "100000", "-q", "--checkpoint-every",
              "0.05", "--out", Path("term.json").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Terminated once a soup is counted, however slow the machine (checkpoints
    // replace the file whole, so it can be read meanwhile).
    const auto counted = [&] {
        // The existence check comes first because && stops there, and ReadJson would throw on a
        // file not yet written. A checkpoint with 0 soups is not enough, since the ranges checked
        // below would then prove nothing.
        return fs::exists(Path("term.json")) && ReadJson(Path("term.json")).at("totals").at("soups").get<int>() > 0;
    };
    WaitUntil(second, dir_, counted);
    kill(second, SIGTERM);
    int status = 0;
    waitpid(second, &status, 0);
    // With SIGTERM being 15 this is 143. A process that simply died of the signal has no exit code
    // of its own, so the match shows that the census caught it and exited by itself.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    const auto term = ReadJson(Path("term.json"));
    EXPECT_FALSE(term.at("complete").get<bool>());
    // What the threads finished is recorded, and nothing more. Which blocks of
    // soups those are depends on how the threads ran: the first need not
    // begin at soup 0.
    std::int64_t inRanges = 0;
    // One seed was used, so the first entry of done holds all the ranges. Each is half open: [0,
    // 64] would stand for soups 0 to 63, which is 64 soups.
    for (const auto& range : term.at("done").at(0).at("ranges")) {
        const auto from = range.at(0).get<std::int64_t>(), to = range.at(1).get<std::int64_t>();
        EXPECT_TRUE(0 <= from && from < to && to <= 100000) << range.dump();
        inRanges += to - from;
    }
    // Ranges [0, 64] and [128, 192] would need a total of 128 soups. A soup tallied but not
    // recorded, or recorded but not tallied, breaks the equality.
    EXPECT_EQ(inRanges, term.at("totals").at("soups").get<std::int64_t>()) << term.at("done").dump();
}

TEST_F(CensusCli, MergesCensusesOfTheSameOptionsOnly) {
    ASSERT_EQ(Census("juniper --soups 60 --seed 1 -q --out " + Path("a.json")).status, 0);
    ASSERT_EQ(Census("juniper --soups 60 --seed 2 -q --out " + Path("b.json")).status, 0);
    // Shares its seed with b.json but differs from a.json in density too, so the refusal below has
    // to come from the options and name the one that differs.
    ASSERT_EQ(Census("juniper --soups 60 --seed 2 --density 0.4 -q --out " + Path("c.json")).status, 0);
    const ShellResult merged = Census("merge " + Path("a.json") + " " + Path("b.json") + " --out " + Path("ab.json"));
    ASSERT_EQ(merged.status, 0) << merged.output;
    const auto ab = ReadJson(Path("ab.json"));
    EXPECT_EQ(ab.at("totals").at("soups"), 120);
    EXPECT_EQ(ab.at("totals").at("objects").get<int>(), ReadJson(Path("a.json")).at("totals").at("objects").get<int>() +
                                                            ReadJson(Path("b.json")).at("totals").at("objects").get<int>());
    const ShellResult other = Census("merge " + Path("a.json") + " " + Path("c.json") + " --out " + Path("x.json"));
    EXPECT_EQ(other.status, 2);
    EXPECT_NE(other.output.find("density"), std::string::npos) << other.output;
    // The same file twice means the same seed and the same soups, which would double each count if
    // it were accepted.
    const ShellResult twice = Census("merge " + Path("a.json") + " " + Path("a.json") + " --out " + Path("x.json"));
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.output.find("counted twice"), std::string::npos) << twice.output;
    // Both refused merges named this output, so neither may have created it.
    EXPECT_FALSE(fs::exists(Path("x.json")));
}

TEST_F(CensusCli, WritesTheTableCsvAndAPageWithPictures) {
    // A seed a shell would split and expand: the page's commands quote it.
    const ShellResult r = Census("juniper --soups 50 --symmetry D4_+2 --seed \"it's \\$(x)\" --csv " + Path("t.csv") +
                                 " --html " + Path("r.html"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("census of juniper: 50 soups"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("soups/s"), std::string::npos);
    std::ifstream csv(Path("t.csv"));
    std::string header;
    std::getline(csv, header);
    EXPECT_EQ(header, "code,class,period,dx,dy,population,count,share,example_seed,example_soup");
    std::ifstream html(Path("r.html"));
    // The extra parentheses around the first iterator keep the line from being read as the
    // declaration of a function named page.
    const std::string page((std::istreambuf_iterator<char>(html)), std::istreambuf_iterator<char>());
    EXPECT_NE(page.find("<img alt=\"\" src=\"data:image/gif;base64,R0lGOD"), std::string::npos);
    // The pictures are embedded in the page as data, so no image may be loaded over the network.
    EXPECT_EQ(page.find("src=\"http"), std::string::npos);
    EXPECT_NE(r.output.find("  block\n"), std::string::npos) << r.output;
    // The last part is the block in RLE: two live cells, a new row, two live cells, end.
    for (const char* part : {"<td>block</td>", "data-key=count data-numeric=1", "copy RLE", "2o$2o!"}) {
        EXPECT_NE(page.find(part), std::string::npos) << part;
    }
    // The block's first sample soup, rebuilt by the command the page gives.
    const std::string start = "<code id=\"o0-s0\">";
    const auto at = page.find(start);
    ASSERT_NE(at, std::string::npos);
    // The length is the distance from the start tag to the closing tag, less the start tag itself.
    // With the 17 character tag at 100 and the closing tag at 200, 83 characters are the command.
    std::string command = page.substr(at + start.size(), page.find("</code>", at) - at - start.size());
    // For the shell, 'it'\''s $(x)' closes the quotes, adds an escaped apostrophe and opens them
    // again, so the program receives it's $(x) unexpanded.
    ASSERT_TRUE(command.starts_with("grove run juniper --soup-seed 'it'\\''s $(x)' --soup-index ")) << command;
    // The assertion above guarantees that the first five characters are "grove", which gives way
    // to the program under test so that no installed one is run.
    command.replace(0, 5, kGroveProgram);
    const ShellResult soup = RunShell(command + " --generations 0 --out - -q");
    ASSERT_EQ(soup.status, 0) << command << "\n" << soup.output;
    EXPECT_NE(soup.output.find("of census seed it's $(x)\n"), std::string::npos) << soup.output;
}

TEST_F(CensusCli, BadOptionsAndFilesGetClearMessages) {
    // Valid JSON that is no census, while the next file is not JSON at all: the two must get
    // different messages. Each temporary stream closes at the end of its statement, so the files
    // are complete before use.
    std::ofstream(Path("junk.json")) << "{\"census\": 1}";
    std::ofstream(Path("notjson.json")) << "soup";
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // Status 2 goes with options that are wrong in themselves, status 1 with files, rules or
    // directories that cannot be used. The last case names a junk file yet expects 2, so the
    // number of files has to be checked before their content.
    const std::vector<Case> cases{
        {"juniper --soups 5 --symmetry C3", 2, "unknown symmetry 'C3'"},
        {"juniper --soups 5 --seed ''", 2, "the seed needs some text"},
        {"juniper --soups 5 --symmetry 8x32 --density 0.3", 2, "8x32 lays out the digest's bits alone"},
        {"juniper --soups 5 --states 0", 2, "soup state 0"},
        {"juniper --soups 5 --states 300", 2, "0..255"},
        {"juniper --soups 5 --soup-size 16", 2, "WxH"},
        {"juniper --soups 0", 2, "--soups"},
        {"juniper --soups 5 --checkpoint-every 5", 2, "give --out"},
        {"--resume " + Path("junk.json"), 1, "not a census file"},
        {"--resume " + Path("notjson.json"), 1, "not JSON"},
        {"--resume " + Path("missing.json"), 1, "cannot read"},
        {"nosuchrule --soups 5", 1, "nosuchrule"},
        {"juniper --soups 5 --out /nonexistent/dir/c.json", 1, "/nonexistent/dir"},
        {"merge " + Path("junk.json") + " --out " + Path("m.json"), 2, "at least two"},
    };
    for (const Case& c : cases) {
        const ShellResult r = Census(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
}

TEST_F(CensusCli, ASecondWriterOfOneFileIsRefusedUntilTheFirstEnds) {
    const std::string out = Path("shared.json");
    // The merge inputs are made before the long census starts, so that the merge below can fail
    // only over its output file.
    ASSERT_EQ(Census("juniper --soups 5 --seed 1 -q --out " + Path("a.json")).status, 0);
    ASSERT_EQ(Census("juniper --soups 5 --seed 2 -q --out " + Path("b.json")).status, 0);
    const pid_t first = fork();
    if (first == 0) {
        execl(kGroveProgram, kGroveProgram, "census", "juniper", "--soups", "1000000", "-q", "--checkpoint-every",
              "0.05", "--out", out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Its first checkpoint comes after the lock, however slow the machine.
    ASSERT_TRUE(WaitUntil(first, dir_, [&] { return fs::exists(out); }));
    // Exec keeps the process id, so the pid that fork returned is the one the message must show.
    const std::string holder = "another census is writing " + out + " (pid " + std::to_string(first) + ")";
    // A new census, a resumed one and a merge each write the file in their own way, and all three
    // must respect the holder.
    for (const std::string& args : {"juniper --soups 5 -q --out " + out, "--resume " + out + " -q",
                                    "merge " + Path("a.json") + " " + Path("b.json") + " --out " + out}) {
        const ShellResult r = Census(args);
        EXPECT_EQ(r.status, 1) << args << "\n" << r.output;
        EXPECT_NE(r.output.find(holder), std::string::npos) << args << "\n" << r.output;
    }
    if (kMpirun[0] != '\0') {
        // Rank 0 is refused and the ranks waiting on it end with it.
        const ShellResult ranks = RunShell(
            std::string("OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 ASAN_OPTIONS=detect_leaks=0 ") +
            kMpirun + " --oversubscribe -n 2 --mca btl self,vader --mca oob_tcp_if_include lo " + kGroveProgram +
            " census juniper --soups 1000 --out " + out);
        EXPECT_NE(ranks.status, 0) << ranks.output;
        EXPECT_NE(ranks.output.find(holder), std::string::npos) << ranks.output;
    }
    // Killed, it holds nothing: the next census writes the file, and leaves no lock file behind.
    kill(first, SIGKILL);
    // Once this returns the first census has ended, so the next one cannot meet a holder that is
    // still dying.
    waitpid(first, nullptr, 0);
    const ShellResult next = Census("juniper --soups 5 -q --out " + out);
    EXPECT_EQ(next.status, 0) << next.output;
    // Exactly 5: the new census replaces the killed one's checkpoint and does not add to it.
    EXPECT_EQ(ReadJson(out).at("totals").at("soups"), 5);
    EXPECT_FALSE(fs::exists(out + ".lock"));
}

TEST_F(CensusCli, DamagedCensusFilesAreNeitherResumedNorMerged) {
    const std::string base = Path("base.json");
    ASSERT_EQ(Census("juniper --soups 60 -q --out " + base).status, 0);
    const nlohmann::json good = ReadJson(base);
    // The edits below remove these two fields or depend on them. If a census stopped writing them,
    // those cases would no longer test what they claim.
    ASSERT_TRUE(good.contains("checksum"));
    ASSERT_TRUE(good.contains("rule_fingerprint"));
    using Edit = std::function<void(nlohmann::json&)>;
    // Written as by an older grove (no checksum) unless the edit keeps it.
    const auto old = [](Edit edit) -> Edit {
        // The edit is captured by value because the returned function is stored in the table and
        // outlives this call.
        return [edit](nlohmann::json& j) {
            // With the checksum left in, each edit would be refused for the mismatch, and the
            // check on the edited field itself would not be reached.
            j.erase("checksum");
            edit(j);
        };
    };
    struct Case {
        std::string name;
        Edit edit;
        std::string message;
    };
    const std::vector<Case> cases{
        {"renamed.json", [](nlohmann::json& j) { j["options"]["rule"] = "elm"; }, "checksum does not match"},
        {"period.json", old([](nlohmann::json& j) { j["options"]["max_period"] = 1e300; }), "max_period must be"},
        {"count.json", old([](nlohmann::json& j) { j["tallies"][0]["count"] = 1.5; }), "count must be a whole number"},
        {"other-rule.json", old([](nlohmann::json& j) { j["rule_fingerprint"] = "0123456789abcdef"; }),
         "was counted with another juniper"},
        // Without a fingerprint, its objects are run under the rule named.
        {"old-renamed.json", old([](nlohmann::json& j) {
             j.erase("rule_fingerprint");
             j["options"]["rule"] = "elm";
         }),
         "does not behave so under this rule"},
    };
    for (const Case& c : cases) {
        nlohmann::json j = good;
        c.edit(j);
        const std::string text = j.dump(1);
        std::ofstream(Path(c.name)) << text;
        const ShellResult r = Census("--resume " + Path(c.name) + " -q");
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
        // A refused resume must leave the file as it was, so that a user loses nothing by trying.
        EXPECT_EQ(ReadJson(Path(c.name)), j) << c.name << " was changed";
    }
    // Another plug-in under the rule's name (elm's, with its manifest).
    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    const fs::path elm = FindPlugin("elm").path;
    // The copy takes the name juniper but keeps the plug-in's own extension, so a search by rule
    // name finds elm's behaviour under juniper's name.
    fs::copy_file(elm, other / ("juniper" + elm.extension().string()));
    fs::copy_file(fs::path(elm).replace_extension(".json"), other / "juniper.json");
    const ShellResult swapped = Census("--resume " + base + " --plugin-dir " + other.string() + " -q");
    EXPECT_EQ(swapped.status, 1) << swapped.output;
    EXPECT_NE(swapped.output.find("was counted with another juniper than"), std::string::npos) << swapped.output;
    EXPECT_EQ(ReadJson(base), good);
    // Each consistent on its own, together past what a census may count.
    ASSERT_EQ(Census("juniper --soups 60 --seed 2 -q --out " + Path("b.json")).status, 0);
    for (const std::string name : {"base.json", "b.json"}) {
        nlohmann::json j = ReadJson(Path(name));
        j.erase("checksum");
        // This is 3 * 2^60, about 3.5e18. One file stays below 2^62, about 4.6e18. Two together
        // reach about 6.9e18, which still fits in a signed 64-bit number, so the refusal has to
        // come from a limit check and not from an overflow.
        const std::int64_t add = (std::int64_t{1} << 61) + (std::int64_t{1} << 60);
        j["tallies"][0]["count"] = j["tallies"][0]["count"].get<std::int64_t>() + add;
        // The total rises by the same amount as the tally, since a file whose total and tallies
        // disagree would be refused on its own before any merging.
        j["totals"]["objects"] = j["totals"]["objects"].get<std::int64_t>() + add;
        std::ofstream(Path("big-" + name)) << j.dump();
    }
    const ShellResult merged = Census("merge " + Path("big-base.json") + " " + Path("big-b.json") + " --out " + Path("m.json"));
    EXPECT_EQ(merged.status, 1) << merged.output;
    EXPECT_NE(merged.output.find("objects are more than a census may count"), std::string::npos) << merged.output;
    EXPECT_FALSE(fs::exists(Path("m.json")));
}

TEST_F(CensusCli, CodesOpenAsPatterns) {
    const ShellResult r = RunShell(std::string(kGroveProgram) +
                                   " run juniper --pattern xq4_6frc --edge plane --generations 8 --until period --json -q");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto j = nlohmann::json::parse(r.output);
    EXPECT_EQ(j.at("until").at("period"), 4);
    // The pattern travels 2 cells in its period of 4. Adding the absolute values accepts any
    // direction along an axis, such as (-2, 0) or (0, 2).
    EXPECT_EQ(std::abs(j.at("until").at("dx").get<int>()) + std::abs(j.at("until").at("dy").get<int>()), 2);
}

}  // namespace
}  // namespace grove::test
