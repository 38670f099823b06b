// elm: examples and an independent reference.
#include "rule_cases.h"

namespace grove::test {
namespace {

constexpr RuleCase kElmCases[] = {
    {"empty block", {}, 0},
    {"lone cell empties", {.c = 5}, 0},
    {"two apart: OR", {.n = 5, .c = 9, .s = 6}, 7},
    {"two diagonals never touch", {.nw = 5, .c = 9, .se = 6}, 7},
    {"two orthogonals never touch", {.n = 5, .w = 6, .c = 9}, 7},
    {"touching with a shared bit keeps c", {.n = 5, .ne = 4, .c = 9}, 9},
    {"touching with a shared bit keeps empty", {.n = 5, .ne = 4}, 0},
    {"touching without a shared bit: OR", {.n = 5, .ne = 2, .c = 9}, 7},
    {"three: XOR of the block", {.n = 1, .e = 2, .s = 4}, 7},
    {"three with XOR 0 gives c", {.n = 1, .e = 2, .s = 3}, 0},
    {"three with XOR 0 gives c, occupied", {.n = 1, .c = 6, .e = 2, .s = 3}, 6},
    {"three with even parity", {.nw = 1, .n = 1, .ne = 1, .c = 5}, 4},
    {"three with odd parity", {.nw = 1, .n = 1, .c = 5, .s = 2}, 0},
    {"four occupied", {.nw = 1, .n = 2, .ne = 4, .w = 8, .c = 3}, 0},
    {"eight occupied", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
    {"full-range OR", {.n = -2147483647 - 1, .c = 9, .s = 1}, -2147483647},
    {"negative pair touching", {.n = -1, .ne = -1, .c = -5}, -5},
};

TEST(Elm, Examples) {
    ExpectRuleCases("elm", kElmCases);
    // The generation never matters.
    EXPECT_EQ(NextState(-12345, {.n = 5, .c = 9, .s = 6}), 7);
}

}  // namespace
}  // namespace grove::test

// An independent reference that follows the rule's steps one by one, with
// none of the rule's shortcuts, and a comparison on biased random blocks.
namespace grove::test {
namespace {

CellState ReferenceElm(const Neighbourhood& b) {
    // 1. Counts.
    const int orthogonal = (b.n != 0) + (b.w != 0) + (b.e != 0) + (b.s != 0);
    const int diagonal = (b.nw != 0) + (b.ne != 0) + (b.sw != 0) + (b.se != 0);
    const int occupied = orthogonal + diagonal;

    // 2. Candidate by the occupied count.
    CellState r = 0;
    if (occupied == 2) {
        r = b.nw | b.n | b.ne | b.w | b.e | b.sw | b.s | b.se;
    } else if (occupied == 3) {
        const CellState x = b.nw ^ b.n ^ b.ne ^ b.w ^ b.c ^ b.e ^ b.sw ^ b.s ^ b.se;
        r = x != 0 ? x : b.c;
    }

    // 3. Touching-pair parity.
    const CellState parity = (b.nw & b.n) ^ (b.n & b.ne) ^ (b.ne & b.e) ^ (b.e & b.se) ^ (b.se & b.s) ^
                             (b.s & b.sw) ^ (b.sw & b.w) ^ (b.w & b.nw);
    if (parity != 0) r = 0;

    // 4. One orthogonal and one diagonal neighbour keep the cell.
    if (orthogonal == 1 && diagonal == 1 && r == 0) r = b.c;

    // 5. Crowding.
    if (occupied > 3) r = 0;
    return r;
}

// Blocks with two or three occupied neighbours most of the time, states
// with few bits (so that touching pairs share bits or not), and a share of
// full-range values.
class ElmBlockSource {
public:
    explicit ElmBlockSource(std::uint64_t seed) : args_(seed), engine_(seed ^ 0x9e3779b97f4a7c15u) {}

    Neighbourhood Next() {
        const auto profile = Below(10);
        const auto occupiedOdds = 2 + Below(3);  // about one in 2, 3 or 4 occupied
        Neighbourhood b = BlockOf([&] {
            if (Below(static_cast<std::uint64_t>(occupiedOdds)) != 0) return 0;
            if (profile == 0) return args_.AnyValue();
            if (profile < 5) return (1 << Below(3)) | (Below(2) == 0 ? 1 << Below(8) : 0);
            return args_.State();
        });
        const auto cell = Below(4);
        b.c = cell == 0 ? 0 : profile == 0 ? args_.AnyValue() : args_.State();
        return b;
    }

private:
    std::int32_t Below(std::uint64_t n) { return static_cast<std::int32_t>(engine_() % n); }

    ArgSource args_;
    std::mt19937_64 engine_;
};

TEST(Elm, MatchesIndependentReference) {
    ReferenceCheck check("elm");
    ElmBlockSource blocks(20261214);
    ArgSource generations(7);
    for (int i = 0; i < 1'500'000 && check.mismatches() < 10; ++i) {
        const Neighbourhood b = blocks.Next();
        check(generations.AnyValue(), b, ReferenceElm(b));
    }
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

}  // namespace
}  // namespace grove::test
