// grove gallery: every plug-in on its default start, as GIFs and a contact sheet.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "command.h"
#include "rule/loaded_rule.h"
#include "rule/plugin_search.h"
#include "run/gif_frames.h"
#include "run/plan.h"
#include "run/progress.h"
#include "run/simulation.h"

namespace grove {

namespace {

struct GalleryOptions {
    std::string out;
    std::vector<std::string> rules;
    int threads = HardwareThreads();
};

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
        r.gif = GifPath(o.out, rule);
        r.frames = 100;
        r.pictureSide = kTile - 16;
        r.delay = 5;
        plans.push_back(std::make_unique<Plan>(r));
    }
    return plans;
}

int Gallery(const GalleryOptions& o, const std::vector<std::string>& pluginDirs) {
    std::filesystem::create_directories(o.out);
    auto plans = PlanAll(o, pluginDirs);
    const std::string sheetPath = (std::filesystem::path(o.out) / "gallery.png").string();
    OutputFiles sheetFile;
    AtomicFile& sheetOut = sheetFile.Open(sheetPath);

    const int rows = (static_cast<int>(plans.size()) + kColumns - 1) / kColumns;
    Image sheet(kColumns * kTile, rows * (kTile + kLabel), {40, 42, 54});
    ThreadPool pool(o.threads);
    for (std::size_t i = 0; i < plans.size(); ++i) {
        Plan& plan = *plans[i];
        const std::string& name = plan.Rule().name;
        const auto engine = plan.MakeEngine(pool);
        Simulation simulation(*engine);
        GifFrames frames(*plan.Gif(), plan.FrameBox(), plan.FrameEvery());
        frames.First(*engine);
        simulation.Attach(frames);
        Progress progress(name, plan.Generations(), true);
        simulation.Attach(progress);
        if (const auto result = simulation.Run(plan.Generations()); result.error) {
            throw std::runtime_error(name + ": " + result.error->Message());
        }
        plan.WriteFinal(*engine);

        const Grid last = ReadGrid(*engine, engine->Extent());
        const int scale = plan.Scale();
        const int col = static_cast<int>(i) % kColumns;
        const int row = static_cast<int>(i) / kColumns;
        const int x0 = col * kTile + (kTile - last.width * scale) / 2;
        const int y0 = row * (kTile + kLabel) + kLabel + (kTile - last.height * scale) / 2;
        sheet.DrawGrid(last, x0, y0, scale);
        sheet.DrawText(name, col * kTile + 10, row * (kTile + kLabel) + 8, 2, {235, 235, 240});
        std::fprintf(stderr, "%-8s %lld generations -> %s\n", name.c_str(),
                     static_cast<long long>(plan.Generations()), GifPath(o.out, name).c_str());
    }
    WritePng(sheetOut, sheet);
    for (auto& plan : plans) plan->Commit();
    sheetFile.CommitAll();
    std::printf("contact sheet: %s\n", sheetPath.c_str());
    return 0;
}

}  // namespace

Command AddGalleryCommand(CLI::App& app, const GlobalOptions& global) {
    auto o = std::make_shared<GalleryOptions>();
    auto* cmd = app.add_subcommand("gallery", "Every plug-in on its default start: a contact sheet and GIFs");
    cmd->add_option("--out", o->out, "Output directory")->required();
    cmd->add_option("rules", o->rules, "Plug-in names (default: all found)");
    cmd->add_option("--threads", o->threads, "Threads")->check(CLI::PositiveNumber);
    return {cmd, [o, &global] { return Gallery(*o, global.pluginDirs); }};
}

}  // namespace grove
