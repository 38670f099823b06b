#include "run/plan.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <set>
#include <stdexcept>

#include "formats/pattern_file.h"
#include "formats/rle.h"
#include "rule/plugin_search.h"
#include "run/gif_frames.h"
#include "run/soup.h"

namespace grove {

namespace {

// What a GIF of a plane run shows: the start with a margin.
CellRect PlaneFrame(const Grid& start, std::int64_t x, std::int64_t y) {
    const std::int64_t margin = std::max(start.width, start.height) / 4 + 8;
    return {x - margin, y - margin, start.width + 2 * margin, start.height + 2 * margin};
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

// The largest scale at which a width x height picture stays within the limits.
int LargestScale(std::int64_t width, std::int64_t height) {
    const std::int64_t side = std::max<std::int64_t>(1, std::max(width, height));
    int scale = 1;
    while (scale < 64 && (scale + 1) * side <= kMaxPictureSide &&
           (scale + 1) * (scale + 1) * std::max<std::int64_t>(1, width) * std::max<std::int64_t>(1, height) <=
               kMaxPicturePixels) {
        ++scale;
    }
    return scale;
}

}  // namespace

Plan::Plan(const RunOptions& o)
    : rule_(o.rule, PluginSearchDirs(o.pluginDirs), o.traits),
      start_(ReadStart(o)),
      edge_(ParseEdge(o.edge)),
      algo_(ResolveAlgo(ParseAlgo(o.algo), rule_.traits(), edge_)),
      generations_(o.generations >= 0 ? o.generations : rule_.manifest.start.generations),
      threads_(std::clamp(o.threads, 1, HardwareThreads())),
      frameBox_(edge_ == Edge::Plane ? PlaneFrame(start_, startX_, startY_) : CellRect{0, 0, start_.width, start_.height}),
      scale_(o.scale > 0 ? o.scale
                         : std::max(1, o.pictureSide / static_cast<int>(std::max(frameBox_.width, frameBox_.height)))),
      every_(o.every > 0 ? o.every : std::max<std::int64_t>(1, generations_ / std::max(1, o.frames))) {
    if (o.threads > threads_) {
        warnings_.push_back("using " + std::to_string(threads_) + " threads, as many as this machine has (not " +
                            std::to_string(o.threads) + ")");
    }
    if (!o.until.empty()) until_ = ParseUntil(o.until);
    startGeneration_ = o.startGeneration.value_or(patternGeneration_.value_or(0));
    CheckLimits(o);
    OpenOutputs(o);
}

Grid Plan::ReadStart(const RunOptions& o) {
    const DefaultStart& d = rule_.manifest.start;
    int width = d.width;
    int height = d.height;
    if (!o.size.empty()) std::tie(width, height) = ParseSize(o.size);
    if (o.pattern.empty() || !o.size.empty()) CheckMemory(width, height);
    if (!o.pattern.empty()) {
        Pattern pattern = ReadPattern(o.pattern);
        if (!pattern.rule.empty() && pattern.rule != rule_.name) {
            warnings_.push_back("the pattern names the rule " + pattern.rule + "; running " + rule_.name);
        }
        patternGeneration_ = pattern.generation;
        if (o.edge == "plane" && o.size.empty()) {
            startX_ = pattern.x;
            startY_ = pattern.y;
        }
        if (o.size.empty()) return std::move(pattern.grid);
        return CentreInGrid(pattern.grid, width, height, o.pattern == "-" ? "<stdin>" : o.pattern);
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
    const bool picture = !o.gif.empty() || (!o.png.empty() && edge_ != Edge::Plane);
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
    scale_ = std::min(scale_, LargestScale(frameBox_.width, frameBox_.height));
}

void Plan::OpenOutputs(const RunOptions& o) {
    std::set<std::string> seen;
    for (const std::string* path : {&o.out, &o.png, &o.gif, &o.log}) {
        if (path->empty()) continue;
        if (!seen.insert(*path).second) {
            throw std::invalid_argument("two outputs go to " + (*path == "-" ? "standard output" : *path));
        }
    }
    if (!o.out.empty()) rle_ = &files_.Open(o.out);
    if (!o.png.empty()) png_ = &files_.Open(o.png);
    if (!o.log.empty()) log_ = &files_.Open(o.log);
    if (!o.gif.empty()) {
        gif_ = std::make_unique<GifWriter>(files_.Open(o.gif), static_cast<int>(frameBox_.width),
                                           static_cast<int>(frameBox_.height), scale_, o.delay);
    }
}

std::unique_ptr<Stepper> Plan::MakeEngine(ThreadPool& pool) const {
    return MakeStepper(algo_, RefOf(rule_), {&start_, startX_, startY_, startGeneration_}, edge_, pool);
}

void Plan::WriteFinal(const Stepper& engine) {
    if (gif_) gif_->Finish();
    // On the plane the live box may be far larger than the start: read it only for an output.
    if (rle_ == nullptr && png_ == nullptr) return;
    const CellRect shown = edge_ == Edge::Plane ? engine.LiveBounds() : engine.Extent();
    const Grid last = ReadGrid(engine, shown);
    if (rle_ != nullptr) {
        std::string text = RleComments(rule_.name, engine.Generation());
        if (edge_ == Edge::Plane) text += PlacementLine(shown.x, shown.y, engine.Generation());
        text += FormatRle(last, rule_.name);
        if (std::fwrite(text.data(), 1, text.size(), rle_->file()) != text.size()) {
            throw std::runtime_error("cannot write " + rle_->path());
        }
    }
    if (png_ != nullptr) {
        // On the plane the final size is known only now: shrink the scale to fit.
        const int scale = std::min(scale_, LargestScale(last.width, last.height));
        Image image(std::max(1, last.width) * scale, std::max(1, last.height) * scale, StatePalette()[0]);
        image.DrawGrid(last, 0, 0, scale);
        WritePng(*png_, image);
    }
}

}  // namespace grove
