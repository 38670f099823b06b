// grove gallery: every plug-in on its default start, as GIFs and a contact sheet.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "command.h"
#include "options.h"
#include "run/interrupt.h"
#include "rule/loaded_rule.h"
#include "rule/plugin_search.h"
#include "run/gif_frames.h"
#include "run/plan.h"
#include "run/progress.h"
#include "run/simulation.h"

namespace grove {

namespace {

// The initial values double as the defaults in the help text: capture_default_str reads them from
// the bound fields when the options are added, before parsing.
struct GalleryOptions {
    std::string out;
    std::vector<std::string> rules;
    int threads = UsableThreads();
    std::string algo = "auto";
    bool quiet = false;
};

// In pixels: a square tile with a label strip above it, four tiles to a row, so the sheet is 4 *
// 240 = 960 wide and a row is 240 + 28 = 268 high.
constexpr int kTile = 240;
constexpr int kLabel = 28;
constexpr int kColumns = 4;

std::string GifPath(const std::string& dir, const std::string& rule) {
    return (std::filesystem::path(dir) / (RuleName(rule) + ".gif")).string();
}

// Each rule's plan: its default start, a GIF that fits a tile of the sheet.
std::vector<std::unique_ptr<Plan>> PlanAll(const GalleryOptions& o, const std::vector<std::string>& pluginDirs) {
    std::vector<std::unique_ptr<Plan>> plans;
    for (const auto& rule : RulesOrAll(o.rules, PluginSearchDirs(pluginDirs))) {
        RunOptions r;
        r.rule = rule;
        r.pluginDirs = pluginDirs;
        r.threads = o.threads;
        r.algo = o.algo;
        r.gif = GifPath(o.out, rule);
        r.frames = 100;
        // 240 - 16 = 224, which leaves a margin of 8 pixels on either side once the picture is
        // centred in its tile.
        r.pictureSide = kTile - 16;
        r.delay = 5;
        r.algo = o.algo;
        try {
            plans.push_back(std::make_unique<Plan>(r));
        } catch (const std::invalid_argument& e) {
            // With auto there is no other engine choice to fall back on, so the error ends the
            // command. The second attempt below stands outside the try, so a rule that fails there
            // too also ends it.
            if (o.algo == "auto") throw;
            // A rule the chosen engine cannot run still gets its tile.
            std::fprintf(stderr, "%s: %s; running it with the default engine\n", RuleName(rule).c_str(), e.what());
            r.algo = "auto";
            plans.push_back(std::make_unique<Plan>(r));
        }
    }
    return plans;
}

// Removes the output directory on the way out unless kept: made for this
// run, it should not outlive a run that wrote nothing into it.
class NewDirectory {
public:
    // create_directories returns false when the directory was already there, so one that existed
    // before the run is not removed, even if it is empty.
    explicit NewDirectory(const std::string& path) : path_(path), made_(std::filesystem::create_directories(path)) {}
    ~NewDirectory() {
        // The error_code overload reports a failure, such as a directory that has files in it,
        // without throwing out of the destructor. Where a nested path was created, the last level
        // alone is removed.
        std::error_code ignored;
        if (made_ && !kept_) std::filesystem::remove(path_, ignored);  // only when empty
    }
    // A copy would have a destructor of its own and could remove the directory while the first
    // object still needs it.
    NewDirectory(const NewDirectory&) = delete;
    NewDirectory& operator=(const NewDirectory&) = delete;
    void Keep() { kept_ = true; }

private:
    std::string path_;
    bool made_;
    bool kept_ = false;
};

int Gallery(const GalleryOptions& o, const std::vector<std::string>& pluginDirs) {
    CatchInterrupts();
    // Declared before the plans and the sheet file so that it is destroyed after them: a file they
    // take back in their own destructors is gone by the time the directory has to be empty.
    NewDirectory dir(o.out);
    // The plans are made before the first simulation starts, so a rule that cannot be planned ends
    // the command before time is spent on the others.
    auto plans = PlanAll(o, pluginDirs);
    const std::string sheetPath = (std::filesystem::path(o.out) / "gallery.png").string();
    OutputFiles sheetFile;
    AtomicFile& sheetOut = sheetFile.Open(sheetPath);

    // Division rounded up: 5 plans give (5 + 3) / 4 = 2 rows, 4 plans give 7 / 4 = 1.
    const int rows = (static_cast<int>(plans.size()) + kColumns - 1) / kColumns;
    Image sheet(kColumns * kTile, rows * (kTile + kLabel), {40, 42, 54});
    ThreadPool pool(o.threads);
    for (std::size_t i = 0; i < plans.size(); ++i) {
        Plan& plan = *plans[i];
        const std::string& name = plan.Rule().name;
        const auto engine = plan.MakeEngine(pool);
        Simulation simulation(*engine);
        GifFrames& frames = *plan.Frames();
        // Called before Run has advanced the engine, so the first frame comes from the default
        // start.
        frames.First(*engine);
        simulation.Attach(frames);
        Progress progress(name, plan.Generations(), !o.quiet);
        simulation.Attach(progress);
        InterruptWatch interrupt;
        simulation.Attach(interrupt);
        simulation.SetStep(plan.Step());
        const auto result = simulation.Run(plan.Generations());
        // Throwing here skips the commits after the loop, for the rules already finished as well
        // as for this one.
        if (result.error) throw std::runtime_error(name + ": " + result.error->Message());
        // stoppedBy holds the address of the observer that ended the run, so this tells an
        // interrupt from a run that reached its end.
        if (result.stoppedBy == &interrupt) {
            std::fprintf(stderr, "grove: interrupted in %s; no output written\n", name.c_str());
            return kExitSignalBase + InterruptSignal();
        }
        plan.WriteFinal(*engine);

        // The plane has no fixed size to show, so the box round the live cells is read there; with
        // another edge it is the whole grid.
        const Grid last = ReadGrid(*engine, engine->edge() == Edge::Plane ? engine->LiveBounds() : engine->Extent());
        const int scale = plan.ScaleFor(last.width, last.height);
        const int col = static_cast<int>(i) % kColumns;
        const int row = static_cast<int>(i) / kColumns;
        // Centred in the tile: a grid 100 cells wide at scale 2 takes 200 pixels, so in column 1
        // it starts at 240 + (240 - 200) / 2 = 260. The line below does the same downwards, after
        // the row's label strip.
        const int x0 = col * kTile + (kTile - last.width * scale) / 2;
        const int y0 = row * (kTile + kLabel) + kLabel + (kTile - last.height * scale) / 2;
        sheet.DrawGrid(last, x0, y0, scale, plan.Look().palette);
        sheet.DrawText(name, col * kTile + 10, row * (kTile + kLabel) + 8, 2, {235, 235, 240});
        if (!o.quiet) {
            std::fprintf(stderr, "%-8s %lld generations -> %s\n", name.c_str(),
                         static_cast<long long>(plan.Generations()), GifPath(o.out, name).c_str());
        }
    }
    WritePng(sheetOut, sheet);
    // Commits wait until the last rule has run and the sheet is written, so an error or interrupt
    // in the loop leaves no output from this run. Keep comes after them, since until then the
    // directory may still have to go.
    for (auto& plan : plans) plan->Commit();
    sheetFile.CommitAll();
    dir.Keep();
    if (!o.quiet) std::printf("contact sheet: %s\n", sheetPath.c_str());
    return 0;
}

}  // namespace

Command AddGalleryCommand(CLI::App& app, GlobalOptions& global) {
    // Shared with the returned function: CLI11 writes into these fields during parsing, after this
    // function has returned, and the command reads them later still. global is captured by
    // reference and must outlive both.
    auto o = std::make_shared<GalleryOptions>();
    auto* cmd = app.add_subcommand("gallery", "Every plug-in on its default start: a contact sheet and GIFs");
    cmd->add_option("--out", o->out, "Output directory")->required();
    cmd->add_option("rules", o->rules, "Plug-in names (default: all found)");
    cmd->add_option("--threads", o->threads, "Threads, at most the cores this process may use")
        ->check(WholeNumber(1, 1 << 20))
        ->capture_default_str();
    AddAlgoOption(*cmd, o->algo, " (rules it cannot run use the default)")->capture_default_str();
    cmd->add_flag("--quiet,-q", o->quiet, "No progress bars or listing");
    AddPluginDirOption(*cmd, global);
    return {cmd, [o, &global] { return Gallery(*o, global.pluginDirs); }};
}

}  // namespace grove
