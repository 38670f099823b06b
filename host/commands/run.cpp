// grove run: one rule on a pattern or a soup, with outputs and a summary.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>

#include "command.h"
#include "memory_budget.h"
#include "options.h"
#include "rule/plugin_search.h"
#include "run/csv_log.h"
#include "run/gif_frames.h"
#include "run/interrupt.h"
#include "run/plan.h"
#include "run/progress.h"
#include "run/simulation.h"
#include "run/summary.h"

namespace grove {

namespace {

// As a validator's upper limit this means no limit, and RangeText then leaves it out of the
// message.
constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// Derives from RunOptions so that one object takes the whole command line and can be handed to
// Plan as it is; the fields added here concern this command alone.
struct RunCommandOptions : RunOptions {
    bool soup = false;
    bool quiet = false;
    bool json = false;
};

int Run(const RunCommandOptions& o) {
    // Checked before the plan is made, so the clash is reported before input is read or a cell
    // computed.
    if (o.json && (o.out == "-" || o.png == "-" || o.gif == "-" || o.log == "-")) {
        throw std::invalid_argument("--json writes to standard output, and so does an output named '-'");
    }
    // Comes before the plan, since reading a large pattern or one from a pipe can take a while and
    // may be interrupted too.
    CatchInterrupts();
    // Before the start is read: it bounds what the pattern may take too.
    SetMemoryBudget(o.maxMemory);
    Plan plan(o);
    for (const auto& warning : plan.Warnings()) Warn(warning);
    // Sized by the plan's thread count, not by the option's. The engine is made with this pool, so
    // the pool is declared first and destroyed after it.
    ThreadPool pool(plan.Threads());
    const auto engine = plan.MakeEngine(pool);
    // The engine gets the address of the flag itself, so it can look at it within a long call; the
    // InterruptWatch attached below is how the simulation learns that it should stop.
    engine->SetInterrupt(&InterruptFlag());

    Simulation simulation(*engine);
    // Stays null without --until. It is declared here, not inside the if, because the simulation
    // uses it during Run and the report asks it afterwards what it found.
    std::unique_ptr<UntilWatch> until;
    if (plan.UntilCondition()) {
        until = std::make_unique<UntilWatch>(*plan.UntilCondition(), *engine);
        simulation.Attach(*until);
    }
    std::unique_ptr<CsvLog> log;
    // A null Log means that no CSV was asked for, and then no observer is attached.
    if (plan.Log() != nullptr) {
        log = std::make_unique<CsvLog>(plan.Log(), *engine, o.logEvery);
        simulation.Attach(*log);
    }
    if (GifFrames* frames = plan.Frames()) {
        // Takes the start as the first frame, before Run advances the engine.
        frames->First(*engine);
        simulation.Attach(*frames);
    }
    Progress progress(plan.Rule().name, plan.Generations(), !o.quiet);
    simulation.Attach(progress);
    // Kept as a named local because its address is compared with stoppedBy after the run.
    InterruptWatch interrupt;
    simulation.Attach(interrupt);

    simulation.SetStep(plan.Step());
    const SimulationResult result = simulation.Run(plan.Generations());
    // Both early returns come before WriteFinal and Commit, so a run that failed or was
    // interrupted does not commit its outputs. A stop by --until takes neither branch: it counts
    // as a finished run, with its outputs and exit code 0.
    if (result.error) {
        std::fprintf(stderr, "grove: %s: %s\n", plan.Rule().name.c_str(), result.error->Message().c_str());
        return kExitOutOfRange;
    }
    if (result.stoppedBy == &interrupt) {
        // A cut-short run is not the run that was asked for: keep nothing.
        std::fprintf(stderr, "grove: interrupted at generation %lld, after %s of %lld; no output written\n",
                     static_cast<long long>(engine->Generation()), Count(result.generations, "generation").c_str(),
                     static_cast<long long>(plan.Generations()));
        // The shell's convention for a signal: SIGINT is 2, so Ctrl-C gives 128 + 2 = 130.
        return kExitSignalBase + InterruptSignal();
    }
    // Writing can still throw, so Commit waits until the final outputs are written, and the notes
    // are printed before it.
    for (const auto& note : plan.WriteFinal(*engine)) Warn(note);
    plan.Commit();

    // Filled by position, so the order here must match the fields of RunReport. The report borrows
    // the engine, which must live until the summary is printed.
    RunReport report{plan.Rule().name, engine.get(), pool.Threads(), result.generations, result.seconds,
                     plan.Seed(),      plan.UntilCondition(), until ? until->Found() : std::nullopt,
                     plan.UntilCap()};
    // Tested before quiet, so --json with --quiet still prints its object.
    if (o.json) {
        std::cout << SummaryJson(report).dump() << "\n";
    } else if (!o.quiet) {
        // Data on standard output keeps it to itself.
        const bool dataOnStdout = o.out == "-" || o.png == "-" || o.gif == "-" || o.log == "-";
        // With --out - the cells go to standard output and the summary to standard error, so a
        // pipe receives the pattern alone.
        PrintSummary(report, dataOnStdout ? stderr : stdout);
    }
    return kExitOk;
}

// The rule's own default start, for --help after a rule name.
std::string DefaultStartNote(const RunOptions& o) {
    if (o.rule.empty()) {
        return "Without --pattern, a rule starts from its own default soup, size and generations;\n"
               "`grove run RULE --help` or `grove info RULE` shows them.\n";
    }
    try {
        // Loads the rule for real, so the note shows what its manifest says, with --plugin-dir
        // folders searched if they were parsed before the help was asked for.
        const LoadedRule rule(o.rule, PluginSearchDirs(o.pluginDirs));
        const DefaultStart& d = rule.manifest.start;
        return "Default start of " + rule.name + ": a " + std::to_string(d.width) + "x" + std::to_string(d.height) +
               " soup of states " + d.states + " at density " + std::to_string(d.density).substr(0, 4) + ", seed " +
               std::to_string(d.seed) + ", " + Count(d.generations, "generation") + ".\n";
    } catch (const std::exception& e) {
        // A rule that cannot be loaded must not spoil --help, so the reason becomes the note, in
        // brackets.
        return std::string("(") + e.what() + ")\n";
    }
}

// An output named by an empty string would be silently dropped.
CLI::Validator OutputName() {
    return CLI::Validator(
        [](std::string& path) -> std::string { return path.empty() ? "an output needs a file name (or - for standard output)" : ""; },
        "", "OutputName");
}

}  // namespace

Command AddRunCommand(CLI::App& app, GlobalOptions& global) {
    // Owned jointly by the three functions below, since parsing fills it in after this function
    // has returned.
    auto o = std::make_shared<RunCommandOptions>();
    auto* cmd = app.add_subcommand("run", "Run a rule on a pattern or a random soup");
    // Not marked as required, because a pattern file can name the rule itself.
    cmd->add_option("rule", o->rule,
                    "Plug-in name or path, or a rule string (B36/S23, B2/S/C3); default: the one the --pattern "
                    "file's rule line names");
    // A missing pattern file is reported by the run, with the exit code of a missing rule.
    auto* pattern = cmd->add_option("--pattern", o->pattern,
                                    "Start pattern: RLE, plaintext or macrocell, told apart by content; - reads "
                                    "standard input, and pipes work (<(zcat x.mc.gz)); or an object code such as xq4_153");
    // Names what happens anyway, so its effect is on the checks: together with --pattern or
    // --soup-seed it is an error.
    auto* soup = cmd->add_flag("--soup", o->soup, "Start from a seeded random soup (the default)");
    auto* density = cmd->add_option("--density", o->density, "Soup density, 0..1 (default: the rule's)")
                        ->check(Fraction());
    auto* states = cmd->add_option("--states", o->states, "Soup states, e.g. 1,2,5-9 (default: the rule's)");
    auto* seed = cmd->add_option("--seed", o->seed, "Soup seed (default: the rule's)")->check(Seed());
    // A pattern fixes the start, so soup settings beside it would have no effect; CLI11 reports
    // the pair as an error. The exclusion works both ways, so it is enough to state it on one
    // side.
    for (auto* soupOption : {soup, density, states, seed}) soupOption->excludes(pattern);
    auto* soupSeed = cmd->add_option("--soup-seed", o->soupSeed,
                                     "Start from a census soup: the soup of this seed text that `grove census --seed` "
                                     "makes, on the plane (also what the public soup searches make)")
                         ->excludes(pattern)
                         ->excludes(seed)
                         ->excludes(soup);
    // needs makes this a parsing error without --soup-seed, as for the three options after it, so
    // a census setting cannot go unnoticed on an ordinary soup.
    cmd->add_option("--soup-index", o->soupIndex, "Which soup of --soup-seed (default 0)")->needs(soupSeed);
    cmd->add_option("--symmetry", o->symmetry, "The census soup's symmetry (default C1)")->needs(soupSeed);
    cmd->add_option("--soup-size", o->soupSize, "The census soup's random part, WxH (default 16x16)")->needs(soupSeed);
    cmd->add_option("--soup-generator", o->soupGenerator,
                    "sha256 (default), or legacy for census files of older grove with a numeric seed")
        ->check(CLI::IsMember({"sha256", "legacy"}))
        ->needs(soupSeed);
    cmd->add_option("--size", o->size, "Grid size WxH (default: the rule's, or the pattern's size)");
    // 0 is allowed: the start is then written out as the final grid.
    cmd->add_option("--generations", o->generations, "Generations to run (default: the rule's)")
        ->check(WholeNumber(0, kMaxInt64));
    cmd->add_option("--start-generation", o->startGeneration,
                    "Generation number of the start (default: the pattern's #CXRLE Gen, else 0)")
        ->check(WholeNumber(0, kMaxInt64));
    AddEdgeOption(*cmd, o->edge,
                  "a soup's torus; a pattern's rule-line grid, else the plane for a quiescent rule, else a torus");
    AddAlgoOption(*cmd, o->algo)->capture_default_str();
    cmd->add_option("--traits", o->traits,
                    "State the traits of a plug-in without a manifest: generation=yes|no,position=yes|no,"
                    "quiescent=yes|no");
    cmd->add_option("--threads", o->threads, "Threads, at most the cores this process may use")
        ->check(WholeNumber(1, 1 << 20))
        ->capture_default_str();
    // The number in the help comes from the constant, so the text follows when kUntilGenerations
    // changes.
    cmd->add_option("--until", o->until,
                    "Stop early when the grid is extinct (empty), still (unchanging) or repeats an earlier grid "
                    "(period); without --generations, at most " + std::to_string(kUntilGenerations) + " generations")
        ->check(CLI::IsMember({"extinct", "still", "period"}));
    cmd->add_option("--out", o->out,
                    "Write the final cells as RLE, as macrocell (.mc) or plaintext (.cells) by the name, gzip'd "
                    "when it ends in .gz (- for standard output)")
        ->check(OutputName());
    cmd->add_option("--step", o->step, "Generations per engine call, N or 2^K: progress and GIF frames come between them");
    AddMaxMemoryOption(*cmd, o->maxMemory);
    auto* png = cmd->add_option("--png", o->png, "Write the final grid as PNG")->check(OutputName());
    cmd->add_option("--png-box", o->pngBox,
                    "The part of the plane or grid the PNG shows: X,Y,W,H (default: the live box, or the grid)")
        ->needs(png);
    cmd->add_option("--png-scale", o->pngScale,
                    "A PNG pixel for 2^K x 2^K cells, any live one showing, as the view draws it zoomed out: 1/2^K or 1/N")
        ->needs(png);
    auto* gif = cmd->add_option("--gif", o->gif, "Write an animated GIF")->check(OutputName());
    cmd->add_option("--gif-scale", o->gifScale, "A GIF pixel for 2^K x 2^K cells, any live one showing: 1/2^K or 1/N")
        ->needs(gif);
    auto* log = cmd->add_option("--log", o->log,
                                "Write CSV rows generation,population,changed (changed is empty on the hash engine)")
                    ->check(OutputName());
    cmd->add_option("--log-every", o->logEvery, "A --log row every N generations (and at the last)")
        ->check(WholeNumber(1, kMaxInt64))
        ->capture_default_str()
        ->needs(log);
    cmd->add_flag("--force", o->force, "Replace outputs that are read-only");
    cmd->add_option("--rule-line", o->ruleLine,
                    "Rule named in the header of --out (default: the rule's equivalent, e.g. B3/S23, when the cells "
                    "are all 0 and 1 and its manifest names one; else the rule's name)");
    cmd->add_option("--every", o->every, "GIF frame every K generations (default: about 150 frames)")
        ->check(WholeNumber(1, kMaxInt64))
        ->needs(gif);
    // A GIF stores the delay in 16 bits, as hundredths of a second, so 65535 (about 655 seconds)
    // is the largest that fits.
    cmd->add_option("--delay", o->delay, "GIF frame delay in hundredths of a second")
        ->check(WholeNumber(1, 65535))
        ->capture_default_str()
        ->needs(gif);
    // Unlike --png-scale and --gif-scale this serves both kinds of picture, and needs would demand
    // both, so the callback below checks it instead.
    auto* scale = cmd->add_option("--scale", o->scale, "Pixels per cell in pictures (default: about 512 pixels across)")
                      ->check(WholeNumber(1, 64));
    cmd->add_flag("--json", o->json, "Print the summary as one JSON object on standard output");
    cmd->add_flag("--quiet,-q", o->quiet, "No progress bar or summary");
    AddPluginDirOption(*cmd, global);
    cmd->footer("Outputs are written whole when the run ends, or not at all.");
    // Runs once parsing is over, so --scale may stand before or after --png and --gif. count()
    // tells a value that was given from the default. The raw pointer is good for as long as the
    // app, which owns the option.
    cmd->final_callback([o, scale] {
        if (scale->count() > 0 && o->png.empty() && o->gif.empty()) {
            throw CLI::ValidationError("--scale", "has no effect without --png or --gif");
        }
    });
    return {cmd,
            [o, &global] {
                // Copied when the command runs, not when it is added: global.pluginDirs is still
                // empty until the command line has been parsed.
                o->pluginDirs = global.pluginDirs;
                return Run(*o);
            },
            [o, &global] {
                // The help note can be asked for without the command having run, so it makes its
                // own copy of the folders.
                o->pluginDirs = global.pluginDirs;
                return DefaultStartNote(*o);
            }};
}

}  // namespace grove
