/*
 * Turns cell grids and sparse patterns into RGB pictures and encodes them as PNG or animated GIF.
 * Drawing calls map each state through a palette and end in one clipped pixel write, so a picture
 * may run past the image edge without harm. A PNG is encoded whole in memory before it goes to the
 * output. A GIF is streamed instead: the writer opens an encoder on construction, takes frames of
 * palette indices row by row, and must be finished for a failure on closing to be reported.
 */
#include "image/image.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "atomic_file.h"
#include "codec/codecs.h"

namespace grove {

namespace {

// h counts turns of the colour wheel and must not be negative; only its fraction matters, so
// callers may pass hues above 1. s and v lie in 0 to 1, which keeps each channel within a byte.
Rgb FromHsv(double h, double s, double v) {
    const double c = v * s;
    const double hp = std::fmod(h, 1.0) * 6.0;
    // x is the middle channel: it climbs from 0 to c over one sixth of the wheel and falls back
    // over the next, so colours join smoothly where the branches meet.
    const double x = c * (1.0 - std::fabs(std::fmod(hp, 2.0) - 1.0));
    double r = 0, g = 0, b = 0;
    if (hp < 1) r = c, g = x;
    else if (hp < 2) r = x, g = c;
    else if (hp < 3) g = c, b = x;
    else if (hp < 4) g = x, b = c;
    else if (hp < 5) r = x, b = c;
    else r = c, b = x;
    const double m = v - c;
    auto byte = [&](double f) { return static_cast<std::uint8_t>(std::lround((f + m) * 255.0)); };
    return {byte(r), byte(g), byte(b)};
}

Palette MakePalette() {
    Palette p{};
    p[0] = {18, 20, 28};
    p[1] = {250, 214, 90};
    for (int s = 2; s < 256; ++s) {
        // Golden-ratio hue steps keep neighbouring states apart.
        const double hue = 0.14 + 0.618033988749895 * (s - 1);
        // Brightness cycles through five levels and saturation through four, so states whose hues
        // come close can still differ. State 2 gets hue 0.758, saturation 0.783 and value 1.0,
        // which FromHsv turns into {165, 55, 255}.
        const double value = 0.78 + 0.22 * ((s * 7) % 5) / 4.0;
        p[static_cast<std::size_t>(s)] = FromHsv(hue, 0.55 + 0.35 * ((s * 3) % 4) / 3.0, value);
    }
    return p;
}

// Rows of 5-bit glyphs, bit 4 leftmost.
struct Glyph {
    char c;
    // Top row first. 'L' has 16 (binary 10000) in six rows, a stroke at the left edge, then 31
    // (11111) as its foot.
    std::uint8_t rows[7];
};

constexpr Glyph kFont[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}}, {'C', {14, 17, 16, 16, 16, 17, 14}},
    {'D', {30, 17, 17, 17, 17, 17, 30}}, {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}}, {'I', {14, 4, 4, 4, 4, 4, 14}},
    {'J', {7, 2, 2, 2, 2, 18, 12}},      {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}}, {'O', {14, 17, 17, 17, 17, 17, 14}},
    {'P', {30, 17, 17, 30, 16, 16, 16}}, {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},       {'U', {17, 17, 17, 17, 17, 17, 14}},
    {'V', {17, 17, 17, 17, 17, 10, 4}},  {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 10, 4, 4, 4, 4}},     {'Z', {31, 1, 2, 4, 8, 16, 31}},     {'0', {14, 17, 19, 21, 25, 17, 14}},
    {'1', {4, 12, 4, 4, 4, 4, 14}},      {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},   {'6', {6, 8, 16, 30, 17, 17, 14}},
    {'7', {31, 1, 2, 4, 8, 8, 8}},       {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'-', {0, 0, 0, 31, 0, 0, 0}},       {'.', {0, 0, 0, 0, 0, 12, 12}},     {':', {0, 12, 12, 0, 12, 12, 0}},
    {'/', {1, 1, 2, 4, 8, 16, 16}},      {'%', {24, 25, 2, 4, 8, 19, 3}},     {'=', {0, 0, 31, 0, 31, 0, 0}},
};

// Lower-case letters share the capitals' glyphs. A character without a glyph, the space included,
// gives nullptr, which DrawText shows as a gap.
const Glyph* FindGlyph(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const auto& g : kFont) {
        if (g.c == c) return &g;
    }
    return nullptr;
}

}  // namespace

const Palette& StatePalette() {
    // Built on the first call and then shared, so the returned reference stays valid until the
    // program's statics are destroyed.
    static const Palette palette = MakePalette();
    return palette;
}

Image::Image(int w, int h, Rgb fill)
    : width(w), height(h), rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3) {
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = fill.r;
        rgb[i + 1] = fill.g;
        rgb[i + 2] = fill.b;
    }
}

void Image::Set(int x, int y, Rgb c) {
    // The drawing methods do no clipping of their own and rely on this test to keep writes inside
    // rgb.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    rgb[i] = c.r;
    rgb[i + 1] = c.g;
    rgb[i + 2] = c.b;
}

void Image::DrawGrid(const Grid& grid, int x0, int y0, int scale, const Palette& palette) {
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) {
            const Rgb c = palette[grid.at(x, y)];
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) Set(x0 + x * scale + dx, y0 + y * scale + dy, c);
            }
        }
    }
}

// With shrink above 1 one pixel stands for shrink by shrink cells and scale is ignored; otherwise
// each cell becomes a scale by scale block. Box's top-left cell lands on pixel (0, 0).
void Image::DrawPattern(const SparsePattern& pattern, const CellRect& box, int scale, std::int64_t shrink,
                        const Palette& palette) {
    pattern.ForEachRunIn(box, [&](std::int64_t x, std::int64_t y, std::int64_t length, std::uint8_t state) {
        const Rgb c = palette[state];
        if (shrink > 1) {
            const auto py = static_cast<int>((y - box.y) / shrink);
            // Both ends are divided, so a run colours every pixel it touches, however short it is.
            // With box.x 10 and shrink 4, a run of 6 cells from x 13 covers offsets 3 to 8 and so
            // pixels 0 to 2. Where runs share a pixel, the one visited last wins.
            for (std::int64_t px = (x - box.x) / shrink; px <= (x + length - 1 - box.x) / shrink; ++px) {
                Set(static_cast<int>(px), py, c);
            }
            return;
        }
        for (std::int64_t cx = x - box.x; cx < x - box.x + length; ++cx) {
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) {
                    Set(static_cast<int>(cx) * scale + dx, static_cast<int>(y - box.y) * scale + dy, c);
                }
            }
        }
    });
}

void Image::DrawText(const std::string& text, int x0, int y0, int scale, Rgb colour) {
    int x = x0;
    for (const char ch : text) {
        if (const Glyph* g = FindGlyph(ch)) {
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    // Column 0 is bit 4, hence the shift by 4 - col. Clear bits are skipped,
                    // leaving the background visible behind the text.
                    if (!((g->rows[row] >> (4 - col)) & 1)) continue;
                    for (int dy = 0; dy < scale; ++dy) {
                        for (int dx = 0; dx < scale; ++dx) Set(x + col * scale + dx, y0 + row * scale + dy, colour);
                    }
                }
            }
        }
        // Advances for characters without a glyph too, so the text keeps its fixed pitch.
        x += kGlyphWidth * scale;
    }
}

std::string PngBytes(const Image& image) {
    GroveCodecBytes bytes{};
    CodecError error;
    if (PictureCodecs().png(image.rgb.data(), image.width, image.height, &bytes, error.text(), error.size()) != 0) {
        error.Throw("cannot encode PNG");
    }
    return TakeBytes(bytes);
}

void WritePng(AtomicFile& out, const Image& image) {
    out.Write(PngBytes(image));
}

struct GifWriter::State {
    // Null when no encoder is open: before the constructor's gifOpen succeeds and again once
    // Finish has begun.
    void* gif = nullptr;
    int width = 0, height = 0, scale = 1, delay = 10;
    // One output row of palette indices, already widened by scale and reused for every row of
    // every frame.
    std::vector<std::uint8_t> line;
    std::string path;  // for messages
};

// width and height are in cells, while the encoder is given the scaled pixel size. The colours are
// fixed here for the whole animation, since frames carry only state numbers.
GifWriter::GifWriter(AtomicFile& out, int width, int height, int scale, int delayCentiseconds,
                     const Palette& colours)
    : state_(std::make_unique<State>()) {
    auto& s = *state_;
    s.width = width * scale;
    s.height = height * scale;
    s.scale = scale;
    s.delay = delayCentiseconds;
    s.path = out.path();
    s.line.resize(static_cast<std::size_t>(s.width));
    // The encoder takes the palette as flat bytes, so state i has its red, green and blue at 3i,
    // 3i + 1 and 3i + 2.
    std::array<std::uint8_t, 256 * 3> palette{};
    for (std::size_t i = 0; i < 256; ++i) {
        const Rgb c = colours[i];
        palette[3 * i] = c.r;
        palette[3 * i + 1] = c.g;
        palette[3 * i + 2] = c.b;
    }
    // The encoder closes the descriptor it is given; ours stays for the commit.
    const int fd = dup(out.fd());
    if (fd < 0) throw std::runtime_error("cannot start GIF " + out.path() + ": " + std::strerror(errno));
    CodecError error;
    s.gif = PictureCodecs().gifOpen(fd, s.width, s.height, palette.data(), error.text(), error.size());
    if (s.gif == nullptr) error.Throw("cannot start GIF " + out.path());
}

// Closes the encoder when Finish was not reached, for example while an exception unwinds. The
// error is dropped because a destructor must not throw.
GifWriter::~GifWriter() {
    if (state_ && state_->gif != nullptr) {
        CodecError ignored;
        PictureCodecs().gifClose(state_->gif, ignored.text(), ignored.size());
    }
}

// Call only before Finish, which gives up the encoder. The grid must be at least as large as the
// cell size given to the constructor, because Grid::at does not check its range.
void GifWriter::AddFrame(const Grid& grid) {
    auto& s = *state_;
    CodecError error;
    if (PictureCodecs().gifFrame(s.gif, s.delay, error.text(), error.size()) != 0) {
        error.Throw("cannot write a GIF frame to " + s.path);
    }
    // The frame is opened first and then receives exactly s.height rows. Integer division repeats
    // the cells: at scale 3, output rows 0 to 2 all read grid row 0.
    for (int y = 0; y < s.height; ++y) {
        const int gy = y / s.scale;
        for (int x = 0; x < s.width; ++x) s.line[static_cast<std::size_t>(x)] = grid.at(x / s.scale, gy);
        if (PictureCodecs().gifLine(s.gif, s.line.data(), error.text(), error.size()) != 0) {
            error.Throw("cannot write a GIF frame to " + s.path);
        }
    }
}

void GifWriter::Finish() {
    auto& s = *state_;
    void* gif = s.gif;
    // Cleared before closing, so that if the close fails and throws, the destructor does not close
    // the same encoder a second time. Finish is therefore to be called once.
    s.gif = nullptr;
    CodecError error;
    if (PictureCodecs().gifClose(gif, error.text(), error.size()) != 0) error.Throw("cannot finish GIF " + s.path);
}

}  // namespace grove
