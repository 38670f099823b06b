// The helpers every rule stands on: wrapping arithmetic, division that
// cannot trap, and the sorting network.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "grove/block.h"
#include "grove/clock.h"
#include "grove/int_math.h"

namespace grove {
namespace {

// The ends of the 32-bit range, where plain signed arithmetic can overflow.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(IntMath, WrapsAndTruncates) {
    struct Case {
        std::int32_t a, b, sum, difference, product, quotient, remainder;
    };
    // Results wrap modulo 2^32: kMax + 1 is kMin, and kMin / -1 stays kMin because 2^31 does not
    // fit. Division by 0 gives quotient 0 and remainder 0.
    constexpr Case kCases[] = {
        {7, 2, 9, 5, 14, 3, 1},
        {-7, 2, -5, -9, -14, -3, -1},
        {7, -2, 5, 9, -14, -3, 1},
        {kMax, 1, kMin, kMax - 1, kMax, kMax, 0},
        {kMin, -1, kMax, kMin + 1, kMin, kMin, 0},
        {kMin, 2, kMin + 2, kMax - 1, 0, kMin / 2, 0},
        {kMin, kMin, 0, 0, 0, 1, 0},
        {5, 0, 5, 5, 0, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.a << " and " << c.b);
        EXPECT_EQ(WrapAdd(c.a, c.b), c.sum);
        EXPECT_EQ(WrapSub(c.a, c.b), c.difference);
        EXPECT_EQ(WrapMul(c.a, c.b), c.product);
        EXPECT_EQ(DivTrunc(c.a, c.b), c.quotient);
        EXPECT_EQ(RemTrunc(c.a, c.b), c.remainder);
    }
    EXPECT_TRUE(IsMultipleOf(kMin, -1));
    // A zero divisor has no multiples, not even 0, so a RemTrunc result of 0 is not proof enough
    // by itself.
    EXPECT_FALSE(IsMultipleOf(0, 0));
    EXPECT_TRUE(IsByte(255));
    EXPECT_FALSE(IsByte(-1));
    EXPECT_FALSE(IsByte(256));
    std::int32_t target = 5;
    AssignIf(target, false, kMin);
    EXPECT_EQ(target, 5);
    AssignIf(target, true, kMin);
    EXPECT_EQ(target, kMin);
}

TEST(IntMath, AllOfAndAnyOfEvaluateEveryCondition) {
    int calls = 0;
    const auto count = [&calls](bool answer) {
        ++calls;
        return answer;
    };
    EXPECT_FALSE(AllOf(count(false), count(true), count(true)));
    EXPECT_TRUE(AllOf(count(true), count(true)));
    EXPECT_TRUE(AnyOf(count(true), count(false), count(false)));
    EXPECT_FALSE(AnyOf(count(false), count(false)));
    // The four calls pass 3 + 2 + 3 + 2 conditions; with && and || only 6 would have been
    // evaluated.
    EXPECT_EQ(calls, 10);  // nothing short-circuits
}

TEST(Block, SortingNetworkMatchesAFullSort) {
    std::mt19937 engine(7);
    for (int i = 0; i < 200000; ++i) {
        Neighbourhood b;
        // About one value in 16 is any 32-bit pattern; the rest lie in -3..3, so ties, zeros and
        // negatives are common. The cast comes before the - 3 because the engine's unsigned result
        // would wrap below 0.
        for (CellState* v : {&b.nw, &b.n, &b.ne, &b.w, &b.c, &b.e, &b.sw, &b.s, &b.se}) {
            *v = engine() % 16 == 0 ? static_cast<CellState>(engine()) : static_cast<CellState>(engine() % 7) - 3;
        }
        auto expected = NeighboursOf(b);
        std::sort(expected.begin(), expected.end(), std::greater<>());
        ASSERT_EQ(SortedDescending(b), expected);
        std::reverse(expected.begin(), expected.end());
        ASSERT_EQ(SortedAscending(b), expected);
    }
    // Any nonzero neighbour counts, negative or above 255, while the centre's 9 does not: -1, 256
    // and 1 make 3.
    EXPECT_EQ(OccupiedCount({.nw = -1, .c = 9, .e = 256, .se = 1}), 3);
    EXPECT_TRUE(AllStatesAreBytes({255, 1, 2, 3, 255, 5, 6, 7, 0}));
    // The centre is held to the byte range as well as the neighbours.
    EXPECT_FALSE(AllStatesAreBytes({.c = 256}));
    EXPECT_FALSE(AllStatesAreBytes({.se = -1}));
    EXPECT_FALSE(AllStatesAreBytes({.nw = kMin}));
}

TEST(Block, OrthogonalAndDiagonalListsMatchAFullSort) {
    std::mt19937 engine(11);
    for (int i = 0; i < 200000; ++i) {
        Neighbourhood b;
        for (CellState* v : {&b.nw, &b.n, &b.ne, &b.w, &b.c, &b.e, &b.sw, &b.s, &b.se}) {
            *v = engine() % 16 == 0 ? static_cast<CellState>(engine()) : static_cast<CellState>(engine() % 7) - 3;
        }
        const Four orthogonal = OrthogonalsDescending(b);
        const Four diagonal = DiagonalsDescending(b);
        ASSERT_EQ(MergedDescending(orthogonal, diagonal), SortedDescending(b));

        // The 0 competes as a fifth value and the smallest of the five drops out: 3, 1, -2, -3
        // become 3, 1, 0, -2.
        std::array<CellState, 5> withZero = {0, b.n, b.w, b.e, b.s};
        std::sort(withZero.begin(), withZero.end(), std::greater<>());
        ASSERT_EQ(TopFourWithZero(orthogonal), (Four{withZero[0], withZero[1], withZero[2], withZero[3]}));
        ASSERT_TRUE(std::is_sorted(diagonal.begin(), diagonal.end(), std::greater<>()));
    }
}

// The state is the first argument and the generation the second, the reverse of IsMultipleOf,
// which takes the divisor last. Generation 0 is due for state 7, but state 0 is never due.
TEST(Clock, DueIsAnExactMultiple) {
    EXPECT_TRUE(IsDue(-1, kMin));  // the plain remainder traps here
    EXPECT_TRUE(IsDue(kMin, kMin));
    EXPECT_TRUE(IsDue(3, -6));
    EXPECT_TRUE(IsDue(7, 0));
    EXPECT_FALSE(IsDue(0, 0));
    EXPECT_FALSE(IsDue(2, kMin + 1));
    EXPECT_FALSE(IsDue(kMin, kMax));
}

// The multiplying clock must agree with the dividing one for every state
// 0..255, around the multiples of each state across the whole range.
TEST(Clock, ByteClockAgreesWithDivision) {
    std::vector<std::int32_t> generations = {0, 1, -1, kMin, kMax, kMin + 1, kMax - 1};
    for (std::int32_t g = -3000; g <= 3000; ++g) generations.push_back(g);
    std::mt19937 engine(11);
    for (int i = 0; i < 3000; ++i) generations.push_back(static_cast<std::int32_t>(engine()));
    // Starts at 1 because the loop divides by d; state 0 is still compared below. The 64-bit type
    // leaves room for the steps past either end of the range.
    for (std::int64_t d = 1; d < 256; ++d) {
        // Truncation toward zero makes these the outermost multiples of d that fit. For d = 2,
        // kMin itself is one, and the step below it wraps to kMax in the cast.
        for (const std::int64_t multiple : {kMax / d * d, kMin / d * d}) {
            for (std::int64_t delta = -1; delta <= 1; ++delta) {
                generations.push_back(static_cast<std::int32_t>(multiple + delta));
            }
        }
    }
    // Each clock is built once per generation and then asked about all 256 states, so a failure
    // names the exact pair.
    for (const std::int32_t g : generations) {
        const ByteClock fast(g);
        const ExactClock exact(g);
        for (CellState v = 0; v < 256; ++v) {
            ASSERT_EQ(fast.IsDue(v), exact.IsDue(v)) << "state " << v << " generation " << g;
        }
    }
}

}  // namespace
}  // namespace grove
