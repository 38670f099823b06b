// Adds a GIF frame every `every` generations, and always the last generation run.
// On a bounded grid the frames show the grid and go straight to the GIF. On
// the plane they follow the pattern: each frame's live box is kept, run-length
// packed, and the GIF is drawn at the end over the box that holds them all.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"
#include "run/simulation.h"

namespace grove {

// The rectangle of cells read into a buffer (empty rects give an empty grid).
Grid ReadGrid(const Stepper& engine, const CellRect& box);

// The most pixels a picture may have, and the most a side (GIF's limit).
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 26;
inline constexpr std::int64_t kMaxPictureSide = 65535;
// The largest scale at which a width x height picture stays within the limits.
int LargestScale(std::int64_t width, std::int64_t height);

struct GifSettings {
    std::int64_t every = 1;
    int scale = 0;          // 0: about pictureSide pixels across
    int pictureSide = 512;
    int delay = 6;          // hundredths of a second
    Palette palette = StatePalette();  // the rule's colours
    std::int64_t shrink = 1;  // cells across a pixel (a power of two); above 1 any live one shows
};

class GifFrames final : public Observer {
public:
    // fixedBox: the rectangle every frame shows; empty on the plane, where the
    // frames follow the pattern.
    GifFrames(AtomicFile& file, const CellRect& fixedBox, const GifSettings& settings);
    ~GifFrames() override;

    // The start's frame.
    void First(const Stepper& engine);
    void Generation(const Stepper& engine, std::int64_t done) override;
    void End(const Stepper& engine) override;
    // Writes what is still held and the trailer; returns a note for the user
    // when the picture had to be cut to GIF's limits, else empty.
    std::string Finish();

private:
    struct Packed {
        CellRect box;
        std::vector<std::uint8_t> runs;  // (state, count 1..255) pairs, row-major over box
    };
    void Add(const Stepper& engine);
    static Packed Pack(const Grid& grid, const CellRect& box);
    static void Unpack(const Packed& frame, const CellRect& into, Grid& grid);

    AtomicFile& file_;
    CellRect fixedBox_;
    GifSettings settings_;
    std::unique_ptr<GifWriter> gif_;  // on a bounded grid, from the start
    std::vector<Packed> held_;        // on the plane, until Finish
    std::int64_t lastFrame_ = -1;     // generation of the last frame added
};

}  // namespace grove
