#include <array>
#include <climits>
#include <cstdint>
#include <random>
#include <span>

#include "rule_cases.h"
#include "spruce/particles.h"
#include "spruce/spruce.h"

namespace grove::test {
namespace {

using spruce::D;

constexpr RuleCase kSpruceCases[] = {
    {"empty block", {}, 0},
    {"lone centre of 7", {.c = 7}, 0},
    {"lone centre of 11 keeps it", {.c = 11}, 11},
    {"D0 from the south", {.s = 232}, 232},
    {"D12 from the north", {.n = 244}, 244},
    {"D1 from the south bends to D2", {.s = 233}, 234},
    {"D23 from the south bends to D22", {.s = 255}, 254},
    {"D14 from the north-east bends to D13", {.ne = 246}, 245},
    {"D15 from the north-east", {.ne = 247}, 247},
    {"D16 from the north-east bends to D17", {.ne = 248}, 249},
    {"horizontal signal from the west", {.w = 2}, 238},
    {"horizontal signals from both sides", {.w = 2, .e = 2}, 2},
    {"four-way signals meet", {.n = 13, .w = 13, .e = 13, .s = 13}, 13},
    {"passing particle at w, lifted balance", {.w = 232, .s = 232}, 254},
    {"three particles meet", {.n = 244, .w = 238, .e = 250}, 5},
    {"three 8s are born", {.nw = 8, .n = 8, .ne = 8}, 8},
    {"three 8s keep a centre of 5", {.nw = 8, .n = 8, .ne = 8, .c = 5}, 5},
    {"two 8s keep a centre of 5", {.nw = 8, .n = 8, .c = 5}, 5},
    {"four 8s empty a centre of 5", {.nw = 8, .n = 8, .ne = 8, .w = 8, .c = 5}, 0},
    {"eight 8s", {8, 8, 8, 8, 0, 8, 8, 8, 8}, 0},
    {"three 1s are born", {.nw = 1, .n = 1, .ne = 1}, 1},
    {"three 1s keep a centre of 7", {.nw = 1, .n = 1, .ne = 1, .c = 7}, 7},
    {"four 1s empty a centre of 7", {.nw = 1, .n = 1, .ne = 1, .w = 1, .c = 7}, 0},
    {"wire of 8 turns D8", {8, 240, 8, 8, 0, 8, 8, 0, 8}, 241},
    {"wire of 8 turns D23 to D0", {8, 255, 8, 8, 0, 8, 8, 0, 8}, 232},
    {"wire of 8 carries 13", {8, 13, 8, 8, 0, 8, 8, 0, 8}, 13},
    {"wire of 1 turns D8", {1, 240, 1, 1, 0, 1, 1, 0, 1}, 241},
    {"10 beside a particle: the particle", {.w = 10, .e = 244}, 244},
    {"9 beside a 7 on the diagonals: the 7", {.nw = 9, .se = 7}, 7},
    {"three orthogonal 10s", {.n = 10, .w = 10, .s = 10}, 0},
    {"three orthogonal 10s and a signal", {.n = 10, .w = 10, .e = 2, .s = 10}, 0},
    {"full block of 100 with a 1", {1, 100, 100, 100, 0, 100, 100, 100, 100}, 9},
    {"full block of 10 with a 1", {1, 10, 10, 10, 0, 10, 10, 10, 10}, 11},
    {"full block of 9 with a 1", {1, 9, 9, 9, 0, 9, 9, 9, 9}, 10},
    {"eight 100s", {100, 100, 100, 100, 0, 100, 100, 100, 100}, 8},
    {"eight 9s", {9, 9, 9, 9, 0, 9, 9, 9, 9}, 8},
    {"eight 10s", {10, 10, 10, 10, 0, 10, 10, 10, 10}, 8},
    {"eight 5s", {5, 5, 5, 5, 0, 5, 5, 5, 5}, 8},
    {"four diagonal 2s", {.nw = 2, .ne = 2, .sw = 2, .se = 2}, 8},
    {"four diagonal 8s", {.nw = 8, .ne = 8, .sw = 8, .se = 8}, 0},
    {"three diagonal 2s and an 8", {.nw = 2, .ne = 2, .sw = 2, .se = 8}, 0},
};

TEST(Spruce, Examples) {
    ExpectRuleCases("spruce", kSpruceCases);
    EXPECT_EQ(NextState(-99999, {.w = 2}), 238);
    EXPECT_EQ(NextState(INT_MAX, {.c = 11}), 11);
}

// Cases the examples leave out: the gate on passing, the cap on lifting,
// the second three-side pass, a 10 picking the next orthogonal and a 9 the
// diagonal above it, the exclusions of the marker tests, and states outside
// 0..255.
constexpr RuleCase kSpruceOwnCases[] = {
    {"a passing particle alone does nothing", {.w = 232}, 0},
    {"the balance lifts at most twice",
     {.nw = 0, .n = 3, .ne = 244, .w = 232, .e = 232, .sw = 232, .s = 250, .se = 232},
     232},
    {"the second three-side pass undoes a bend", {.w = 2, .e = 251, .sw = 4, .se = 4}, 4},
    {"10 above one orthogonal: that one", {.n = 10, .w = 5}, 5},
    {"9 below one diagonal: that one", {.nw = 9, .ne = 20}, 20},
    {"9 is made beside a full block of 1s", {1, 1, 1, 1, 0, 1, 1, 1, 1}, 9},
    {"9 is not made under 13", {1, 13, 1, 13, 0, 13, 1, 13, 1}, 13},
    {"9 is not made under 8", {1, 8, 8, 8, 0, 8, 8, 8, 8}, 0},
    {"9 is not made over 8", {8, 100, 100, 100, 0, 100, 100, 100, 100}, 0},
    {"11 is not made over 8", {8, 10, 10, 10, 0, 10, 10, 10, 10}, 0},
    {"10 above a far larger orthogonal", {.w = 10, .e = 1000}, 1000},
    {"wire carrying 1000 turns it into D1", {8, 1000, 8, 8, 0, 8, 8, 0, 8}, 233},
    {"wire carrying the largest value wraps", {8, INT_MAX, 8, 8, 0, 8, 8, 0, 8}, 224},
    {"two 8s keep a negative centre", {.nw = 8, .n = 8, .c = -7}, -7},
    {"a full block of -1", {-1, -1, -1, -1, 0, -1, -1, -1, -1}, 8},
    {"negative neighbours fill the block for the markers", {.n = -5, .w = 10, .e = -3, .s = 4}, 11},
    {"below negative orthogonals the 0 ranks among q", {.nw = 13, .n = 10, .w = -5, .e = -3, .s = 4}, 4},
    {"a centre outside the range keeps the fast path", {.n = 244, .c = INT_MIN}, 244},
};

TEST(Spruce, StepsTheExamplesMiss) { ExpectRuleCases("spruce", kSpruceOwnCases); }

// The cases above mostly take the fast path; the plain one must agree.
TEST(Spruce, PlainPathGivesTheCases) {
    for (const auto& cases : {std::span<const RuleCase>(kSpruceCases), std::span<const RuleCase>(kSpruceOwnCases)}) {
        for (const RuleCase& example : cases) {
            EXPECT_EQ(spruce::PlainNextState(example.block), example.expected) << example.what;
        }
    }
}

Neighbourhood With(int position, CellState v, Neighbourhood b = {}) {
    CellState* const slots[] = {&b.nw, &b.n, &b.ne, &b.w, &b.e, &b.sw, &b.s, &b.se};
    *slots[position] = v;
    return b;
}

// Each direction state alone at the neighbour it heads in from: the head-on
// ones go straight on, the others bend by 15 degrees.
TEST(Spruce, EachDirectionArrivesFromItsNeighbour) {
    struct Arrival {
        spruce::Position from;
        int direction;
        int result;
    };
    constexpr Arrival kArrivalCases[] = {
        {spruce::kN, 11, 10},  {spruce::kN, 12, 12},  {spruce::kN, 13, 14},  {spruce::kS, 23, 22},
        {spruce::kS, 0, 0},    {spruce::kS, 1, 2},    {spruce::kW, 5, 4},    {spruce::kW, 6, 6},
        {spruce::kW, 7, 8},    {spruce::kE, 17, 16},  {spruce::kE, 18, 18},  {spruce::kE, 19, 20},
        {spruce::kNw, 8, 7},   {spruce::kNw, 9, 9},   {spruce::kNw, 10, 11}, {spruce::kNe, 14, 13},
        {spruce::kNe, 15, 15}, {spruce::kNe, 16, 17}, {spruce::kSw, 2, 1},   {spruce::kSw, 3, 3},
        {spruce::kSw, 4, 5},   {spruce::kSe, 20, 19}, {spruce::kSe, 21, 21}, {spruce::kSe, 22, 23},
    };
    std::array<bool, 24> seen{};
    for (const Arrival& a : kArrivalCases) {
        SCOPED_TRACE(testing::Message() << "D" << a.direction << " at position " << int{a.from});
        seen[static_cast<std::size_t>(a.direction)] = true;
        EXPECT_EQ(NextState(0, With(a.from, D(a.direction))), D(a.result));
        // The same particle anywhere else brings nothing.
        for (int p = 0; p < spruce::kPositionCount; ++p) {
            if (p == a.from) continue;
            EXPECT_EQ(NextState(0, With(p, D(a.direction))), 0) << "position " << p;
        }
    }
    for (bool s : seen) EXPECT_TRUE(s);
}

// Every passing particle, beside two signals that bring weight from all four
// sides: the two counters it leaves decide the result.
TEST(Spruce, EachPassingRowLowersItsPair) {
    enum Pair { kLowersSouthEast, kLowersSouthWest, kLowersNorthEast, kLowersNorthWest };
    struct Passing {
        spruce::Position at;
        std::array<int, 4> directions;  // rows of three repeat their last
        Pair lowers;
    };
    constexpr Passing kPassingCases[] = {
        {spruce::kNw, {6, 7, 11, 12}, kLowersSouthEast},  {spruce::kNe, {12, 13, 17, 18}, kLowersSouthWest},
        {spruce::kSw, {0, 1, 5, 6}, kLowersNorthEast},    {spruce::kSe, {0, 18, 19, 23}, kLowersNorthWest},
        {spruce::kN, {14, 15, 18, 18}, kLowersSouthWest}, {spruce::kN, {6, 9, 10, 10}, kLowersSouthEast},
        {spruce::kS, {18, 21, 22, 22}, kLowersNorthWest}, {spruce::kS, {2, 3, 6, 6}, kLowersNorthEast},
        {spruce::kW, {0, 3, 4, 4}, kLowersNorthWest},     {spruce::kW, {8, 9, 12, 12}, kLowersSouthWest},
        {spruce::kE, {0, 20, 21, 21}, kLowersNorthEast},  {spruce::kE, {12, 15, 16, 16}, kLowersSouthEast},
    };
    // What the two counters left at 1 give: N and W, N and E, S and W, S and E.
    constexpr CellState kLeft[] = {D(9), D(15), D(3), D(21)};
    for (const Passing& p : kPassingCases) {
        // 5 at one diagonal brings N and one side, 4 at the opposite one S and the other.
        const bool nwFree = p.at != spruce::kNw && p.at != spruce::kSe;
        const Neighbourhood signals = nwFree ? Neighbourhood{.nw = 5, .se = 4} : Neighbourhood{.ne = 5, .sw = 4};
        for (const int d : p.directions) {
            SCOPED_TRACE(testing::Message() << "D" << d << " at position " << int{p.at});
            EXPECT_EQ(NextState(0, With(p.at, D(d), signals)), kLeft[p.lowers]);
        }
    }
    // Without the passing particle, the four-way signal.
    EXPECT_EQ(NextState(0, {.nw = 5, .se = 4}), 13);
    EXPECT_EQ(NextState(0, {.ne = 5, .sw = 4}), 13);
}

// Blocks rich in the states the rule singles out: a theme state fills much
// of each block, the rest drawn from the special states, directions and
// anything in 0..255; the centre is any value.
Neighbourhood SpecialBlock(std::mt19937_64& engine) {
    constexpr CellState kSpecial[] = {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 100, 231, 232, 255};
    auto pick = [&](std::uint64_t n) { return engine() % n; };
    auto special = [&]() -> CellState {
        const auto roll = pick(10);
        if (roll < 6) return kSpecial[pick(std::size(kSpecial))];
        if (roll < 9) return D(static_cast<int>(pick(24)));
        return static_cast<CellState>(pick(256));
    };
    const CellState theme = special();
    const auto fill = pick(100);
    auto cell = [&]() -> CellState { return pick(100) < fill ? theme : special(); };
    Neighbourhood b;
    for (CellState* v : {&b.nw, &b.n, &b.ne, &b.w, &b.e, &b.sw, &b.s, &b.se}) *v = cell();
    const auto centre = pick(8);
    b.c = centre < 5 ? cell() : centre < 7 ? static_cast<CellState>(pick(256)) : static_cast<CellState>(engine());
    return b;
}

TEST(Spruce, FastPathMatchesPlainPath) {
    std::mt19937_64 engine(0x5eed5e1e);
    int reported = 0;
    for (int i = 0; i < 1'000'000; ++i) {
        const Neighbourhood b = SpecialBlock(engine);
        const CellState fast = spruce::FastNextState(b);
        const CellState plain = spruce::PlainNextState(b);
        if (fast != plain && reported++ < 5) {
            ADD_FAILURE() << "fast " << fast << " plain " << plain << " for block " << b;
        }
    }
    EXPECT_EQ(reported, 0);
}

}  // namespace
}  // namespace grove::test
