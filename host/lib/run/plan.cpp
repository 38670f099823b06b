#include "run/plan.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <numeric>
#include <stdexcept>

#include "engine/hash_stepper.h"
#include "formats/macrocell.h"
#include "formats/rle.h"
#include "rule/plugin_search.h"
#include "run/gif_frames.h"
#include "run/soup.h"

namespace grove {

namespace {

std::optional<CellTree> StartTree(const RunOptions& o) {
    if (o.pattern.empty() || !IsMacrocellPath(o.pattern)) return std::nullopt;
    return ReadMacrocellFile(o.pattern);
}

Grid StartGrid(const RunOptions& o, const DefaultStart& d, const std::optional<CellTree>& tree, Algo algo) {
    int width = d.width;
    int height = d.height;
    if (!o.size.empty()) std::tie(width, height) = ParseSize(o.size);
    if (tree) {
        // The hash engine takes the tree itself; the others need a grid.
        if (algo == Algo::Hash) return Grid();
        const Grid grid = TreeToGrid(*tree, LiveBox(*tree));
        return o.size.empty() ? grid : CentreInGrid(grid, width, height, o.pattern);
    }
    if (!o.pattern.empty()) {
        const Pattern pattern = ReadRleFile(o.pattern);
        if (o.size.empty()) return pattern.grid;
        return CentreInGrid(pattern.grid, width, height, o.pattern);
    }
    const double density = o.density >= 0 ? o.density : d.density;
    if (density < 0 || density > 1) throw std::invalid_argument("density must lie in 0..1");
    const auto states = ParseStateSet(o.states.empty() ? d.states : o.states);
    return MakeSoup(width, height, density, states, o.seed.value_or(d.seed));
}

// What a GIF of a plane run shows: the start with a margin.
CellRect PlaneFrame(const Grid& start, const std::optional<CellTree>& tree) {
    TreeBox box{0, 0, start.width, start.height};
    if (tree && start.width == 0) box = LiveBox(*tree);
    const std::int64_t margin = std::max(box.width, box.height) / 4 + 8;
    return {box.x - margin, box.y - margin, box.width + 2 * margin, box.height + 2 * margin};
}

// The hash engine jumps as far as it may unless steps are asked for: a
// sixteenth of the run, a power of two, gives a progress bar its updates.
std::int64_t DefaultStep(Algo algo, std::int64_t generations) {
    if (algo != Algo::Hash) return 1;
    const auto sixteenth = static_cast<std::uint64_t>(std::max<std::int64_t>(1, generations / 16));
    return std::int64_t{1} << (std::bit_width(sixteenth) - 1);
}

}  // namespace

Plan::Plan(const RunOptions& o)
    : rule_(o.rule, PluginSearchDirs(o.pluginDirs), o.traits),
      startTree_(StartTree(o)),
      edge_(ParseEdge(!o.edge.empty() ? o.edge : o.algo == "hash" ? "plane" : "torus")),
      algo_(ResolveAlgo(ParseAlgo(o.algo), rule_.traits(), edge_)),
      generations_(o.generations >= 0 ? o.generations : rule_.manifest.start.generations),
      step_(o.step.empty() ? DefaultStep(algo_, generations_) : ParseStep(o.step)),
      maxMemory_(o.maxMemory),
      threads_(std::max(1, o.threads)),
      every_(o.every > 0      ? o.every
             : o.step.empty() ? std::max<std::int64_t>(1, generations_ / std::max(1, o.frames))
                              : step_) {
    start_ = StartGrid(o, rule_.manifest.start, startTree_, algo_);
    startGeneration_ = startTree_ && o.startGeneration == 0 ? startTree_->generation : o.startGeneration;
    frameBox_ = edge_ == Edge::Plane ? PlaneFrame(start_, startTree_) : CellRect{0, 0, start_.width, start_.height};
    scale_ = o.scale > 0 ? o.scale
                         : std::max(1, o.pictureSide / static_cast<int>(std::max<std::int64_t>(
                                                            1, std::max(frameBox_.width, frameBox_.height))));
    // Frames can only come between engine calls.
    if (!o.gif.empty()) step_ = std::gcd(step_, every_);
    if (!o.out.empty()) {
        if (IsMacrocellPath(o.out)) {
            macrocell_ = &files_.Open(o.out);
        } else {
            rle_ = &files_.Open(o.out);
        }
    }
    if (!o.png.empty()) png_ = &files_.Open(o.png);
    if (!o.gif.empty()) {
        gif_ = std::make_unique<GifWriter>(files_.Open(o.gif), static_cast<int>(frameBox_.width),
                                           static_cast<int>(frameBox_.height), scale_, o.delay);
    }
}

std::unique_ptr<Stepper> Plan::MakeEngine(ThreadPool& pool) const {
    const CellTree* tree = startTree_ && algo_ == Algo::Hash ? &*startTree_ : nullptr;
    return MakeStepper(algo_, RefOf(rule_), {&start_, 0, 0, startGeneration_, tree, maxMemory_}, edge_, pool);
}

void Plan::WriteFinal(const Stepper& engine) {
    if (gif_) gif_->Finish();
    if (macrocell_ != nullptr) Write(*macrocell_, FormatMacrocell(FinalTree(engine)));
    if (rle_ == nullptr && png_ == nullptr) return;
    const CellRect shown = edge_ == Edge::Plane ? engine.LiveBounds() : engine.Extent();
    if (shown.width > kMaxPatternSide || shown.height > kMaxPatternSide) {
        throw std::runtime_error("the pattern is " + std::to_string(shown.width) + " by " +
                                 std::to_string(shown.height) + " cells, too large for RLE or PNG; write .mc instead");
    }
    const Grid last = ReadGrid(engine, shown);
    if (rle_ != nullptr) {
        std::string text = edge_ == Edge::Plane ? PlacementLine(shown.x, shown.y, engine.Generation()) : "";
        text += FormatRle(last, rule_.name);
        Write(*rle_, text);
    }
    if (png_ != nullptr) {
        Image image(std::max(1, last.width) * scale_, std::max(1, last.height) * scale_, StatePalette()[0]);
        image.DrawGrid(last, 0, 0, scale_);
        WritePng(*png_, image);
    }
}

CellTree Plan::FinalTree(const Stepper& engine) const {
    CellTree tree;
    if (const auto* hash = dynamic_cast<const HashStepper*>(&engine)) {
        tree = hash->Export();
    } else {
        const CellRect shown = edge_ == Edge::Plane ? engine.LiveBounds() : engine.Extent();
        tree = TreeFromGrid(ReadGrid(engine, shown), shown.x, shown.y);
    }
    tree.rule = rule_.name;
    tree.generation = engine.Generation();
    return tree;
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
