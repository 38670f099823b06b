#include <limits>

#include "rule_cases.h"

namespace grove::test {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// A cell c whose eight neighbours add up to sum (at most 2040), spread over
// them in steps of up to 255 from the diagonal and orthogonal ends.
constexpr Neighbourhood WithSum(CellState c, CellState sum) {
    CellState part[8] = {};
    for (auto& v : part) {
        v = sum < 255 ? sum : 255;
        sum -= v;
    }
    return {part[0], part[4], part[1], part[5], c, part[6], part[2], part[7], part[3]};
}

constexpr RuleCase kMapleCases[] = {
    {"empty", WithSum(0, 0), 0},
    {"alive, sum 8 survives", WithSum(1, 8), 3},
    {"alive, sum 7 dies", WithSum(1, 7), 2},
    {"alive, sum 127 survives", WithSum(1, 127), 3},
    {"alive, sum 128 dies", WithSum(1, 128), 2},
    {"dead, sum 11", WithSum(0, 11), 0},
    {"dead, sum 12", WithSum(0, 12), 1},
    {"dead, sum 14", WithSum(0, 14), 1},
    {"dead, sum 15", WithSum(0, 15), 0},
    {"dead, sum 134", WithSum(0, 134), 0},
    {"dead, sum 135", WithSum(0, 135), 1},
    {"dead, sum 138", WithSum(0, 138), 1},
    {"dead, sum 139", WithSum(0, 139), 0},
    {"dead, sum 258", WithSum(0, 258), 0},
    {"dead, sum 259", WithSum(0, 259), 1},
    {"dead, sum 262", WithSum(0, 262), 1},
    {"dead, sum 263", WithSum(0, 263), 0},
    {"dead, sum 383", WithSum(0, 383), 0},
    {"dead, sum 2040", WithSum(0, 2040), 0},
    {"oldest bit, born", WithSum(128, 12), 1},
    {"oldest bit drops out", WithSum(128, 0), 0},
    {"full history survives", WithSum(255, 8), 255},
    {"full history dies", WithSum(255, 0), 254},
    {"200, nothing", WithSum(200, 0), 144},
    {"200, born", WithSum(200, 13), 145},
    {"3, survives", WithSum(3, 100), 7},
    {"2, not born", WithSum(2, 100), 4},
    {"2, born", WithSum(2, 13), 5},
    {"129, dies", WithSum(129, 200), 2},
    {"129, survives", WithSum(129, 50), 3},
    {"the sum skips a negative below 0", {.n = -5, .w = 10, .c = 1}, 3},
    {"the neighbour sum wraps", {.nw = 12, .n = kMax, .w = kMax, .e = 2}, 1},
    {"twice c wraps into range", WithSum(kMin + 128, 13), 1},
    {"negative odd cell", WithSum(-1, 50), 0},
    {"cell above range", WithSum(300, 13), 0},
};

TEST(Maple, Examples) {
    ExpectRuleCases("maple", kMapleCases);
    // The generation never matters.
    EXPECT_EQ(NextState(-12345, WithSum(200, 13)), 145);
    EXPECT_EQ(NextState(kMin, WithSum(1, 8)), 3);
}

}  // namespace
}  // namespace grove::test
