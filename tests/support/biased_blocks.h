// Random blocks for holding a rule against a plain, slow reading of it. Most
// blocks are valid states, either from a small palette per block (so that
// equal states line up and every count from 0 to 8 comes up) or with each bit
// set at a density drawn per block; a quarter of the blocks then get some
// full-range values: negatives, values above 255, the extremes.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <span>

#include "test_support.h"

namespace grove::test {

class BiasedBlocks {
public:
    // favoured: states the rule singles out, drawn often into palettes.
    BiasedBlocks(std::uint64_t seed, std::span<const CellState> favoured) : engine_(seed), favoured_(favoured) {}

    Neighbourhood Next() {
        std::array<CellState, 9> v{};
        if (Below(100) < 50) {
            FillFromPalette(v);
        } else {
            FillByBitDensity(v);
        }
        if (Below(100) < 25) {
            const auto share = 5 + Below(96);
            for (auto& x : v) {
                if (Below(100) < share) x = AnyValue(x);
            }
        }
        return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
    }

    std::uint64_t Below(std::uint64_t bound) { return engine_() % bound; }
    std::int32_t AnyInt() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(engine_())); }

private:
    static constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    static constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

    CellState ValidState() {
        switch (Below(4)) {
            case 0: return favoured_.empty() ? 1 : favoured_[Below(favoured_.size())];
            case 1: return static_cast<CellState>(1u << Below(8));
            case 2: return static_cast<CellState>(1 + Below(7));
            default: return static_cast<CellState>(Below(256));
        }
    }

    void FillFromPalette(std::array<CellState, 9>& v) {
        std::array<CellState, 4> palette{};
        const auto size = 1 + Below(palette.size());
        for (std::size_t i = 0; i < size; ++i) palette[i] = ValidState();
        const auto zeros = Below(101);
        for (auto& x : v) x = Below(100) < zeros ? 0 : palette[Below(size)];
    }

    void FillByBitDensity(std::array<CellState, 9>& v) {
        const auto density = Below(101);
        for (auto& x : v) {
            std::uint32_t bits = 0;
            for (unsigned bit = 0; bit < 8; ++bit) bits |= (Below(100) < density ? 1u : 0u) << bit;
            x = static_cast<CellState>(bits);
        }
    }

    // A value outside 0..255, often related to the valid state it replaces.
    CellState AnyValue(CellState valid) {
        static constexpr std::array<std::int32_t, 14> kAwkward = {
            -1, -2, -3, -128, -255, -256, -257, 256, 257, 511, kMin, kMin + 1, kMax, kMax - 255};
        switch (Below(6)) {
            case 0: return kAwkward[Below(kAwkward.size())];
            case 1: return valid == 0 ? -1 : -valid;  // the same planes, negated
            case 2: return static_cast<CellState>(static_cast<std::uint32_t>(valid) | (static_cast<std::uint32_t>(AnyInt()) & ~0xFFu));
            case 3: return static_cast<CellState>(Below(600)) - 300;
            default: return AnyInt();
        }
    }

    std::mt19937_64 engine_;
    std::span<const CellState> favoured_;
};

}  // namespace grove::test
