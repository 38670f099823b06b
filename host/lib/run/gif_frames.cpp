#include "run/gif_frames.h"

#include <algorithm>

namespace grove {

namespace {

int ChooseScale(const GifSettings& s, std::int64_t width, std::int64_t height) {
    if (s.shrink > 1) return 1;
    const std::int64_t side = std::max<std::int64_t>(1, std::max(width, height));
    const int wanted = s.scale > 0 ? s.scale : static_cast<int>(std::max<std::int64_t>(1, s.pictureSide / side));
    return std::min(wanted, LargestScale(width, height));
}

// box cut to GIF's limits around its centre.
CellRect WithinLimits(const CellRect& box) {
    CellRect cut = box;
    cut.width = std::min(cut.width, kMaxPictureSide);
    cut.height = std::min(cut.height, kMaxPictureSide);
    // Halves the longer side until the area fits, which keeps the cut from becoming a thin strip.
    while (cut.width * cut.height > kMaxPicturePixels) {
        if (cut.width >= cut.height) cut.width /= 2;
        else cut.height /= 2;
    }
    cut.x = box.x + (box.width - cut.width) / 2;
    cut.y = box.y + (box.height - cut.height) / 2;
    return cut;
}

// Blocks of shrink x shrink cells, aligned to multiples of shrink so that
// every frame's blocks are the same.
std::int64_t BlockOf(std::int64_t v, std::int64_t shrink) { return v >= 0 ? v / shrink : -((-v - 1) / shrink) - 1; }

// The blocks box's cells fall in, as a box of blocks.
CellRect ShrunkBox(const CellRect& box, std::int64_t shrink) {
    if (box.Empty()) return box;
    const std::int64_t x0 = BlockOf(box.x, shrink), y0 = BlockOf(box.y, shrink);
    return {x0, y0, BlockOf(box.x + box.width - 1, shrink) - x0 + 1, BlockOf(box.y + box.height - 1, shrink) - y0 + 1};
}

// A cell per block of the box of blocks, showing a live state of the block where it has one.
Grid ShrunkGrid(const SparsePattern& cells, const CellRect& blocks, std::int64_t shrink) {
    Grid grid(static_cast<int>(blocks.width), static_cast<int>(blocks.height));
    const CellRect covered{blocks.x * shrink, blocks.y * shrink, blocks.width * shrink, blocks.height * shrink};
    cells.ForEachRunIn(covered, [&](std::int64_t x, std::int64_t y, std::int64_t length, std::uint8_t state) {
        const auto py = static_cast<int>(BlockOf(y, shrink) - blocks.y);
        for (std::int64_t bx = BlockOf(x, shrink); bx <= BlockOf(x + length - 1, shrink); ++bx) {
            std::uint8_t& pixel = grid.at(static_cast<int>(bx - blocks.x), py);
            if (pixel == 0) pixel = state;
        }
    });
    return grid;
}

// An empty box is left out, since its corner would otherwise stretch the result. {0, 0, 2, 2} and
// {5, 1, 3, 3} give {0, 0, 8, 4}.
CellRect Union(const CellRect& a, const CellRect& b) {
    if (a.Empty()) return b;
    if (b.Empty()) return a;
    const std::int64_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
}

}  // namespace

// The sides must fit an int. An empty box gives a grid without cells, and the engine is not asked
// to read.
Grid ReadGrid(const Stepper& engine, const CellRect& box) {
    Grid grid(static_cast<int>(box.width), static_cast<int>(box.height));
    if (!box.Empty()) engine.Read(box, grid.cells.data());
    return grid;
}

int LargestScale(std::int64_t width, std::int64_t height) {
    const std::int64_t side = std::max<std::int64_t>(1, std::max(width, height));
    int scale = 1;
    // Tests the next scale before taking it, against both the side and the area, which grows with
    // the square of the scale. The result is 1 even for a box that is over the limits, so callers
    // cut the box first where that can happen.
    while (scale < 64 && (scale + 1) * side <= kMaxPictureSide &&
           (scale + 1) * (scale + 1) * std::max<std::int64_t>(1, width) * std::max<std::int64_t>(1, height) <=
               kMaxPicturePixels) {
        ++scale;
    }
    return scale;
}

GifFrames::GifFrames(AtomicFile& file, const CellRect& fixedBox, const GifSettings& settings)
    : file_(file), fixedBox_(fixedBox), settings_(settings) {
    // Shrunk, the frames are boxes of blocks, drawn a pixel each.
    if (settings_.shrink > 1) fixedBox_ = ShrunkBox(fixedBox_, settings_.shrink);
    if (!fixedBox_.Empty()) {
        gif_ = std::make_unique<GifWriter>(file_, static_cast<int>(fixedBox_.width), static_cast<int>(fixedBox_.height),
                                           ChooseScale(settings_, fixedBox_.width, fixedBox_.height), settings_.delay,
                                           settings_.palette);
    }
}

GifFrames::~GifFrames() = default;

void GifFrames::First(const Stepper& engine) { Add(engine); }

void GifFrames::Generation(const Stepper& engine, std::int64_t done) {
    if (done % settings_.every == 0) Add(engine);
}

void GifFrames::End(const Stepper& engine) {
    if (lastFrame_ != engine.Generation()) Add(engine);
}

void GifFrames::Add(const Stepper& engine) {
    lastFrame_ = engine.Generation();
    if (settings_.shrink > 1) {
        const SparsePattern cells = engine.ToPattern();
        const CellRect box = gif_ ? fixedBox_ : WithinLimits(ShrunkBox(cells.LiveBox(), settings_.shrink));
        if (gif_) {
            gif_->AddFrame(ShrunkGrid(cells, box, settings_.shrink));
        } else {
            held_.push_back(Pack(ShrunkGrid(cells, box, settings_.shrink), box));
        }
        return;
    }
    if (gif_) {
        gif_->AddFrame(ReadGrid(engine, fixedBox_));
        return;
    }
    const CellRect box = WithinLimits(engine.LiveBounds());
    held_.push_back(Pack(ReadGrid(engine, box), box));
}

std::string GifFrames::Finish() {
    std::string note;
    if (!gif_) {
        CellRect all;
        for (const Packed& frame : held_) all = Union(all, frame.box);
        if (all.Empty()) all = {0, 0, 1, 1};
        // A margin, so that the pattern does not touch the picture's edge.
        const std::int64_t margin = std::max(all.width, all.height) / 16 + 2;
        all = {all.x - margin, all.y - margin, all.width + 2 * margin, all.height + 2 * margin};
        const CellRect shown = WithinLimits(all);
        if (!(shown == all)) {
            const std::string s = std::to_string(settings_.shrink);
            const std::string unit = settings_.shrink > 1 ? " blocks of " + s + "x" + s + " cells" : " cells";
            note = "the pattern spread over " + std::to_string(all.width) + "x" + std::to_string(all.height) + unit +
                   "; the GIF shows the middle " + std::to_string(shown.width) + "x" + std::to_string(shown.height);
        }
        gif_ = std::make_unique<GifWriter>(file_, static_cast<int>(shown.width), static_cast<int>(shown.height),
                                           ChooseScale(settings_, shown.width, shown.height), settings_.delay,
                                           settings_.palette);
        Grid grid(static_cast<int>(shown.width), static_cast<int>(shown.height));
        for (const Packed& frame : held_) {
            Unpack(frame, shown, grid);
            gif_->AddFrame(grid);
        }
        held_.clear();
    }
    gif_->Finish();
    return note;
}

// Stores pairs of state and count in row-major order, with runs going on across row ends. A count
// must fit a byte, so 300 equal cells become a pair of 255 and a pair of 45.
GifFrames::Packed GifFrames::Pack(const Grid& grid, const CellRect& box) {
    Packed packed{box, {}};
    const auto& cells = grid.cells;
    for (std::size_t i = 0; i < cells.size();) {
        std::size_t run = 1;
        while (run < 255 && i + run < cells.size() && cells[i + run] == cells[i]) ++run;
        packed.runs.push_back(cells[i]);
        packed.runs.push_back(static_cast<std::uint8_t>(run));
        i += run;
    }
    return packed;
}

void GifFrames::Unpack(const Packed& frame, const CellRect& into, Grid& grid) {
    std::fill(grid.cells.begin(), grid.cells.end(), std::uint8_t{0});
    std::int64_t at = 0;  // row-major index within frame.box
    for (std::size_t i = 0; i + 1 < frame.runs.size(); i += 2) {
        const std::uint8_t state = frame.runs[i];
        const std::int64_t count = frame.runs[i + 1];
        if (state != 0) {
            for (std::int64_t k = at; k < at + count; ++k) {
                // k is split by the width of the frame's own box, then moved from that box to the
                // picture. With box.x = 10 and width 4, k = 6 is column 2 of row 1, so x is 12 -
                // into.x.
                const std::int64_t x = frame.box.x + k % frame.box.width - into.x;
                const std::int64_t y = frame.box.y + k / frame.box.width - into.y;
                // The picture may be smaller than the joined boxes, so cells outside it are
                // dropped.
                if (x >= 0 && y >= 0 && x < into.width && y < into.height) grid.at(static_cast<int>(x), static_cast<int>(y)) = state;
            }
        }
        // Moves on for runs of 0 as well; they draw nothing but still take up their place in the
        // box.
        at += count;
    }
}

}  // namespace grove
