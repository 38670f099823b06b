#include "birch/birch.h"

#include <array>
#include <cstdint>
#include <random>

#include "rule_cases.h"

namespace grove::test {
namespace {

constexpr RuleCase kBirchCases[] = {
    {"empty block", {}, 0},
    // Birth by step.
    {"step 3 below the diagonal", {.nw = 7, .n = 10}, 10},
    {"step 7 not below the diagonal", {.nw = 3, .n = 10}, 0},
    {"4 is no step", {.nw = 6, .n = 10}, 0},
    {"a second orthogonal stops the birth", {.nw = 7, .n = 10, .e = 1}, 0},
    {"43 is no step", {.nw = 10, .n = 53}, 0},
    {"step 47 not below the diagonal", {.nw = 10, .n = 57}, 0},
    // Rise.
    {"rise with no diagonal", {.n = 25, .c = 20}, 15},
    {"rise in line with the diagonal", {.nw = 30, .n = 25, .c = 20}, 15},
    {"rise out of line", {.nw = 31, .n = 25, .c = 20}, 0},
    {"rise between orthogonals", {.nw = 10, .n = 25, .c = 20, .s = 15}, 15},
    {"rise between orthogonals out of line", {.nw = 10, .n = 25, .c = 20, .s = 14}, 0},
    {"rise 43 is no step", {.n = 63, .c = 20}, 0},
    {"rise 127 below 0 saturates", {.n = 147, .c = 20}, 0},
    // Fall.
    {"fall with no diagonal", {.n = 17, .c = 20}, 17},
    {"fall in line", {.nw = 14, .n = 17, .c = 20}, 17},
    {"fall out of line", {.nw = 15, .n = 17, .c = 20}, 0},
    {"fall 4 is no step", {.n = 16, .c = 20}, 0},
    {"fall 43 is no step", {.n = 17, .c = 60}, 0},
    // Residue rows that keep a cell.
    {"row 1", {.n = 1, .c = 50, .e = 1}, 50},
    {"row 12", {.n = 1, .c = 50, .e = 1, .s = 1}, 50},
    {"four ones keep nothing", {.n = 1, .w = 1, .c = 50, .e = 1, .s = 1}, 0},
    {"row 1 beside a large state", {.n = 60, .w = 1, .c = 9}, 9},
    {"row 7", {.n = 200, .c = 9, .e = 150, .s = 7}, 9},
    {"row 7 with 44", {.n = 200, .c = 9, .e = 150, .s = 44}, 9},
    {"row 5", {.nw = 30, .ne = 31, .c = 9, .se = 30}, 9},
    {"row 6", {.n = 32, .c = 9, .e = 33, .s = 32}, 9},
    {"lone large neighbour", {.n = 60, .c = 9}, 0},
    // Births by residue.
    {"row 8", {.nw = 50, .ne = 45, .sw = 42}, 42},
    {"row 8 with ones", {.nw = 42, .ne = 1, .sw = 1}, 1},
    {"row 10", {.nw = 54, .n = 54, .ne = 1}, 54},
    {"row 13", {.nw = 68, .n = 68, .s = 68}, 68},
    {"row 14", {.n = 200, .e = 150, .s = 7}, 200},
    {"row 15", {.nw = 2, .n = 5}, 2},
    {"row 15 needs an orthogonal", {.nw = 2}, 0},
    // Copy by 107.
    {"copy 2", {.n = 2, .c = 50}, 2},
    {"copy 2 into 109", {.n = 2, .c = 109}, 2},
    {"2 is not copied into 2", {.n = 2, .c = 2}, 0},
    {"copy the smallest of the four largest", {.n = 200, .w = 3, .c = 50, .e = 150, .s = 109}, 109},
    {"a fifth largest is not copied", {.nw = 2, .n = 200, .w = 3, .c = 50, .e = 150, .s = 109}, 109},
    // The turn to 7.
    {"2 turns to 7", {.nw = 101, .n = 9, .c = 2}, 7},
    {"115 turns to 7", {.nw = 101, .n = 122, .c = 115}, 7},
    // Beyond the state range.
    {"a kept cell above 255 saturates", {.n = 1, .c = 1000, .e = 1}, 255},
    {"a kept negative cell saturates to 0", {.n = 1, .c = -5, .e = 1}, 0},
    {"a negative cell takes a copy", {.n = 2, .c = -5}, 2},
    {"a negative orthogonal counts as 0", {.nw = 2, .n = -3}, 0},
};

TEST(Birch, Examples) {
    ExpectRuleCases("birch", kBirchCases);
    EXPECT_EQ(NextState(-12345, {.n = 25, .c = 20}), 15);
}

// States near the step progressions and the remainder tests, so that the
// patterns and rows get a chance to fire.
CellState InterestingState(std::mt19937& engine) {
    static constexpr std::array<CellState, 24> kPicks = {1,  2,  3,  7,  9,   10,  14,  17,  20,  25,  30,  42,
                                                         44, 54, 60, 68, 101, 109, 115, 122, 147, 200, 216, 255};
    switch (engine() % 4) {
        case 0:
            return 0;
        case 1:
            return kPicks[engine() % kPicks.size()];
        case 2:
            return static_cast<CellState>(engine() % 32);
        default:
            return static_cast<CellState>(engine() % 256);
    }
}

TEST(Birch, ByteBlocksMatchThePlainPath) {
    std::mt19937 engine(5);
    for (int i = 0; i < 1'000'000; ++i) {
        const Neighbourhood b = BlockOf([&] { return engine() % 3 == 0 ? 0 : InterestingState(engine); });
        ASSERT_EQ(birch::ByteNextState(b), birch::PlainNextState(b))
            << b;
    }
}

}  // namespace
}  // namespace grove::test
