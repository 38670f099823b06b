#include "beech/beech.h"

#include <array>
#include <cstdint>
#include <random>

#include "rule_cases.h"

namespace grove::test {
namespace {

constexpr CellState kMax = 2147483647;

constexpr RuleCase kBeechCases[] = {
    {"empty block", {}, 0},
    {"lone 60 keeps", {.c = 60}, 60},
    {"lone 159 keeps", {.c = 159}, 159},
    {"lone 160 keeps", {.c = 160}, 160},
    {"lone 40 empties", {.c = 40}, 0},
    {"lone 7 empties", {.c = 7}, 0},
    {"climb below the orthogonal", {.n = 6, .c = 5}, 6},
    {"survival overrides the climb", {.n = 6, .c = 5, .s = 1}, 5},
    {"climb above the orthogonal", {.n = 13, .c = 14}, 15},
    {"climb to the orthogonal", {.n = 13, .c = 12}, 13},
    {"climb with four occupied", {.n = 3, .w = 6, .c = 7, .e = 5, .s = 4}, 8},
    {"small survival on two", {.n = 3, .c = 7, .s = 4}, 7},
    {"one small neighbour", {.n = 3, .c = 7}, 0},
    {"small birth on three", {.n = 3, .w = 5, .se = 7}, 5},
    {"three orthogonal births one up", {.n = 2, .w = 2, .e = 2}, 3},
    {"climb past 255 wraps to 0", {.n = 254, .c = 255}, 0},
    {"39 beside 39 keeps", {.n = 39, .c = 39}, 39},
    {"89 beside 39 keeps", {.n = 39, .c = 89}, 89},
    {"40 beside 39 empties", {.n = 39, .c = 40}, 0},
    {"40 with one neighbour empties", {.n = 1, .c = 40}, 0},
    {"two 39s give V1", {.n = 39, .e = 39, .s = 39}, 39},
    {"small state opens births", {.n = 1, .e = 39, .s = 39}, 2},
    {"220 beside 220 keeps", {.n = 220, .c = 220}, 220},
    {"221 beside 220 empties", {.n = 220, .c = 221}, 0},
    {"240 between two 240s keeps", {.n = 240, .c = 240, .s = 240}, 240},
    {"other cell between two 240s empties", {.n = 240, .c = 100, .s = 240}, 0},
    {"240 beside one 240 empties", {.c = 240, .e = 240}, 0},
    {"three 240s give birth", {.n = 240, .w = 240, .e = 240}, 240},
    // Beyond the state range.
    {"negative orthogonals count as 0", {.nw = 2, .n = -1, .ne = 5, .w = -2, .e = -3, .sw = 9, .s = -4}, 3},
    {"negative outcome keeps its sign", {.n = 1, .c = -5, .s = 1}, -5},
    {"climb past the largest value wraps", {.n = kMax - 1, .c = kMax}, 0},
};

TEST(Beech, Examples) {
    ExpectRuleCases("beech", kBeechCases);
    EXPECT_EQ(NextState(-12345, {.n = 6, .c = 5}), 6);
}

// States near the markers and the small-state bounds, so that most cases get a chance to fire.
CellState InterestingState(std::mt19937& engine) {
    static constexpr std::array<CellState, 24> kPicks = {39, 40, 60, 64, 159, 160, 220, 240, 89, 19,  24,  4,
                                                         14, 25, 16, 13, 15,  11,  12,  2,   3,  254, 255, 1};
    switch (engine() % 4) {
        case 0:
            return 0;
        case 1:
            return kPicks[engine() % kPicks.size()];
        case 2:
            return static_cast<CellState>(engine() % 16);
        default:
            return static_cast<CellState>(engine() % 256);
    }
}

TEST(Beech, ByteBlocksMatchThePlainPath) {
    std::mt19937 engine(9);
    for (int i = 0; i < 1'000'000; ++i) {
        const Neighbourhood b = BlockOf([&] { return engine() % 3 == 0 ? 0 : InterestingState(engine); });
        ASSERT_EQ(beech::ByteNextState(b), beech::PlainNextState(b))
            << b;
    }
}

}  // namespace
}  // namespace grove::test
