// Adds a GIF frame every `every` generations, and always the last generation run.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "run/simulation.h"

namespace grove {

// The rectangle of cells read into a buffer (empty rects give an empty grid).
Grid ReadGrid(const Stepper& engine, const CellRect& box);

class GifFrames final : public Observer {
public:
    GifFrames(GifWriter& gif, const CellRect& box, std::int64_t every) : gif_(gif), box_(box), every_(every) {}

    // The start's frame.
    void First(const Stepper& engine);
    void Generation(const Stepper& engine, std::int64_t done) override;
    void End(const Stepper& engine) override;

private:
    void Add(const Stepper& engine);

    GifWriter& gif_;
    CellRect box_;
    std::int64_t every_;
    std::int64_t lastFrame_ = -1;  // generation of the last frame added
};

}  // namespace grove
