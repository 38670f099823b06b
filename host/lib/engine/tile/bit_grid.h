// A bounded grid of states 0 and 1 as contiguous rows of bits: row-major
// 64-bit words, a guard word either side of each row and a guard row above
// and below, stepped whole rows at a time under a rule of the sliced path,
// with nothing kept per tile. The tile engine moves a pattern here while
// nearly every tile changes, and back when it calms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/slice_rule.h"

namespace grove {
class ThreadPool;
}

namespace grove::tile {

class BitGrid {
public:
    // All zero; width, height >= 1.
    BitGrid(std::int64_t width, std::int64_t height, bool torus);

    // from's cells (both generations) moved right by 64 * leftWords and
    // down by top, in a grid of width x height past whose edge all is zero;
    // from's grid must fit there.
    BitGrid(const BitGrid& from, std::int64_t leftWords, std::int64_t top, std::int64_t width, std::int64_t height);

    // What a grid of that size takes.
    static std::uint64_t BytesFor(std::int64_t width, std::int64_t height);

    // 32 cells of row y from column 32 * tx (bit c: column 32 * tx + c) of
    // the current generation (back 0) or the one before (back 1); columns
    // past the width read 0.
    std::uint32_t Slice(int back, std::int64_t y, std::int64_t tx) const;
    // Writes the current generation's 32 cells there (past the width dropped);
    // Seal once the last is written.
    void SetSlice(std::int64_t y, std::int64_t tx, std::uint32_t bits);
    void Seal();

    // One generation. wide: 256-bit operations (the caller checked the
    // processor). With measure, returns how many blocks of 64x32 cells
    // (Blocks() in all) now differ from two generations before; else 0.
    std::int64_t Step(const SliceRule& rule, bool life, bool wide, ThreadPool& pool, bool measure);

    std::int64_t Population() const;
    // count (> 0) cells of the current generation's row y from column x as
    // bytes of 0 and 1; cells outside the grid read 0.
    void ReadRow(std::int64_t y, std::int64_t x, std::int64_t count, std::uint8_t* out) const;
    // The sides (kTop, kBottom, kLeft, kRight) within 32 cells of which the
    // current generation has cells; the width a whole number of words.
    enum : unsigned { kTop = 1, kBottom = 2, kLeft = 4, kRight = 8 };
    unsigned Crowded() const;
    std::int64_t Blocks() const { return static_cast<std::int64_t>(words_) * bands_; }

private:
    static constexpr int kBand = 32;

    std::size_t At(std::int64_t y, std::size_t word) const {
        return static_cast<std::size_t>(y + 1) * stride_ + 1 + word;
    }
    // The wrapped neighbours of rows y0..y1-1 of a buffer: guard bits, and
    // the guard rows where those rows are the first or last.
    void WrapRows(std::uint64_t* buffer, std::int64_t y0, std::int64_t y1) const;
    std::int64_t StepBand(const SliceRule& rule, bool life, bool wide, bool measure, std::int64_t band);

    std::int64_t width_, height_;
    bool torus_;
    // Words of a row holding cells, and the row's words as stepped (a whole
    // number of vectors), guards apart.
    std::size_t words_, padded_, stride_;
    std::int64_t bands_;
    // Per padded word: the columns inside the grid.
    std::vector<std::uint64_t> inside_;
    std::vector<std::uint64_t> buffers_[2];
    int current_ = 0;
    std::vector<std::int64_t> changed_;
};

}  // namespace grove::tile
