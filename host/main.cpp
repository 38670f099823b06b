// grove: runs any rule plug-in on a grid.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "atomic_file.h"
#include "commands/view.h"
#include "engine/dense_stepper.h"
#include "engine/make_stepper.h"
#include "rule/elf_symbols.h"
#include "rule/loaded_rule.h"
#include "rule/manifest.h"
#include "image/image.h"
#include "rule/plugin.h"
#include "rule/plugin_search.h"
#include "formats/rle.h"
#include "run/soup.h"

namespace grove {
namespace {

using Clock = std::chrono::steady_clock;

int AllCores() { return HardwareThreads(); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class Progress {
public:
    Progress(std::string label, std::int64_t total, bool enabled)
        : label_(std::move(label)), total_(total), enabled_(enabled && isatty(STDERR_FILENO) != 0) {}
    ~Progress() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
    }
    void Update(std::int64_t done, double cellsPerSecond) {
        if (!enabled_) return;
        const auto now = Clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(100) && done < total_) return;
        last_ = now;
        shown_ = true;
        constexpr int kWidth = 30;
        const int filled = total_ > 0 ? static_cast<int>(kWidth * done / total_) : kWidth;
        std::fprintf(stderr, "\r%s [%s%s] %lld/%lld  %.1f M cells/s\033[K", label_.c_str(),
                     std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), static_cast<long long>(done),
                     static_cast<long long>(total_), cellsPerSecond / 1e6);
        std::fflush(stderr);
    }

private:
    std::string label_;
    std::int64_t total_;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point last_{};
};

struct RunOptions {
    std::string rule;
    std::string pattern;
    bool soup = false;
    double density = -1;
    std::string states;
    std::uint64_t seed = 0;
    bool seedGiven = false;
    std::string size;
    int generations = -1;
    std::int64_t startGeneration = 0;
    std::string edge = "torus";
    std::string algo = "auto";
    std::string traits;
    int threads = AllCores();
    std::string out;
    std::string png;
    std::string gif;
    int every = 0;
    int scale = 0;
    bool quiet = false;
    std::vector<std::string> pluginDirs;
};

Grid StartGrid(const RunOptions& o, const DefaultStart& d) {
    int width = d.width;
    int height = d.height;
    if (!o.size.empty()) std::tie(width, height) = ParseSize(o.size);
    if (!o.pattern.empty()) {
        const Pattern pattern = ReadRleFile(o.pattern);
        if (o.size.empty()) return pattern.grid;
        return CentreInGrid(pattern.grid, width, height, o.pattern);
    }
    const double density = o.density >= 0 ? o.density : d.density;
    if (density < 0 || density > 1) throw std::invalid_argument("density must lie in 0..1");
    const auto states = ParseStateSet(o.states.empty() ? d.states : o.states);
    return MakeSoup(width, height, density, states, o.seedGiven ? o.seed : d.seed);
}

void PrintSummary(const std::string& name, const Stepper& engine, int threads, std::int64_t generations,
                  double seconds) {
    const StateCounts histogram = engine.CountStates();
    const CellRect extent = engine.Extent();
    const bool bounded = engine.edge() != Edge::Plane;
    std::int64_t population = 0;
    for (int s = 1; s < 256; ++s) population += histogram[static_cast<std::size_t>(s)];
    const std::string where = bounded ? std::to_string(extent.width) + "x" + std::to_string(extent.height) + " " +
                                            EdgeName(engine.edge())
                                      : std::string("the plane");
    std::printf("%s: %lld generations on %s, %s engine, %d thread%s, now at generation %lld\n", name.c_str(),
                static_cast<long long>(generations), where.c_str(), engine.Name(), threads, threads == 1 ? "" : "s",
                static_cast<long long>(engine.Generation()));
    if (bounded) {
        const std::int64_t cells = extent.width * extent.height;
        std::printf("population: %lld of %lld cells (%.2f%%)\n", static_cast<long long>(population),
                    static_cast<long long>(cells),
                    100.0 * static_cast<double>(population) / static_cast<double>(cells));
    } else {
        const CellRect box = engine.LiveBounds();
        std::printf("population: %lld, bounding box %lldx%lld at (%lld, %lld)\n", static_cast<long long>(population),
                    static_cast<long long>(box.width), static_cast<long long>(box.height),
                    static_cast<long long>(box.x), static_cast<long long>(box.y));
    }
    std::vector<int> present;
    for (int s = 1; s < 256; ++s) {
        if (histogram[static_cast<std::size_t>(s)] > 0) present.push_back(s);
    }
    std::sort(present.begin(), present.end(), [&](int a, int b) {
        return histogram[static_cast<std::size_t>(a)] > histogram[static_cast<std::size_t>(b)];
    });
    std::printf("states: %zu distinct non-zero", present.size());
    for (std::size_t i = 0; i < present.size() && i < 12; ++i) {
        std::printf("%s %d:%lld", i == 0 ? ";" : ",", present[i],
                    static_cast<long long>(histogram[static_cast<std::size_t>(present[i])]));
    }
    std::printf("%s\n", present.size() > 12 ? ", ..." : "");
    const std::int64_t changed = engine.ChangedLastGeneration();
    if (generations > 0 && changed >= 0) {
        std::printf("activity: %lld cells changed in the last generation\n", static_cast<long long>(changed));
    }
    if (seconds > 0 && generations > 0) {
        if (bounded) {
            std::printf("speed: %.1f M cells/s (%.3f s)\n",
                        static_cast<double>(extent.width * extent.height) * static_cast<double>(generations) /
                            seconds / 1e6,
                        seconds);
        } else {
            std::printf("speed: %.1f generations/s (%.3f s)\n", static_cast<double>(generations) / seconds, seconds);
        }
    }
}

// Cells per generation for the progress figure: the grid, or the live box on the plane.
double CellsPerGeneration(const Stepper& engine) {
    const CellRect box = engine.edge() == Edge::Plane ? engine.LiveBounds() : engine.Extent();
    return static_cast<double>(box.width) * static_cast<double>(box.height);
}

Grid ReadAll(const Stepper& engine, CellRect box) {
    Grid grid(static_cast<int>(box.width), static_cast<int>(box.height));
    if (!box.Empty()) engine.Read(box, grid.cells.data());
    return grid;
}

// Steps the engine with a progress bar and, where gif is given, a frame
// every `every` generations; `previous` keeps the grid before the last step.
// Stops at the first result the grid cannot hold.
std::optional<RangeError> Advance(Stepper& engine, std::int64_t generations, GifWriter* gif, const CellRect& frameBox,
                                  int every, Progress& progress) {
    const auto began = Clock::now();
    double cellsDone = 0;
    for (std::int64_t g = 1; g <= generations; ++g) {
        if (auto error = engine.Advance(1)) return error;
        cellsDone += CellsPerGeneration(engine);
        if (gif != nullptr && (g % every == 0 || g == generations)) gif->AddFrame(ReadAll(engine, frameBox));
        progress.Update(g, cellsDone / std::max(1e-9, Seconds(Clock::now() - began)));
    }
    return std::nullopt;
}

// The named rules, or every plug-in on the search path when none is named.
std::vector<std::string> RulesOrAll(const std::vector<std::string>& rules, const std::vector<std::string>& dirs) {
    std::vector<std::string> names = rules;
    if (names.empty()) {
        for (const auto& p : ListPlugins(dirs)) names.push_back(p.path);
    }
    if (names.empty()) throw PluginError("no plug-ins found");
    return names;
}

// The rows of the start that the plane run shows in a GIF: the start with a margin.
CellRect PlaneFrame(const Grid& start) {
    const std::int64_t margin = std::max(start.width, start.height) / 4 + 8;
    return {-margin, -margin, start.width + 2 * margin, start.height + 2 * margin};
}

int Run(const RunOptions& o) {
    const auto dirs = PluginSearchDirs(o.pluginDirs);
    const LoadedRule rule(o.rule, dirs, o.traits);
    const DefaultStart& d = rule.manifest.start;
    const Grid start = StartGrid(o, d);
    const std::int64_t generations = o.generations >= 0 ? o.generations : d.generations;
    const Edge edge = ParseEdge(o.edge);
    ThreadPool pool(std::max(1, o.threads));
    const auto engine = MakeStepper(ParseAlgo(o.algo), RefOf(rule), {&start, 0, 0, o.startGeneration}, edge, pool);

    const CellRect frameBox = edge == Edge::Plane ? PlaneFrame(start) : engine->Extent();
    const int scale = o.scale > 0 ? o.scale
                                  : std::max(1, 512 / static_cast<int>(std::max(frameBox.width, frameBox.height)));
    const int every = o.every > 0 ? o.every : std::max(1, static_cast<int>(generations / 150));
    std::unique_ptr<GifWriter> gif;
    if (!o.gif.empty()) {
        gif = std::make_unique<GifWriter>(o.gif, static_cast<int>(frameBox.width), static_cast<int>(frameBox.height),
                                          scale, 6);
        gif->AddFrame(ReadAll(*engine, frameBox));
    }

    Progress progress(rule.name, generations, !o.quiet);
    const auto began = Clock::now();
    if (const auto error = Advance(*engine, generations, gif.get(), frameBox, every, progress)) {
        std::fprintf(stderr, "grove: %s: %s\n", rule.name.c_str(), error->Message().c_str());
        return 3;
    }
    const double seconds = Seconds(Clock::now() - began);

    const CellRect shown = edge == Edge::Plane ? engine->LiveBounds() : engine->Extent();
    const Grid last = ReadAll(*engine, shown);
    if (gif) gif->Finish();
    if (!o.out.empty()) {
        std::string header;
        if (edge == Edge::Plane) {
            header = PlacementLine(shown.x, shown.y, engine->Generation());
        }
        WriteFileAtomically(o.out, header + FormatRle(last, rule.name));
    }
    if (!o.png.empty()) {
        Image image(std::max(1, last.width) * scale, std::max(1, last.height) * scale, StatePalette()[0]);
        image.DrawGrid(last, 0, 0, scale);
        WritePng(o.png, image);
    }
    if (!o.quiet) PrintSummary(rule.name, *engine, pool.Threads(), generations, seconds);
    return 0;
}

int Info(const std::vector<std::string>& rules, const std::vector<std::string>& pluginDirs) {
    const auto dirs = PluginSearchDirs(pluginDirs);
    for (const auto& r : RulesOrAll(rules, dirs)) {
        const LoadedRule rule(r, dirs);
        std::printf("%s\n", rule.name.c_str());
        if (!rule.manifest.description.empty()) std::printf("  %s\n", rule.manifest.description.c_str());
        std::printf("  file: %s\n  exports:", rule.plugin.path().c_str());
        for (const auto& symbol : DefinedDynamicSymbols(rule.plugin.path())) std::printf(" %s", symbol.c_str());
        std::printf("\n  set-up: rule kind %d, %d states, text \"%s\"\n", rule.setup.ruleKind, rule.setup.stateCount,
                    rule.setup.text.c_str());
        const Manifest& m = rule.manifest;
        std::printf("  traits: %s%s\n", DescribeTraits(m.traits).c_str(),
                    m.path.empty() ? " (no manifest: the safe assumptions)" : "");
        std::printf("  default start: states %s, density %.2f, %dx%d, %d generations, seed %llu\n",
                    m.start.states.c_str(), m.start.density, m.start.width, m.start.height, m.start.generations,
                    static_cast<unsigned long long>(m.start.seed));
    }
    return 0;
}

double MeasureCellsPerSecond(const LoadedRule& rule, const Grid& start, int threads, int generations) {
    ThreadPool pool(threads);
    DenseStepper engine(RefOf(rule), start, Edge::Torus, pool);
    if (engine.Step()) return 0;  // warm up
    const auto began = Clock::now();
    if (const auto error = engine.Advance(generations)) throw std::runtime_error(rule.name + ": " + error->Message());
    return static_cast<double>(start.width) * start.height * generations / Seconds(Clock::now() - began);
}

int Bench(const std::vector<std::string>& rules, const std::string& size, int generations, bool json,
          const std::vector<std::string>& pluginDirs) {
    const auto dirs = PluginSearchDirs(pluginDirs);
    const auto names = RulesOrAll(rules, dirs);
    const auto [width, height] = ParseSize(size);
    const int all = AllCores();
    nlohmann::json results = nlohmann::json::array();
    if (!json) {
        std::printf("%-10s %14s %14s   (M cells/s, %dx%d torus, %d generations)\n", "rule", "1 thread",
                    (std::to_string(all) + " threads").c_str(), width, height, generations);
    }
    for (const auto& r : names) {
        const LoadedRule rule(r, dirs);
        const DefaultStart& d = rule.manifest.start;
        const Grid start = MakeSoup(width, height, d.density, ParseStateSet(d.states), d.seed);
        const double one = MeasureCellsPerSecond(rule, start, 1, generations);
        const double many = MeasureCellsPerSecond(rule, start, all, generations);
        if (json) {
            results.push_back({{"rule", rule.name},
                               {"width", width},
                               {"height", height},
                               {"generations", generations},
                               {"threads", {{"1", one}, {std::to_string(all), many}}}});
        } else {
            std::printf("%-10s %14.1f %14.1f\n", rule.name.c_str(), one / 1e6, many / 1e6);
            std::fflush(stdout);
        }
    }
    if (json) std::cout << results.dump(2) << "\n";
    return 0;
}

int Gallery(const std::string& outDir, const std::vector<std::string>& rules, int threads,
            const std::vector<std::string>& pluginDirs) {
    const auto dirs = PluginSearchDirs(pluginDirs);
    const auto names = RulesOrAll(rules, dirs);
    std::filesystem::create_directories(outDir);

    constexpr int kTile = 240;
    constexpr int kLabel = 28;
    constexpr int kColumns = 4;
    const int rows = (static_cast<int>(names.size()) + kColumns - 1) / kColumns;
    Image sheet(kColumns * kTile, rows * (kTile + kLabel), {40, 42, 54});

    for (std::size_t i = 0; i < names.size(); ++i) {
        const LoadedRule rule(names[i], dirs);
        const DefaultStart& d = rule.manifest.start;
        const Grid start = MakeSoup(d.width, d.height, d.density, ParseStateSet(d.states), d.seed);
        ThreadPool pool(threads);
        DenseStepper engine(RefOf(rule), start, Edge::Torus, pool);
        const int scale = std::max(1, (kTile - 16) / std::max(d.width, d.height));
        const std::string gifPath = (std::filesystem::path(outDir) / (rule.name + ".gif")).string();
        GifWriter gif(gifPath, d.width, d.height, scale, 5);
        gif.AddFrame(start);
        Progress progress(rule.name, d.generations, true);
        if (const auto error = Advance(engine, d.generations, &gif, engine.Extent(), std::max(1, d.generations / 100),
                                       progress)) {
            throw std::runtime_error(rule.name + ": " + error->Message());
        }
        gif.Finish();
        const Grid frame = engine.Snapshot();
        const int col = static_cast<int>(i) % kColumns;
        const int row = static_cast<int>(i) / kColumns;
        const int x0 = col * kTile + (kTile - d.width * scale) / 2;
        const int y0 = row * (kTile + kLabel) + kLabel + (kTile - d.height * scale) / 2;
        sheet.DrawGrid(frame, x0, y0, scale);
        sheet.DrawText(rule.name, col * kTile + 10, row * (kTile + kLabel) + 8, 2, {235, 235, 240});
        std::fprintf(stderr, "%-8s %d generations -> %s\n", rule.name.c_str(), d.generations, gifPath.c_str());
    }
    const std::string sheetPath = (std::filesystem::path(outDir) / "gallery.png").string();
    WritePng(sheetPath, sheet);
    std::printf("contact sheet: %s\n", sheetPath.c_str());
    return 0;
}

}  // namespace
}  // namespace grove

int main(int argc, char** argv) {
    using namespace grove;
    CLI::App app{"grove: runs cellular-automaton rule plug-ins on a grid"};
    app.require_subcommand(1);
    app.fallthrough();  // --plugin-dir may follow the subcommand too
    std::vector<std::string> pluginDirs;
    app.add_option("--plugin-dir", pluginDirs, "Directory to search for plug-ins first (repeatable)");

    RunOptions run;
    auto* runCmd = app.add_subcommand("run", "Run a rule on a pattern or a random soup");
    runCmd->add_option("rule", run.rule, "Plug-in name or path")->required();
    auto* patternOpt = runCmd->add_option("--pattern", run.pattern, "Start pattern (RLE)")->check(CLI::ExistingFile);
    auto* soupOpt = runCmd->add_flag("--soup", run.soup, "Start from a seeded random soup (the default)");
    patternOpt->excludes(soupOpt);
    runCmd->add_option("--density", run.density, "Soup density, 0..1")->check(CLI::Range(0.0, 1.0));
    runCmd->add_option("--states", run.states, "Soup states, e.g. 1,2,5-9");
    runCmd->add_option("--seed", run.seed, "Soup seed")->each([&](const std::string&) { run.seedGiven = true; });
    runCmd->add_option("--size", run.size, "Grid size WxH (default: the rule's default, or the pattern's size)");
    runCmd->add_option("--generations", run.generations, "Generations to run")->check(CLI::NonNegativeNumber);
    runCmd->add_option("--start-generation", run.startGeneration, "Generation number of the start");
    runCmd->add_option("--edge", run.edge, "Grid edge: torus, empty or plane (unbounded)")
        ->check(CLI::IsMember({"torus", "empty", "plane"}));
    runCmd->add_option("--algo", run.algo, "Engine: auto, dense, tile or hash")
        ->check(CLI::IsMember({"auto", "dense", "tile", "hash"}));
    runCmd->add_option("--traits", run.traits,
                       "State the traits of a plug-in without a manifest: generation=yes|no,position=yes|no,"
                       "quiescent=yes|no");
    runCmd->add_option("--threads", run.threads, "Threads (default: all cores)")->check(CLI::PositiveNumber);
    runCmd->add_option("--out", run.out, "Write the final grid as RLE");
    runCmd->add_option("--png", run.png, "Write the final grid as PNG");
    runCmd->add_option("--gif", run.gif, "Write an animated GIF");
    runCmd->add_option("--every", run.every, "GIF frame every K generations")->check(CLI::PositiveNumber);
    runCmd->add_option("--scale", run.scale, "Pixels per cell in pictures")->check(CLI::Range(1, 64));
    runCmd->add_flag("--quiet,-q", run.quiet, "No progress or summary");

    std::vector<std::string> infoRules;
    auto* infoCmd = app.add_subcommand("info", "Show a plug-in's file, exports and set-up values");
    infoCmd->add_option("rules", infoRules, "Plug-in names or paths (default: all found)");

    std::vector<std::string> benchRules;
    std::string benchSize = "512x512";
    int benchGenerations = 20;
    bool benchJson = false;
    auto* benchCmd = app.add_subcommand("bench", "Cells per second per plug-in, on 1 thread and on all");
    benchCmd->add_option("rules", benchRules, "Plug-in names or paths (default: all found)");
    benchCmd->add_option("--size", benchSize, "Soup size WxH");
    benchCmd->add_option("--generations", benchGenerations, "Generations to time")->check(CLI::PositiveNumber);
    benchCmd->add_flag("--json", benchJson, "Print JSON");

    std::string galleryOut;
    std::vector<std::string> galleryRules;
    int galleryThreads = AllCores();
    auto* galleryCmd = app.add_subcommand("gallery", "Every plug-in on its default start: a contact sheet and GIFs");
    galleryCmd->add_option("--out", galleryOut, "Output directory")->required();
    galleryCmd->add_option("rules", galleryRules, "Plug-in names (default: all found)");
    galleryCmd->add_option("--threads", galleryThreads, "Threads")->check(CLI::PositiveNumber);

    AddViewCommand(app, pluginDirs);

    CLI11_PARSE(app, argc, argv);
    try {
        if (*runCmd) {
            run.pluginDirs = pluginDirs;
            return Run(run);
        }
        if (*infoCmd) return Info(infoRules, pluginDirs);
        if (*benchCmd) return Bench(benchRules, benchSize, benchGenerations, benchJson, pluginDirs);
        if (*galleryCmd) return Gallery(galleryOut, galleryRules, galleryThreads, pluginDirs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "grove: %s\n", e.what());
        return 1;
    }
    return 0;
}
