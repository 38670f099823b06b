// Random blocks and generations for rules that tick a state k on the
// generations that are multiples of k: few occupied neighbours (often three),
// small states that divide common generations, uniform blocks, and a share of
// full-range values.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>

#include "grove/rule.h"

namespace grove::test {

class ClockedBlockSource {
public:
    explicit ClockedBlockSource(std::uint64_t seed) : engine_(seed) {}

    // A value that is usually a small state, sometimes any state, sometimes
    // outside 0..255 (and then possibly 0).
    std::int32_t Value() {
        static constexpr std::array<std::int32_t, 10> kAwkward = {
            -1, -2, -6, 256, 259, 300, -256, kMin, kMax, kMin + 1};
        const auto pick = Below(20);
        if (pick < 11) return static_cast<std::int32_t>(1 + Below(12));
        if (pick < 17) return static_cast<std::int32_t>(1 + Below(255));
        if (pick < 19) return kAwkward[Below(kAwkward.size())];
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(engine_()));
    }

    Neighbourhood Block() {
        std::array<std::int32_t, 8> ring{};
        std::array<std::size_t, 8> places = {0, 1, 2, 3, 4, 5, 6, 7};
        std::shuffle(places.begin(), places.end(), engine_);
        const std::size_t occupied = Below(2) == 0 ? 3 : Below(9);
        const bool uniform = Below(4) == 0;
        const std::int32_t common = Value();
        for (std::size_t i = 0; i < occupied; ++i) ring[places[i]] = uniform ? common : Value();
        std::int32_t c = 0;
        if (Below(2) == 0) c = uniform && Below(2) == 0 ? common : Value();
        return {ring[0], ring[1], ring[2], ring[3], c, ring[4], ring[5], ring[6], ring[7]};
    }

    // Zero, the extremes, multiples of small numbers and of the block's own
    // states, small values either side of 0, and anything.
    std::int32_t Generation(const Neighbourhood& b) {
        static constexpr std::array<std::int32_t, 7> kExtremes = {kMin, kMax, kMin + 1, -1, 1, kMax - 1, -kMax};
        static constexpr std::array<std::int32_t, 12> kComposite = {
            12, 24, 30, 60, 120, 840, 2520, 5040, 27720, 55440, 360360, 720720};
        const auto pick = Below(20);
        if (pick < 3) return 0;
        if (pick < 5) return kExtremes[Below(kExtremes.size())];
        if (pick < 8) return Signed(kComposite[Below(kComposite.size())]);
        if (pick < 10) return static_cast<std::int32_t>(1 + Below(12)) * Signed(static_cast<std::int32_t>(Below(1000)));
        if (pick < 14) return MultipleOfStates(b);
        if (pick < 17) return static_cast<std::int32_t>(Below(601)) - 300;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(engine_()));
    }

private:
    static constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    static constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

    std::size_t Below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
    std::int32_t Signed(std::int32_t v) { return Below(2) == 0 ? v : -v; }

    // The product of a random choice of the block's non-zero states, times a
    // small factor, when it fits.
    std::int32_t MultipleOfStates(const Neighbourhood& b) {
        const std::array<std::int32_t, 9> all = {b.nw, b.n, b.ne, b.w, b.c, b.e, b.sw, b.s, b.se};
        std::int64_t product = static_cast<std::int64_t>(1 + Below(3));
        for (const std::int32_t v : all) {
            if (v == 0 || Below(2) == 0) continue;
            const std::int64_t next = product * v;
            if (next < kMin || next > kMax) break;
            product = next;
        }
        if (Below(4) == 0 && product != kMin) product = -product;
        return static_cast<std::int32_t>(product);
    }

    std::mt19937_64 engine_;
};

}  // namespace grove::test
