// grove census: what a rule makes from random soups, named and counted.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "census/census.h"
#include "census/census_mpi.h"
#include "census/names.h"
#include "census/output_lock.h"
#include "census/resume.h"
#include "census/report.h"
#include "engine/usable_cores.h"
#include "command.h"
#include "options.h"
#include "atomic_file.h"
#include "rule/loaded_rule.h"
#include "rule/plugin_search.h"
#include "run/interrupt.h"
#include "run/rule_look.h"
#include "run/soup.h"
#include "run/summary.h"

namespace grove {

namespace {

using census::CensusOptions;

// Values the parser fills for a census run. RunCensusCommand takes a copy and completes it, so a
// field still at its default here may yet be replaced by the resumed file.
struct CensusCommandOptions {
    std::string rule;
    // 0 in both soups and seconds means neither was asked for. RunCensusCommand then takes the
    // count of the resumed file, and 1000 if that is 0 too.
    std::uint64_t soups = 0;
    double seconds = 0;
    std::string soupSize = "16x16";
    double density = 0.5;
    std::string states;
    std::string symmetry = "C1";
    std::string seed = "1";
    std::int64_t maxGenerations = 30000;
    std::int64_t maxPeriod = 1000;
    int threads = 0;  // 0: every core this process may use
    std::string out, csv, html, resume;
    double checkpointEvery = 60;
    std::size_t top = 40;
    bool quiet = false;
    std::vector<std::string> pluginDirs;
    // Names of the soup options that were typed, filled after parsing. The values alone cannot
    // tell, since a typed --density 0.5 equals the default.
    std::vector<std::string> soupOptionsGiven;
    bool checkpointGiven = false;
};

struct MergeOptions {
    std::vector<std::string> files;
    std::string out;
};

// Every core this process may use unless told; more than those would only
// take turns on them.
int CensusThreads(int asked) {
    const int usable = UsableThreads();
    // The option accepts only 1 to 1024, so 0 arises only when --threads was left out.
    if (asked == 0) return usable;
    if (asked > usable) {
        Warn("using " + Count(usable, "thread") + ", as many as the cores this process may use (not " +
             std::to_string(asked) + ")");
        return usable;
    }
    return asked;
}

// Writes whichever outputs have a path. The JSON is written on every call, while CSV and HTML wait
// for final, so a checkpoint or an interrupted run leaves those two alone.
void WriteOutputs(const CensusCommandOptions& o, const CensusOptions& options, const RuleRef& rule,
                  const Palette& palette, const census::CensusResult& result, bool final) {
    if (!o.out.empty()) WriteFileAtomically(o.out, census::CensusFileText(census::ToJson(options, result)));
    if (!final) return;
    if (!o.csv.empty()) WriteFileAtomically(o.csv, census::FormatCsv(result));
    if (!o.html.empty()) WriteFileAtomically(o.html, census::FormatHtml(rule, options, result, palette));
}

// Rounds to whole seconds before choosing the units, so 59.7 becomes 60 and prints as 1m00s rather
// than 60s. From an hour up the seconds are dropped: 5400 gives 1h30m.
std::string Duration(double seconds) {
    const auto s = static_cast<long long>(seconds + 0.5);
    char text[48];
    if (s >= 3600) std::snprintf(text, sizeof text, "%lldh%02lldm", s / 3600, s / 60 % 60);
    else if (s >= 60) std::snprintf(text, sizeof text, "%lldm%02llds", s / 60, s % 60);
    else std::snprintf(text, sizeof text, "%llds", s);
    return text;
}

// A single status line on standard error, redrawn in place. It stays silent unless descriptor 2 is
// a terminal, so redirected output gets no bar and no escape codes.
class Bar {
public:
    Bar(std::string label, std::uint64_t total, bool enabled)
        : label_(std::move(label)), total_(total), enabled_(enabled && isatty(2) != 0) {}
    // Erases the bar when an exception unwinds past it too, so that a later message does not land
    // on the same line.
    ~Bar() { Clear(); }
    // done and total_ include soups from a resumed census, and since is how many those were, so
    // the rate covers this run only. With since 1000, done 1500 and 10 seconds the rate is 50
    // soups/s, and a total of 2000 leaves 10s. A total of 0, as in a run limited by time, shows an
    // empty bar and no time left.
    void Show(std::uint64_t done, double seconds, std::uint64_t since) {
        if (!enabled_) return;
        const double rate = seconds > 0 ? static_cast<double>(done - since) / seconds : 0;
        constexpr int kWidth = 30;
        // Capping done at total_ keeps filled within 0..kWidth; beyond that, kWidth - filled below
        // would be negative and turn into a huge string length. The division truncates: 500 of
        // 2000 fills 7 of 30.
        const int filled = total_ > 0 ? static_cast<int>(kWidth * std::min(done, total_) / total_) : 0;
        std::string left;
        if (total_ > done && rate > 0) left = "  " + Duration(static_cast<double>(total_ - done) / rate) + " left";
        // The carriage return goes back to the start of the line, and the closing escape erases
        // what a longer earlier line left behind.
        std::fprintf(stderr, "\rcensus %s [%s%s] %llu/%llu soups  %.0f soups/s%s\033[K", label_.c_str(),
                     std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(),
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_), rate, left.c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    void Clear() {
        // With no bar on screen this does nothing, so it can be called repeatedly, as the end of a
        // run and the destructor both do.
        if (!shown_) return;
        std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

private:
    std::string label_;
    std::uint64_t total_;
    bool enabled_;
    bool shown_ = false;
};

// Settles the options first, from the resumed file or the command line, then loads the rule,
// checks the outputs and takes the lock, and only then runs soups. Bad input therefore throws
// before any soup is computed. Every rank goes through the same steps, but only rank 0 locks,
// reports and writes the final outputs.
int RunCensusCommand(CensusCommandOptions o) {
    CensusOptions options;
    census::Tallies start;
    double secondsBefore = 0;
    std::optional<census::ResumedCensus> resumed;
    if (!o.resume.empty()) {
        // The tallies in the file were counted under its own soup options, so a typed one is
        // refused rather than silently ignored. The message names the first of them.
        if (!o.soupOptionsGiven.empty()) {
            throw std::invalid_argument("--resume takes the soup options from " + o.resume + "; drop " +
                                        o.soupOptionsGiven.front());
        }
        const census::ResumedCensus file = census::ReadResumedCensus(o.resume);
        options = file.options;
        // A rule may be repeated beside --resume, but only if it is the one the file was made
        // with; left out, it comes from the file.
        if (!o.rule.empty() && RuleName(o.rule) != options.rule) {
            throw std::invalid_argument(o.resume + " is a census of " + options.rule + ", not " + RuleName(o.rule));
        }
        if (o.rule.empty()) o.rule = options.rule;
        if (o.soups == 0 && o.seconds == 0) o.soups = file.soups;
        start = file.tallies;
        secondsBefore = file.seconds;
        resumed = file;
        // Without --out the resumed census goes on in the file it was read from, which also means
        // that checkpoints are written there.
        if (o.out.empty()) o.out = o.resume;
    }
    if (o.rule.empty()) throw std::invalid_argument("name a rule (or give --resume FILE)");
    if (o.soups == 0 && o.seconds == 0) o.soups = 1000;
    const LoadedRule rule(o.rule, PluginSearchDirs(o.pluginDirs));
    for (const auto& warning : rule.manifest.warnings) Warn(warning);
    if (o.resume.empty()) {
        options.rule = rule.name;
        std::tie(options.soup.width, options.soup.height) = ParseSize(o.soupSize);
        options.soup.density = o.density;
        // The first non-empty choice wins: --states, then the manifest's census states, then the
        // states of its default start.
        const std::string states = !o.states.empty()                      ? o.states
                                   : !rule.manifest.censusStates.empty() ? rule.manifest.censusStates
                                                                          : rule.manifest.start.states;
        options.soup.states = ParseStateSet(states);
        options.soup.symmetry = census::ParseSymmetry(o.symmetry);
        options.seed = o.seed;
        options.limits.maxGenerations = o.maxGenerations;
        options.limits.maxPeriod = o.maxPeriod;
    }
    // These belong to the run rather than to the soups, so they are set outside the branch above
    // and replace what a resumed file held.
    options.soups = o.soups;
    options.seconds = o.seconds;
    options.threads = CensusThreads(o.threads);
    options.ruleFingerprint = census::RuleFingerprint(RefOf(rule));
    // resumed keeps its own copy of the file's options, so setting the fingerprint in options just
    // above does not disturb what is checked here.
    if (resumed) census::CheckResumedRule(*resumed, RefOf(rule), rule.source(), o.resume);
    // checkpointEvery has a default, so only the flag shows that it was asked for. A resumed
    // census passes, because its out was filled in above.
    if (o.checkpointGiven && o.out.empty()) {
        throw std::invalid_argument("--checkpoint-every writes the census to --out; give --out FILE");
    }
    // Every output is checked writable before the first soup.
    for (const std::string* path : {&o.out, &o.csv, &o.html}) {
        if (!path->empty()) AtomicFile probe(*path);
    }
    const RuleRef ref = RefOf(rule);
    const RuleLook look = LookOf(rule.manifest);
    census::MpiEdge mpi;
    const bool root = mpi.Rank() == 0;
    // Rank 0 alone writes, so it alone locks.
    std::optional<census::OutputLock> lock;
    // The lock lives until the function returns, so it covers the checkpoints as well as the last
    // write.
    if (root && !o.out.empty()) {
        try {
            lock.emplace(o.out);
        } catch (const std::exception& e) {
            // The other ranks wait on this one: the job ends with it, before
            // the message could be printed on the way out.
            if (mpi.Size() > 1) {
                std::fprintf(stderr, "grove: %s\n", e.what());
                mpi.AbortAtEnd();
            }
            throw;
        }
    }
    // From here an interrupt is noticed by polling InterruptSignal in the stop hook, so the run
    // can end in order and still write its JSON.
    CatchInterrupts();
    Bar bar(rule.name, options.soups, !o.quiet && root);
    // Taken now because start is moved into mpi.Run below; the bar and the closing note still need
    // the count afterwards.
    const std::uint64_t soupsBefore = start.Soups();
    census::CensusHooks hooks;
    hooks.stop = [] { return InterruptSignal() != 0; };
    census::RareFinds rare(options, start, census::IsLifeOnZerosAndOnes(RefOf(rule)));
    hooks.progress = [&](const census::Tallies& t, double seconds) {
        if (!o.quiet && root) {
            const std::vector<std::string> notes = rare.Fresh(t);
            // The bar goes first so that the notes get lines of their own; the Show below then
            // draws it again underneath them.
            if (!notes.empty()) bar.Clear();
            for (const std::string& note : notes) std::fprintf(stderr, "%s\n", note.c_str());
        }
        bar.Show(soupsBefore + t.Soups(), seconds, soupsBefore);
    };
    // 0 when there is no --out, as a checkpoint would have no file to go to.
    hooks.checkpointSeconds = o.out.empty() ? 0 : o.checkpointEvery;
    hooks.checkpoint = [&](const census::Tallies& t, double seconds) {
        // Adding the earlier seconds makes the checkpoint's time cover the whole census, so
        // another resume carries on from the full figure.
        census::CensusResult partial{t, secondsBefore + seconds, false};
        WriteOutputs(o, options, ref, look.palette, partial, false);
    };
    census::CensusResult result = mpi.Run(ref, options, hooks, std::move(start));
    bar.Clear();
    // The other ranks have done their share once Run returns; what follows writes files and
    // prints, which is for rank 0 alone.
    if (!root) return kExitOk;
    // The file gets the time of all runs together and the table that of this one: 100 seconds
    // before and 20 now give 120 and 20.
    result.seconds += secondsBefore;
    const double runSeconds = result.seconds - secondsBefore;
    // A census cut short writes only its JSON, from which it can be resumed. If a rank failed and
    // a signal also came, the failure decides both the message and the exit code.
    if (InterruptSignal() != 0 || mpi.Failed()) {
        WriteOutputs(o, options, ref, look.palette, result, false);
        std::fprintf(stderr, "grove: census %s after %llu soups%s\n",
                     mpi.Failed() ? "stopped: a rank failed" : "interrupted",
                     static_cast<unsigned long long>(result.tallies.Soups()),
                     o.out.empty() ? "; nothing kept (give --out to keep a checkpoint)"
                                   : ("; resume with: grove census --resume " + o.out).c_str());
        return mpi.Failed() ? kExitFailed : kExitSignalBase + InterruptSignal();
    }
    WriteOutputs(o, options, ref, look.palette, result, true);
    if (!o.quiet) {
        // The speed of this run, not of the census it resumed.
        census::CensusResult shown = result;
        shown.seconds = runSeconds;
        std::fputs(census::FormatTable(rule.name, shown, o.top, census::IsLifeOnZerosAndOnes(ref)).c_str(), stdout);
        if (soupsBefore > 0) std::printf("\n(resumed: %llu soups were done before)\n", static_cast<unsigned long long>(soupsBefore));
    }
    return kExitOk;
}

// Adds up finished census files without running a soup. The options come from the merged JSON,
// while seed, soup count and fingerprint are carried over separately.
int RunMerge(const MergeOptions& o) {
    if (o.files.size() < 2) throw std::invalid_argument("merge needs at least two census files");
    std::vector<census::CensusFile> files;
    for (const auto& f : o.files) files.push_back(census::ReadCensusFile(f));
    const census::CensusFile merged = census::MergeCensusFiles(files, o.files);
    // Taken once all inputs have been read and merged, so a merge that throws before this never
    // touches the output. It is held past the write, until the function returns.
    const census::OutputLock lock(o.out);
    CensusOptions options = census::OptionsFromJson(merged.options);
    options.seed = merged.seed.value_or("");
    options.soups = merged.soups;
    options.ruleFingerprint = merged.ruleFingerprint;
    nlohmann::json j = census::ToJson(options, merged.result);
    // options.seed holds plain text and cannot express a missing seed, so the JSON is corrected
    // here to say null.
    if (!merged.seed) j["seed"] = nullptr;
    WriteFileAtomically(o.out, census::CensusFileText(std::move(j)));
    std::printf("merged %zu censuses of %s: %llu soups, %lld objects of %zu kinds\n", files.size(),
                options.rule.c_str(), static_cast<unsigned long long>(merged.result.tallies.Soups()),
                static_cast<long long>(merged.result.tallies.Objects()), merged.result.tallies.objects.size());
    return kExitOk;
}

}  // namespace

// The parser writes into the fields of o and m after this function has returned, so both are
// shared pointers that the callbacks keep alive.
Command AddCensusCommand(CLI::App& app, GlobalOptions& global) {
    auto o = std::make_shared<CensusCommandOptions>();
    auto m = std::make_shared<MergeOptions>();
    auto* cmd = app.add_subcommand("census", "Run random soups until they settle; name and count the objects left");
    // Zero subcommands is allowed because a plain census has none; merge is the optional one.
    cmd->require_subcommand(0, 1);
    cmd->add_option("rule", o->rule, "Plug-in name or path, or a rule string (B36/S23)");
    auto* soups = cmd->add_option("--soups", o->soups, "Soups to run (default 1000)")
                      ->check(WholeNumber(census::kSoupsRange.min, census::kSoupsRange.max));
    cmd->add_option("--seconds", o->seconds, "Run soups until this many seconds have passed")
        ->check(Seconds(false))
        ->excludes(soups);
    // Everything that decides which soups are made or how they are tallied is gathered here, so
    // that --resume can refuse it. A new option of that kind belongs in this list, or it would be
    // silently overridden by the file.
    std::vector<CLI::Option*> soupOptions{
        cmd->add_option("--soup-size", o->soupSize, "Size of the random part of a soup, WxH")->capture_default_str(),
        cmd->add_option("--density", o->density, "Chance that a cell of the soup is live")
            ->check(Fraction())
            ->capture_default_str(),
        cmd->add_option("--states", o->states, "Soup states, e.g. 1 or 1-3 (default: the rule's census states)"),
        cmd->add_option("--symmetry", o->symmetry,
                        "C1, C2_1, C2_2, C2_4, C4_1, C4_4, D2_+1, D2_+2, D2_x, D4_+1, D4_+2, D4_+4, D4_x1, D4_x4, "
                        "D8_1, D8_4, 8x32, 4x64, 2x128, 1x256 (C2, C4, D2, D4, D8: the _4/_+2/_+4 forms)")
            ->capture_default_str(),
        cmd->add_option("--seed", o->seed,
                        "Census seed, any text: soup i is the SHA-256 digest of the seed followed by i, as the "
                        "public soup searches make it")
            ->check(CLI::Validator([](const std::string& t) { return t.empty() ? "the seed needs some text" : ""; },
                                   "TEXT"))
            ->capture_default_str(),
        cmd->add_option("--max-generations", o->maxGenerations, "A soup not settled by then is tallied as unsettled")
            ->check(WholeNumber(census::kMaxGenerationsRange.min, census::kMaxGenerationsRange.max))
            ->capture_default_str(),
        cmd->add_option("--max-period", o->maxPeriod, "Longest period looked for")
            ->check(WholeNumber(census::kMaxPeriodRange.min, census::kMaxPeriodRange.max))
            ->capture_default_str()};
    cmd->add_option("--threads", o->threads,
                    "Threads (default: every core this process may use); the tallies do not depend on it")
        ->check(WholeNumber(1, 1024));
    cmd->add_option("--out", o->out, "Write the census as JSON (also each checkpoint)");
    cmd->add_option("--csv", o->csv, "Write the tallies as CSV");
    cmd->add_option("--html", o->html, "Write a page with a picture of every object");
    auto* checkpoint = cmd->add_option("--checkpoint-every", o->checkpointEvery,
                                       "Seconds between checkpoints written to --out")
                           ->check(Seconds(false))
                           ->capture_default_str();
    cmd->add_option("--resume", o->resume, "Go on with the census in this file (written by --out)");
    cmd->add_option("--top", o->top, "Rows of the table on standard output (0: all)")->capture_default_str();
    cmd->add_flag("--quiet,-q", o->quiet, "No progress bar or table");
    AddPluginDirOption(*cmd, global);
    auto* merge = cmd->add_subcommand("merge", "Add up census files of the same rule and options");
    merge->add_option("files", m->files, "Census JSON files")->required();
    merge->add_option("--out", m->out, "The merged census")->required();
    // Runs once parsing is done, when count() tells whether an option was typed, whatever its
    // value.
    cmd->final_callback([o, soupOptions, checkpoint] {
        o->checkpointGiven = checkpoint->count() > 0;
        for (auto* opt : soupOptions) {
            if (opt->count() > 0) o->soupOptionsGiven.push_back(opt->get_name());
        }
    });
    return {cmd, [o, m, merge, &global] {
                if (merge->parsed()) return RunMerge(*m);
                // Copied when the command runs, not when it is set up, because the plug-in
                // directories are known only after parsing.
                o->pluginDirs = global.pluginDirs;
                return RunCensusCommand(*o);
            }};
}

}  // namespace grove
