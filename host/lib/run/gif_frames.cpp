#include "run/gif_frames.h"

namespace grove {

Grid ReadGrid(const Stepper& engine, const CellRect& box) {
    Grid grid(static_cast<int>(box.width), static_cast<int>(box.height));
    if (!box.Empty()) engine.Read(box, grid.cells.data());
    return grid;
}

void GifFrames::First(const Stepper& engine) { Add(engine); }

void GifFrames::Generation(const Stepper& engine, std::int64_t done) {
    if (done % every_ == 0) Add(engine);
}

void GifFrames::End(const Stepper& engine) {
    if (lastFrame_ != engine.Generation()) Add(engine);
}

void GifFrames::Add(const Stepper& engine) {
    gif_.AddFrame(ReadGrid(engine, box_));
    lastFrame_ = engine.Generation();
}

}  // namespace grove
