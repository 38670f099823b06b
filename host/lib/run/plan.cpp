#include "run/plan.h"

#include "census/code.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>
#include <stdexcept>

#include "engine/hash_stepper.h"
#include "formats/macrocell.h"
#include "formats/pattern_file.h"
#include "formats/rle.h"
#include "rule/plugin_search.h"
#include "run/gif_frames.h"
#include "run/soup.h"

namespace grove {

namespace {

std::optional<PatternSource> StartSource(const RunOptions& o) {
    if (o.pattern.empty()) return std::nullopt;
    return census::ReadPatternSourceOrCode(o.pattern);
}

std::optional<CellTree> StartTree(const std::optional<PatternSource>& source) {
    if (!source || !source->IsMacrocell()) return std::nullopt;
    return ParseMacrocell(source->text, source->name);
}

// The edge asked for; without one, the plane for the hash engine, else the torus.
std::string EdgeText(const RunOptions& o) {
    if (!o.edge.empty()) return o.edge;
    return o.algo == "hash" ? "plane" : "torus";
}

// The hash engine jumps as far as it may unless steps are asked for: a
// sixteenth of the run, a power of two, gives a progress bar its updates.
std::int64_t DefaultStep(Algo algo, std::int64_t generations) {
    if (algo != Algo::Hash) return 1;
    const auto sixteenth = static_cast<std::uint64_t>(std::max<std::int64_t>(1, generations / 16));
    return std::int64_t{1} << (std::bit_width(sixteenth) - 1);
}

std::string Gib(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
    return text;
}

// The memory this process may use: the least of what the machine has free,
// the process's limits and its cgroup's.
double MemoryLimit() {
    double limit = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;) {
        double kib = 0;
        if (key == "MemAvailable:" && meminfo >> kib) limit = std::min(limit, kib * 1024);
        meminfo.ignore(1 << 10, '\n');
    }
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit r {};
        if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
            limit = std::min(limit, static_cast<double>(r.rlim_cur));
        }
    }
    std::ifstream cgroup("/sys/fs/cgroup/memory.max");
    double value = 0;
    if (cgroup >> value && value > 0) limit = std::min(limit, value);
    return limit;
}

// Refuses, before anything is allocated, a grid that cannot fit in memory.
void CheckMemory(int width, int height) {
    const double needs = 4.0 * width * height;  // the start, two engine grids and a frame
    const double limit = MemoryLimit();
    if (needs > limit) {
        throw std::invalid_argument("a " + std::to_string(width) + "x" + std::to_string(height) + " grid needs about " +
                                    Gib(needs) + ", more than the " + Gib(limit) + " this process may use");
    }
}

}  // namespace

Plan::Plan(const RunOptions& o)
    : rule_(o.rule, PluginSearchDirs(o.pluginDirs), o.traits),
      source_(StartSource(o)),
      startTree_(StartTree(source_)),
      start_(ReadStart(o)),
      edge_(ParseEdge(EdgeText(o))),
      algo_(ResolveAlgo(ParseAlgo(o.algo), rule_.traits(), edge_,
                        edge_ == Edge::Plane ? std::nullopt : std::optional(ShapeOf(start_, RefOf(rule_))))),
      generations_(o.generations >= 0   ? o.generations
                   : !o.until.empty() ? kUntilGenerations
                                      : rule_.manifest.start.generations),
      step_(o.step.empty() ? DefaultStep(algo_, generations_) : ParseStep(o.step)),
      maxMemory_(o.maxMemory),
      threads_(std::clamp(o.threads, 1, HardwareThreads())),
      frameBox_(edge_ == Edge::Plane ? CellRect{} : CellRect{0, 0, start_.width, start_.height}),
      scale_(o.scale),
      pictureSide_(o.pictureSide),
      every_(o.every > 0      ? o.every
             : o.step.empty() ? std::max<std::int64_t>(1, generations_ / std::max(1, o.frames))
                              : step_) {
    if (o.threads > threads_) {
        warnings_.push_back("using " + std::to_string(threads_) + " threads, as many as this machine has (not " +
                            std::to_string(o.threads) + ")");
    }
    if (!o.until.empty()) until_ = ParseUntil(o.until);
    if (until_ && o.generations < 0) untilCap_ = generations_;
    ruleLine_ = o.ruleLine;
    startGeneration_ = o.startGeneration.value_or(patternGeneration_.value_or(0));
    // Frames, log rows and the repeat test come between engine calls.
    if (!o.log.empty()) {
        // Rows fall between engine calls; the hash engine takes the interval as its step.
        step_ = o.step.empty() && algo_ == Algo::Hash ? o.logEvery : std::gcd(step_, o.logEvery);
    }
    if (!o.gif.empty()) step_ = std::gcd(step_, every_);
    if (until_) step_ = 1;
    CheckLimits(o);
    OpenOutputs(o);
}

Grid Plan::ReadStart(const RunOptions& o) {
    const DefaultStart& d = rule_.manifest.start;
    int width = d.width;
    int height = d.height;
    if (!o.size.empty()) std::tie(width, height) = ParseSize(o.size);
    if (o.pattern.empty() || !o.size.empty()) CheckMemory(width, height);
    const bool plane = EdgeText(o) == "plane";
    if (startTree_) {
        patternGeneration_ = startTree_->generation;
        // The hash engine takes the tree itself; the others need a grid.
        if (ParseAlgo(o.algo) == Algo::Hash) return Grid();
        const TreeBox box = LiveBox(*startTree_);
        Grid grid = TreeToGrid(*startTree_, box);
        if (!o.size.empty()) return CentreInGrid(grid, width, height, o.pattern);
        if (plane) {
            startX_ = box.x;
            startY_ = box.y;
        }
        return grid;
    }
    if (!o.pattern.empty()) {
        Pattern pattern = ParsePattern(*source_);
        credits_ = pattern.credits;
        // A file in the rule's equivalent notation (B3/S23 for juniper) names this rule.
        if (!pattern.rule.empty() && pattern.rule != rule_.name &&
            !SameLifeLikeRule(pattern.rule, rule_.manifest.equivalentRule)) {
            warnings_.push_back("the pattern names the rule " + pattern.rule + "; running " + rule_.name);
        }
        patternGeneration_ = pattern.generation;
        if (plane && o.size.empty()) {
            startX_ = pattern.x;
            startY_ = pattern.y;
        }
        if (o.size.empty()) return std::move(pattern.grid);
        return CentreInGrid(pattern.grid, width, height, source_->name);
    }
    const double density = o.density >= 0 ? o.density : d.density;
    if (density < 0 || density > 1) throw std::invalid_argument("density must lie in 0..1");
    const auto states = ParseStateSet(o.states.empty() ? d.states : o.states);
    seed_ = o.seed.value_or(d.seed);
    return MakeSoup(width, height, density, states, *seed_);
}

void Plan::CheckLimits(const RunOptions& o) {
    if (rule_.traits().readsGeneration) {
        // Such a rule sees the generation as a 32-bit number.
        const std::int64_t last = generations_ > INT_MAX - startGeneration_ ? std::int64_t{INT_MAX} + 1
                                                                           : startGeneration_ + generations_;
        if (startGeneration_ > INT_MAX || last > INT_MAX) {
            throw std::invalid_argument(rule_.name + " reads the generation number, which it sees as a 32-bit number: "
                                        "the run would pass generation " + std::to_string(INT_MAX));
        }
    }
    // On the plane the picture's size is known only at the end.
    const bool picture = edge_ != Edge::Plane && (!o.gif.empty() || !o.png.empty());
    if (picture && (std::max(frameBox_.width, frameBox_.height) > kMaxPictureSide ||
                    frameBox_.width * frameBox_.height > kMaxPicturePixels)) {
        throw std::invalid_argument("a " + std::to_string(frameBox_.width) + "x" + std::to_string(frameBox_.height) +
                                    " grid is too large for a picture (at most " + std::to_string(kMaxPicturePixels) +
                                    " pixels, " + std::to_string(kMaxPictureSide) + " a side)");
    }
    if (o.scale > 0 && picture) {
        const int largest = LargestScale(frameBox_.width, frameBox_.height);
        if (scale_ > largest) {
            throw std::invalid_argument("--scale " + std::to_string(scale_) + " makes a " +
                                        std::to_string(frameBox_.width * scale_) + "x" +
                                        std::to_string(frameBox_.height * scale_) +
                                        " picture, too large; at most --scale " + std::to_string(largest) +
                                        " for this grid");
        }
    }
}

namespace {

// Two names of one file (./a.png and a.png, or a link and its target) are one output.
std::string OutputIdentity(const std::string& path) {
    if (path == "-") return path;
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
    return error ? path : resolved.string();
}

}  // namespace

void Plan::OpenOutputs(const RunOptions& o) {
    std::set<std::string> seen;
    for (const std::string* path : {&o.out, &o.png, &o.gif, &o.log}) {
        if (path->empty()) continue;
        if (!seen.insert(OutputIdentity(*path)).second) {
            throw std::invalid_argument("two outputs go to " + (*path == "-" ? "standard output" : *path));
        }
    }
    if (!o.out.empty()) {
        if (IsMacrocellPath(o.out)) {
            macrocell_ = &files_.Open(o.out, o.force);
        } else {
            rle_ = &files_.Open(o.out, o.force);
        }
    }
    if (!o.png.empty()) png_ = &files_.Open(o.png, o.force);
    if (!o.log.empty()) log_ = &files_.Open(o.log, o.force);
    if (!o.gif.empty()) {
        frames_ = std::make_unique<GifFrames>(files_.Open(o.gif, o.force), frameBox_,
                                              GifSettings{every_, scale_, pictureSide_, o.delay});
    }
}

std::unique_ptr<Stepper> Plan::MakeEngine(ThreadPool& pool) const {
    const CellTree* tree = startTree_ && algo_ == Algo::Hash ? &*startTree_ : nullptr;
    return MakeStepper(algo_, RefOf(rule_), {&start_, startX_, startY_, startGeneration_, 0, 0, tree, maxMemory_},
                       edge_, pool);
}

std::vector<std::string> Plan::WriteFinal(const Stepper& engine) {
    std::vector<std::string> notes;
    if (frames_) {
        if (std::string note = frames_->Finish(); !note.empty()) notes.push_back(std::move(note));
    }
    if (macrocell_ != nullptr) Write(*macrocell_, FormatMacrocell(FinalTree(engine)));
    if (rle_ == nullptr && png_ == nullptr) return notes;
    const CellRect shown = edge_ == Edge::Plane ? engine.LiveBounds() : engine.Extent();
    if (shown.width > kMaxPatternSide || shown.height > kMaxPatternSide) {
        throw std::runtime_error("the pattern is " + std::to_string(shown.width) + " by " +
                                 std::to_string(shown.height) + " cells, too large for RLE or PNG; write .mc instead");
    }
    const Grid last = ReadGrid(engine, shown);
    if (rle_ != nullptr) {
        std::string text;
        for (const auto& line : credits_) text += line + "\n";
        text += RleComments(rule_.name, engine.Generation());
        if (edge_ == Edge::Plane) text += PlacementLine(shown.x, shown.y, engine.Generation());
        const bool zeroOne = std::all_of(last.cells.begin(), last.cells.end(), [](std::uint8_t v) { return v <= 1; });
        text += FormatRle(last, RuleLine(zeroOne));
        Write(*rle_, text);
    }
    if (png_ != nullptr) {
        // The scale follows the final size, known only now (on the plane it may have grown or shrunk).
        const int scale = ScaleFor(last.width, last.height);
        Image image(std::max(1, last.width) * scale, std::max(1, last.height) * scale, StatePalette()[0]);
        image.DrawGrid(last, 0, 0, scale);
        WritePng(*png_, image);
    }
    return notes;
}

int Plan::ScaleFor(std::int64_t width, std::int64_t height) const {
    const std::int64_t side = std::max<std::int64_t>({1, width, height});
    const int wanted = scale_ > 0 ? scale_ : static_cast<int>(std::max<std::int64_t>(1, pictureSide_ / side));
    return std::min(wanted, LargestScale(width, height));
}

CellTree Plan::FinalTree(const Stepper& engine) const {
    CellTree tree;
    if (const auto* hash = dynamic_cast<const HashStepper*>(&engine)) {
        tree = hash->Export();
    } else {
        const CellRect shown = edge_ == Edge::Plane ? engine.LiveBounds() : engine.Extent();
        tree = TreeFromGrid(ReadGrid(engine, shown), shown.x, shown.y);
    }
    const auto counts = CountTreeStates(tree);
    tree.rule = RuleLine(std::all_of(counts.begin() + 2, counts.end(), [](std::int64_t n) { return n == 0; }));
    tree.generation = engine.Generation();
    return tree;
}

std::string Plan::RuleLine(bool onlyStatesZeroAndOne) const {
    if (ruleLine_) return *ruleLine_;
    if (onlyStatesZeroAndOne && !rule_.manifest.equivalentRule.empty()) return rule_.manifest.equivalentRule;
    return rule_.name;
}

void Plan::Write(AtomicFile& file, const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), file.file()) != text.size()) {
        throw std::runtime_error("cannot write " + file.path());
    }
}

std::int64_t ParseStep(const std::string& text) {
    const auto fail = [&] { return std::invalid_argument("step \"" + text + "\" is not N or 2^K (N at least 1, K 0..62)"); };
    std::int64_t value = 0;
    if (text.starts_with("2^")) {
        const std::string k = text.substr(2);
        int power = -1;
        const auto [end, ec] = std::from_chars(k.data(), k.data() + k.size(), power);
        if (ec != std::errc() || end != k.data() + k.size() || power < 0 || power > 62) throw fail();
        return std::int64_t{1} << power;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1) throw fail();
    return value;
}

std::uint64_t ParseMemorySize(const std::string& text) {
    const auto fail = [&] { return std::invalid_argument("memory size \"" + text + "\" is not N, NK, NM or NG"); };
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) throw fail();
    const std::string unit(end, text.data() + text.size());
    int shift = 0;
    if (unit == "K" || unit == "k") shift = 10;
    else if (unit == "M" || unit == "m") shift = 20;
    else if (unit == "G" || unit == "g") shift = 30;
    else if (!unit.empty()) throw fail();
    if (value == 0 || value > (~std::uint64_t{0} >> shift)) throw fail();
    return value << shift;
}

}  // namespace grove
