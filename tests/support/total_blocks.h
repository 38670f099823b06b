// For the neighbour-total rules (fir, willow): blocks drawn toward what they
// single out, the check of such a rule against its reference, and the plain
// figures their references are written with.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "rule_cases.h"

namespace grove::test {

// ---- Plain figures: exact trial division, wrapping sums, general sorts.

// Trial division by 2, 3, 4, ...: x when no divisor is found, else 0;
// values below 1 come back unchanged.
inline std::int32_t ReferenceDivisorScreen(std::int32_t x) {
    if (x < 1) return x;
    for (std::int64_t d = 2;; ++d) {
        if (x % d == 0) return 0;
        if (d * d > x) return x;
    }
}

inline std::int32_t ReferenceWrappingSum(std::initializer_list<std::int32_t> values) {
    std::uint32_t sum = 0;
    for (const std::int32_t v : values) sum += static_cast<std::uint32_t>(v);
    return static_cast<std::int32_t>(sum);
}

inline std::int32_t ReferenceTotal(const Neighbourhood& b) {
    return ReferenceWrappingSum({b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se});
}

// The smallest neighbour state above 1, if there is one.
inline std::optional<std::int32_t> ReferenceSmallestRaised(const Neighbourhood& b) {
    std::optional<std::int32_t> smallest;
    for (const std::int32_t v : {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se}) {
        if (v > 1 && (!smallest || v < *smallest)) smallest = v;
    }
    return smallest;
}

// The sum of the first four of five values, wrapping.
inline std::int32_t ReferenceTopFourSum(const std::array<std::int32_t, 5>& v) {
    return ReferenceWrappingSum({v[0], v[1], v[2], v[3]});
}

// The five values 0, a, b, c, d sorted largest first.
inline std::array<std::int32_t, 5> ReferenceFiveDescending(std::int32_t a, std::int32_t b, std::int32_t c,
                                                           std::int32_t d) {
    std::array<std::int32_t, 5> v = {0, a, b, c, d};
    std::sort(v.begin(), v.end(), std::greater<>());
    return v;
}

// The largest, second and third of 0 and four values, and the sum of the
// four largest of the five.
struct ReferenceSide {
    std::int32_t max, second, third, sum;
};

inline ReferenceSide ReferenceSideOf(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    const auto v = ReferenceFiveDescending(a, b, c, d);
    return {v[0], v[1], v[2], ReferenceTopFourSum(v)};
}

// ---- Blocks.

// Calls fn on 400,000 random blocks of every density, three in four of valid
// states and the rest with invalid ones too: large totals, negative states
// and the extremes of the range. singledOut are states the rule names,
// drawn as often as each other kind where given.
template <class Fn>
void ForRandomTotalBlocks(std::uint32_t seed, std::span<const CellState> singledOut, Fn&& fn) {
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    std::mt19937 engine(seed);
    const auto pick = [&](std::uint32_t n) { return static_cast<CellState>(engine() % n); };
    const std::uint32_t kinds = singledOut.empty() ? 5 : 6;
    for (int block = 0; block < 400000; ++block) {
        const bool valid = block % 4 != 0;
        const auto density = engine() % 9;
        const auto state = [&]() -> CellState {
            if (engine() % 8 >= density) return 0;
            auto kind = engine() % kinds;
            if (kind == 2 && !singledOut.empty()) return singledOut[engine() % singledOut.size()];
            if (kind >= 2 && !singledOut.empty()) --kind;
            switch (kind) {
                case 0: return 1 + pick(4);
                case 1: return 1 + pick(40);
                case 2: return 160 + pick(96);
                case 3: return pick(256);
                default:
                    if (valid) return 1 + pick(2);
                    return std::array<CellState, 8>{-1,   -2,   -300, 256,
                                                    2053, kMin, kMax, pick(65536) - 32768}[engine() % 8];
            }
        };
        fn(Neighbourhood{state(), state(), state(), state(), state(), state(), state(), state(), state()});
    }
}

// Blocks drawn toward what a total rule singles out. Every block: with 3 in
// 100 the neighbours are wild (the favoured states or any value), with 3 more
// near the ends of the range (so that wrapping totals land on small values
// and differences overflow); the rule's own shares follow, the rest are
// valid states. All but the wild blocks then get a cell: 0, a state below 4,
// one of the rule's cells, or a valid state.
class TotalBlockSource {
public:
    using Draw = std::function<std::int32_t(TotalBlockSource&)>;

    // Up to which percentage (counted from 0 over all shares) blocks are drawn so.
    struct Share {
        int upTo;
        Draw draw;
    };

    // cells: at most four draws, each taken for one eighth of the cells.
    TotalBlockSource(std::uint64_t seed, Draw favoured, std::vector<Share> shares, std::vector<Draw> cells)
        : args_(seed),
          engine_(seed ^ 0x9e3779b97f4a7c15u),
          favoured_(std::move(favoured)),
          shares_(std::move(shares)),
          cells_(std::move(cells)) {}

    Neighbourhood Next() {
        const auto profile = Below(100);
        const auto fill = [&](const Draw& draw) { return BlockOf([&] { return draw(*this); }); };
        Neighbourhood b{};
        if (profile < 3) {
            b = BlockOf([&] { return Below(3) == 0 ? favoured_(*this) : args_.AnyValue(); });
        } else if (profile < 6) {
            b = fill(&TotalBlockSource::Extreme);
        } else {
            const auto share =
                std::find_if(shares_.begin(), shares_.end(), [&](const Share& s) { return profile < s.upTo; });
            b = fill(share != shares_.end() ? share->draw : Draw(&TotalBlockSource::State));
        }
        if (profile >= 3) b.c = Cell();
        return b;
    }

    std::int32_t Below(std::uint64_t n) { return static_cast<std::int32_t>(engine_() % n); }
    std::int32_t State() { return args_.State(); }

    // Pairs of these cancel in the total, leaving a small one.
    std::int32_t Cancelling() {
        return Below(2) == 0 ? std::numeric_limits<std::int32_t>::min() + Below(7) : Below(3);
    }

private:
    std::int32_t Extreme() {
        const std::int32_t k = Below(7);
        switch (Below(5)) {
            case 0: return std::numeric_limits<std::int32_t>::min() + k;
            case 1: return std::numeric_limits<std::int32_t>::max() - k;
            case 2: return -1 - k;
            case 3: return 0;
            default: return favoured_(*this);
        }
    }

    std::int32_t Cell() {
        const auto pick = static_cast<std::size_t>(Below(8));
        if (pick < 3) return 0;
        if (pick == 3) return 1 + Below(3);
        if (pick - 4 < cells_.size()) return cells_[pick - 4](*this);
        return args_.State();
    }

    ArgSource args_;
    std::mt19937_64 engine_;
    Draw favoured_;
    std::vector<Share> shares_;
    std::vector<Draw> cells_;
};

// Holds a rule against reference(block) on 1,500,000 blocks of the source at
// any generations, stopping after ten mismatches.
template <class Reference>
void ExpectTotalRuleMatchesReference(std::string_view plugin, TotalBlockSource blocks, Reference reference) {
    ReferenceCheck check(plugin);
    ArgSource generations(7);
    for (int i = 0; i < 1'500'000 && check.mismatches() < 10; ++i) {
        const Neighbourhood b = blocks.Next();
        check(generations.AnyValue(), b, reference(b));
    }
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

}  // namespace grove::test
