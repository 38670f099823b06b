// grove run: one rule on a pattern or a soup, with outputs and a summary.
#include <cstdio>
#include <memory>

#include "command.h"
#include "run/gif_frames.h"
#include "run/plan.h"
#include "run/progress.h"
#include "run/simulation.h"
#include "run/summary.h"

namespace grove {

namespace {

int Run(const RunOptions& o) {
    Plan plan(o);
    ThreadPool pool(plan.Threads());
    const auto engine = plan.MakeEngine(pool);

    Simulation simulation(*engine);
    std::unique_ptr<GifFrames> frames;
    if (plan.Gif() != nullptr) {
        frames = std::make_unique<GifFrames>(*plan.Gif(), plan.FrameBox(), plan.FrameEvery());
        frames->First(*engine);
        simulation.Attach(*frames);
    }
    Progress progress(plan.Rule().name, plan.Generations(), !o.quiet);
    simulation.Attach(progress);

    const SimulationResult result = simulation.Run(plan.Generations());
    if (result.error) {
        std::fprintf(stderr, "grove: %s: %s\n", plan.Rule().name.c_str(), result.error->Message().c_str());
        return 3;
    }
    plan.WriteFinal(*engine);
    plan.Commit();
    if (!o.quiet) PrintSummary(plan.Rule().name, *engine, pool.Threads(), result.generations, result.seconds);
    return 0;
}

}  // namespace

Command AddRunCommand(CLI::App& app, const GlobalOptions& global) {
    auto o = std::make_shared<RunOptions>();
    auto* cmd = app.add_subcommand("run", "Run a rule on a pattern or a random soup");
    cmd->add_option("rule", o->rule, "Plug-in name or path")->required();
    auto* patternOpt = cmd->add_option("--pattern", o->pattern, "Start pattern (RLE)")->check(CLI::ExistingFile);
    auto* soupOpt = cmd->add_flag("--soup", o->soup, "Start from a seeded random soup (the default)");
    patternOpt->excludes(soupOpt);
    cmd->add_option("--density", o->density, "Soup density, 0..1")->check(CLI::Range(0.0, 1.0));
    cmd->add_option("--states", o->states, "Soup states, e.g. 1,2,5-9");
    cmd->add_option("--seed", o->seed, "Soup seed");
    cmd->add_option("--size", o->size, "Grid size WxH (default: the rule's default, or the pattern's size)");
    cmd->add_option("--generations", o->generations, "Generations to run")->check(CLI::NonNegativeNumber);
    cmd->add_option("--start-generation", o->startGeneration, "Generation number of the start");
    cmd->add_option("--edge", o->edge, "Grid edge: torus, empty or plane (unbounded)")
        ->check(CLI::IsMember({"torus", "empty", "plane"}));
    cmd->add_option("--algo", o->algo, "Engine: auto, dense, tile or hash")
        ->check(CLI::IsMember({"auto", "dense", "tile", "hash"}));
    cmd->add_option("--traits", o->traits,
                    "State the traits of a plug-in without a manifest: generation=yes|no,position=yes|no,"
                    "quiescent=yes|no");
    cmd->add_option("--threads", o->threads, "Threads (default: all cores)")->check(CLI::PositiveNumber);
    cmd->add_option("--out", o->out, "Write the final grid as RLE");
    cmd->add_option("--png", o->png, "Write the final grid as PNG");
    cmd->add_option("--gif", o->gif, "Write an animated GIF");
    cmd->add_option("--every", o->every, "GIF frame every K generations")->check(CLI::PositiveNumber);
    cmd->add_option("--scale", o->scale, "Pixels per cell in pictures")->check(CLI::Range(1, 64));
    cmd->add_flag("--quiet,-q", o->quiet, "No progress or summary");
    return {cmd, [o, &global] {
                o->pluginDirs = global.pluginDirs;
                return Run(*o);
            }};
}

}  // namespace grove
