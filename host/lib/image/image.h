// Pictures of grids: a palette for the 256 states, RGB canvases with a
// small bitmap font for labels, PNG files and animated GIF files.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "grid.h"
#include "pattern/sparse_pattern.h"

namespace grove {

struct Rgb {
    std::uint8_t r, g, b;
};

// A colour for each state.
using Palette = std::array<Rgb, 256>;
// The default: state 0 is a dark background; the others get well-spread
// bright colours.
const Palette& StatePalette();

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    Image(int w, int h, Rgb fill);
    void Set(int x, int y, Rgb c);
    // Draws grid at (x0, y0), each cell as a scale-by-scale square.
    void DrawGrid(const Grid& grid, int x0, int y0, int scale, const Palette& palette = StatePalette());
    // Draws the pattern's cells inside box from the top-left corner, each
    // cell as a scale-by-scale square, or with shrink > 1 each shrink by
    // shrink block of cells as one pixel (its last non-zero cell's colour).
    void DrawPattern(const SparsePattern& pattern, const CellRect& box, int scale, std::int64_t shrink,
                     const Palette& palette = StatePalette());
    // Upper-case 5x7 glyphs; letters, digits and a little punctuation.
    void DrawText(const std::string& text, int x0, int y0, int scale, Rgb colour);
};

inline constexpr int kGlyphWidth = 6;   // with spacing
inline constexpr int kGlyphHeight = 8;  // with spacing

// The PNG file's bytes.
std::string PngBytes(const Image& image);
// Writes the PNG into out; the caller commits it.
void WritePng(AtomicFile& out, const Image& image);

// Frames of indexed colour, one per call, looping forever.
class GifWriter {
public:
    // Writes into out, which the caller commits after Finish.
    GifWriter(AtomicFile& out, int width, int height, int scale, int delayCentiseconds,
              const Palette& palette = StatePalette());
    ~GifWriter();
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;
    void AddFrame(const Grid& grid);
    // Writes the trailer.
    void Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace grove
