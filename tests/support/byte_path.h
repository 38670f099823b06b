// The check that a rule's path for valid states gives what its exact path
// gives, on blocks of states near what the rule singles out.
#pragma once

#include <cstdint>
#include <random>
#include <span>

#include "test_support.h"

namespace grove::test {

// 0, one of the picks, a state below smallBound, or any valid state, each a
// quarter of the time.
inline CellState InterestingState(std::mt19937& engine, std::span<const CellState> picks, std::uint32_t smallBound) {
    switch (engine() % 4) {
        case 0:
            return 0;
        case 1:
            return picks[engine() % picks.size()];
        case 2:
            return static_cast<CellState>(engine() % smallBound);
        default:
            return static_cast<CellState>(engine() % 256);
    }
}

// A million blocks whose states are 0 a third of the time and interesting
// otherwise.
template <class BytePath, class ExactPath>
void ExpectBytePathMatchesExactPath(std::uint32_t seed, std::span<const CellState> picks, std::uint32_t smallBound,
                                    BytePath bytePath, ExactPath exactPath) {
    std::mt19937 engine(seed);
    for (int i = 0; i < 1'000'000; ++i) {
        const Neighbourhood b =
            BlockOf([&] { return engine() % 3 == 0 ? 0 : InterestingState(engine, picks, smallBound); });
        ASSERT_EQ(bytePath(b), exactPath(b)) << b;
    }
}

}  // namespace grove::test
