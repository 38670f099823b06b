#include "run/plan.h"

#include <algorithm>
#include <stdexcept>

#include "formats/rle.h"
#include "rule/plugin_search.h"
#include "run/gif_frames.h"
#include "run/soup.h"

namespace grove {

namespace {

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
    return MakeSoup(width, height, density, states, o.seed.value_or(d.seed));
}

// What a GIF of a plane run shows: the start with a margin.
CellRect PlaneFrame(const Grid& start) {
    const std::int64_t margin = std::max(start.width, start.height) / 4 + 8;
    return {-margin, -margin, start.width + 2 * margin, start.height + 2 * margin};
}

}  // namespace

Plan::Plan(const RunOptions& o)
    : rule_(o.rule, PluginSearchDirs(o.pluginDirs), o.traits),
      start_(StartGrid(o, rule_.manifest.start)),
      startGeneration_(o.startGeneration),
      edge_(ParseEdge(o.edge)),
      algo_(ResolveAlgo(ParseAlgo(o.algo), rule_.traits(), edge_)),
      generations_(o.generations >= 0 ? o.generations : rule_.manifest.start.generations),
      threads_(std::max(1, o.threads)),
      frameBox_(edge_ == Edge::Plane ? PlaneFrame(start_) : CellRect{0, 0, start_.width, start_.height}),
      scale_(o.scale > 0 ? o.scale
                         : std::max(1, o.pictureSide / static_cast<int>(std::max(frameBox_.width, frameBox_.height)))),
      every_(o.every > 0 ? o.every : std::max<std::int64_t>(1, generations_ / std::max(1, o.frames))) {
    if (!o.out.empty()) rle_ = &files_.Open(o.out);
    if (!o.png.empty()) png_ = &files_.Open(o.png);
    if (!o.gif.empty()) {
        gif_ = std::make_unique<GifWriter>(files_.Open(o.gif), static_cast<int>(frameBox_.width),
                                           static_cast<int>(frameBox_.height), scale_, o.delay);
    }
}

std::unique_ptr<Stepper> Plan::MakeEngine(ThreadPool& pool) const {
    return MakeStepper(algo_, RefOf(rule_), {&start_, 0, 0, startGeneration_}, edge_, pool);
}

void Plan::WriteFinal(const Stepper& engine) {
    const CellRect shown = edge_ == Edge::Plane ? engine.LiveBounds() : engine.Extent();
    const Grid last = ReadGrid(engine, shown);
    if (gif_) gif_->Finish();
    if (rle_ != nullptr) {
        std::string text = edge_ == Edge::Plane ? PlacementLine(shown.x, shown.y, engine.Generation()) : "";
        text += FormatRle(last, rule_.name);
        if (std::fwrite(text.data(), 1, text.size(), rle_->file()) != text.size()) {
            throw std::runtime_error("cannot write " + rle_->path());
        }
    }
    if (png_ != nullptr) {
        Image image(std::max(1, last.width) * scale_, std::max(1, last.height) * scale_, StatePalette()[0]);
        image.DrawGrid(last, 0, 0, scale_);
        WritePng(*png_, image);
    }
}

}  // namespace grove
