// spruce: examples, the arrival and passing tables, and both paths against
// the rule read step by step.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <vector>

#include "grove/int_math.h"
#include "rule_cases.h"
#include "spruce/particles.h"
#include "spruce/spruce.h"

namespace grove::test {
namespace {

using spruce::D;

// Holds the spruce step to one rule told in several ways. The case tables give worked results,
// which the public step, ExactNextState and the reference all have to reproduce. Two table tests
// then cover how moving particles arrive and how passing ones weaken their surroundings. Random
// blocks compare ByteNextState with ExactNextState, and ReferenceSpruce, a step-by-step reading
// with plain sorts and loops, is compared with the plug-in on random blocks and on every block
// over a small alphabet.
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
    // The table cases are repeated at far-off generations because the result must not depend on
    // the generation.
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
            EXPECT_EQ(spruce::ExactNextState(example.block), example.expected) << example.what;
        }
    }
}

// Changes its own copy of the block, so a caller can reuse the one it passed. The position indexes
// the slots directly: it must be 0 to 7, and the slots must stand in the order of the spruce
// position numbers.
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
    // Marks which of the 24 directions had a row, so that dropping or doubling a row in the table
    // shows up as a failure at the end.
    std::array<bool, 24> seen{};
    for (const Arrival& a : kArrivalCases) {
        SCOPED_TRACE(testing::Message() << "D" << a.direction << " at position " << int{a.from});
        seen[static_cast<std::size_t>(a.direction)] = true;
        EXPECT_EQ(NextState(0, With(a.from, D(a.direction))), D(a.result));
        // The same particle anywhere else brings nothing.
        for (int p = 0; p < spruce::kPositionCount; ++p) {
            // A lone particle that is listed as passing here has nothing to weaken, so the result
            // is 0 in that case too.
            if (p == a.from) continue;
            EXPECT_EQ(NextState(0, With(p, D(a.direction))), 0) << "position " << p;
        }
    }
    for (bool s : seen) EXPECT_TRUE(s);
}

// Every passing particle, beside two signals that bring weight from all four
// sides: the two counters it leaves decide the result.
TEST(Spruce, EachPassingRowLowersItsPair) {
    // The enumerators index kLeft below, so both must keep the same order: lowering south and east
    // leaves north and west, which gives D9.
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
        // The signals go on the diagonal that the particle does not use, since With overwrites the
        // slot. They bring exactly 1 to each side, so lowering two sides leaves the other two at
        // 1.
        const Neighbourhood signals = nwFree ? Neighbourhood{.nw = 5, .se = 4} : Neighbourhood{.ne = 5, .sw = 4};
        for (const int d : p.directions) {
            SCOPED_TRACE(testing::Message() << "D" << d << " at position " << int{p.at});
            EXPECT_EQ(NextState(0, With(p.at, D(d), signals)), kLeft[p.lowers]);
        }
    }
    // Without the passing particle, the four-way signal.
    EXPECT_EQ(NextState(0, {.nw = 5, .se = 4}), 13);
    // Gives 13 as the other diagonal does, which shows that the results above come from the
    // particle and not from the choice of signals.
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
    // The share of the theme varies from block to block: near 0 the neighbours are mixed, near 99
    // almost all are equal, which the rules for full blocks and populations need.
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
        const CellState fast = spruce::ByteNextState(b);
        const CellState plain = spruce::ExactNextState(b);
        // The counter rises on every mismatch, because it is reached only when the two differ, but
        // only the first five are printed.
        if (fast != plain && reported++ < 5) {
            ADD_FAILURE() << "fast " << fast << " plain " << plain << " for block " << b;
        }
    }
    EXPECT_EQ(reported, 0);
}

}  // namespace
}  // namespace grove::test

// An independent, literal reading of the rule, step by step, with general
// sorts and plain loops, to hold the plug-in against on many blocks.
namespace grove::test {
namespace {

constexpr CellState RefD(int k) { return 232 + k; }

// Subtract 232 from values above 48; then 232 + ((k + 480) rem 24), the sum
// wrapping like every 32-bit sum of the rule.
CellState RefDirectionState(std::int32_t k) {
    // Lets the function take either a turn number or a full state. 255 + 1 = 256 becomes 24 and
    // comes out as 232, so D23 turns into D0.
    if (k > 48) k -= 232;
    // The remainder keeps the sign of its dividend, so a very negative k gives a state below 232:
    // the largest state plus 1 wraps to the smallest value and ends as 224.
    return 232 + RemTrunc(WrapAdd(k, 480), 24);
}

// How strongly each side is present. The values may go below 0 while passing particles are taken
// off and are raised to at least 0 before any direction is read from them.
struct RefCounters {
    int n = 0, s = 0, w = 0, e = 0;
};

using Slot = CellState Neighbourhood::*;

// The field order n, s, w, e matches RefCounters and the rows of the table, which are filled by
// position.
struct RefWeight {
    int direction, n, s, w, e;
};

// What one neighbour can bring. Two signal states share one set of additions, while each of three
// directions has its own weights, whose imbalance later bends the particle.
struct RefArrivalRow {
    Slot at;
    std::array<CellState, 2> signals;
    RefCounters signalAdds;
    std::array<RefWeight, 3> directions;
};

// Counters in the order N, S, W, E.
const RefArrivalRow kRefArrivals[] = {
    {&Neighbourhood::n, {3, 13}, {1, 0, 0, 0}, {{{11, 2, 0, 1, 0}, {12, 1, 0, 0, 0}, {13, 2, 0, 0, 1}}}},
    {&Neighbourhood::s, {3, 13}, {0, 1, 0, 0}, {{{23, 0, 2, 0, 1}, {0, 0, 1, 0, 0}, {1, 0, 2, 1, 0}}}},
    {&Neighbourhood::w, {2, 13}, {0, 0, 1, 0}, {{{5, 0, 1, 2, 0}, {6, 0, 0, 1, 0}, {7, 1, 0, 2, 0}}}},
    {&Neighbourhood::e, {2, 13}, {0, 0, 0, 1}, {{{17, 1, 0, 0, 2}, {18, 0, 0, 0, 1}, {19, 0, 1, 0, 2}}}},
    {&Neighbourhood::nw, {5, 7}, {1, 0, 1, 0}, {{{8, 1, 0, 3, 0}, {9, 1, 0, 1, 0}, {10, 3, 0, 1, 0}}}},
    {&Neighbourhood::ne, {5, 6}, {1, 0, 0, 1}, {{{14, 3, 0, 0, 1}, {15, 1, 0, 0, 1}, {16, 1, 0, 0, 3}}}},
    {&Neighbourhood::sw, {4, 7}, {0, 1, 1, 0}, {{{2, 0, 3, 1, 0}, {3, 0, 1, 1, 0}, {4, 0, 1, 3, 0}}}},
    {&Neighbourhood::se, {4, 6}, {0, 1, 0, 1}, {{{20, 0, 1, 0, 3}, {21, 0, 1, 0, 1}, {22, 0, 3, 0, 1}}}},
};

// Particles that cross beside the cell and the two sides they weaken. The directions listed for a
// position do not occur in its arrival row, so one neighbour either adds or takes away.
struct RefPassingRow {
    Slot at;
    std::vector<int> directions;
    RefCounters lowers;
};

const RefPassingRow kRefPassing[] = {
    {&Neighbourhood::nw, {6, 7, 11, 12}, {0, 1, 0, 1}},  {&Neighbourhood::ne, {12, 13, 17, 18}, {0, 1, 1, 0}},
    {&Neighbourhood::sw, {0, 1, 5, 6}, {1, 0, 0, 1}},    {&Neighbourhood::se, {0, 18, 19, 23}, {1, 0, 1, 0}},
    {&Neighbourhood::n, {14, 15, 18}, {0, 1, 1, 0}},     {&Neighbourhood::n, {6, 9, 10}, {0, 1, 0, 1}},
    {&Neighbourhood::s, {18, 21, 22}, {1, 0, 1, 0}},     {&Neighbourhood::s, {2, 3, 6}, {1, 0, 0, 1}},
    {&Neighbourhood::w, {0, 3, 4}, {1, 0, 1, 0}},        {&Neighbourhood::w, {8, 9, 12}, {0, 1, 1, 0}},
    {&Neighbourhood::e, {0, 20, 21}, {1, 0, 0, 1}},      {&Neighbourhood::e, {12, 15, 16}, {0, 1, 0, 1}},
};

// Each match uses up one unit of three sides, so a second pass needs what the first left over. In
// ReferenceSpruce step 5 has already left at least one counter at 0, so at most one of the four
// three-side tests can match per call.
void RefThreeSides(RefCounters& k, CellState& result, bool withFourWay) {
    if (k.e > 0 && k.s > 0 && k.w > 0) { --k.e; --k.s; --k.w; result = 4; }
    if (k.e > 0 && k.n > 0 && k.w > 0) { --k.e; --k.n; --k.w; result = 5; }
    if (k.s > 0 && k.e > 0 && k.n > 0) { --k.s; --k.e; --k.n; result = 6; }
    if (k.s > 0 && k.w > 0 && k.n > 0) { --k.s; --k.w; --k.n; result = 7; }
    if (withFourWay && k.n > 0 && k.s > 0 && k.w > 0 && k.e > 0) {
        --k.n; --k.s; --k.w; --k.e;
        result = 13;
    }
}

// The steps run in a fixed order and mostly overwrite the result, so a later step wins over an
// earlier one. Steps 1 to 9 read the counters; step 10 looks only at ranked neighbour values and
// the centre.
CellState ReferenceSpruce(const Neighbourhood& b) {
    RefCounters k;
    // 1. Arrivals.
    for (const RefArrivalRow& row : kRefArrivals) {
        const CellState v = b.*row.at;
        if (v == row.signals[0] || v == row.signals[1]) {
            k.n += row.signalAdds.n; k.s += row.signalAdds.s; k.w += row.signalAdds.w; k.e += row.signalAdds.e;
        }
        for (const RefWeight& d : row.directions) {
            // For a D23 at the south this adds 2 to s and 1 to e. Step 6 then gives D21, and step
            // 8 finds e below s and corrects it to D22.
            if (v == RefD(d.direction)) { k.n += d.n; k.s += d.s; k.w += d.w; k.e += d.e; }
        }
    }
    // 2. Passing particles.
    if (k.n > 0 || k.s > 0 || k.w > 0 || k.e > 0) {
        // The gate above is tested once, before any row, so a passing particle alone has no
        // effect, and lowering a counter to 0 does not stop the remaining rows.
        for (const RefPassingRow& row : kRefPassing) {
            const CellState v = b.*row.at;
            // Positions with two rows list different directions in them, so one neighbour lowers
            // at most one pair.
            if (std::ranges::any_of(row.directions, [&](int d) { return v == RefD(d); })) {
                k.n -= row.lowers.n; k.s -= row.lowers.s; k.w -= row.lowers.w; k.e -= row.lowers.e;
            }
        }
    }
    // 3. Balance.
    for (int lift = 0; lift < 2; ++lift) {
        // Each lift adds 4 to the total, and the total is tested again before the second. With D0
        // at both w and s the counters are n -1, s 1, w -1, e 0; one lift makes them 0, 2, 0, 1,
        // and the result is D22.
        if (k.n + k.s + k.w + k.e < 0) { ++k.n; ++k.s; ++k.w; ++k.e; }
    }
    // Must come after the lifts: clamping first would erase the deficit, and the example above
    // would end as a plain D0.
    k.n = std::max(k.n, 0); k.s = std::max(k.s, 0); k.w = std::max(k.w, 0); k.e = std::max(k.e, 0);
    // 4. Start value.
    CellState result = b.c == 11 ? 11 : 0;
    // 5. Four-way meeting.
    if (k.n > 0 && k.s > 0 && k.w > 0 && k.e > 0) {
        // Takes the common part from all four sides. The 13 lasts only if the sides were equal,
        // because any counter still above 0 makes step 6 overwrite it.
        const int least = std::min({k.n, k.s, k.w, k.e});
        k.n -= least; k.s -= least; k.w -= least; k.e -= least;
        result = 13;
    }
    // 6. One and two sides.
    if (k.w > 0) result = RefD(6);
    // Later lines overwrite earlier ones, and each looks back at the sides already seen: w and e
    // together give the horizontal signal 2, and n and s alone give 3.
    if (k.e > 0) result = k.w > 0 ? 2 : RefD(18);
    if (k.n > 0) result = k.w > 0 ? RefD(9) : k.e > 0 ? RefD(15) : RefD(12);
    if (k.s > 0) result = k.w > 0 ? RefD(3) : k.e > 0 ? RefD(21) : k.n > 0 ? 3 : RefD(0);
    // 7. Three sides, first pass.
    RefThreeSides(k, result, true);
    // 8. Proportions.
    if (k.s > 0) {
        // From here on the smaller side of each pair is compared with the larger. A lead of 1
        // gives the milder bend, and the next line replaces it when the lead is 2 or more.
        if (k.s < k.e) result = RefD(20);
        if (k.s + 1 < k.e) result = RefD(19);
        if (k.s < k.w) result = RefD(4);
        if (k.s + 1 < k.w) result = RefD(5);
    }
    if (k.n > 0) {
        if (k.n < k.e) result = RefD(16);
        if (k.n + 1 < k.e) result = RefD(17);
        // A D8 from the north-west leaves n 1 and w 3: step 6 says D9, this line D8, and the next,
        // since 1 + 1 is below 3, D7.
        if (k.n < k.w) result = RefD(8);
        if (k.n + 1 < k.w) result = RefD(7);
    }
    if (k.e > 0) {
        if (k.e < k.s) result = RefD(22);
        if (k.e + 1 < k.s) result = RefD(23);
    }
    if (k.w > 0) {
        if (k.w < k.s) result = RefD(2);
        if (k.w + 1 < k.s) result = RefD(1);
    }
    if (k.e > 0) {
        if (k.e < k.n) result = RefD(14);
        if (k.e + 1 < k.n) result = RefD(13);
    }
    if (k.w > 0) {
        if (k.w < k.n) result = RefD(10);
        if (k.w + 1 < k.n) result = RefD(11);
    }
    // 9. Three sides, second pass.
    RefThreeSides(k, result, false);

    // 10. Overrides on the ranked neighbour values.
    std::array<CellState, 8> r = {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se};
    // Descending order, so r1 is the largest and r8 the smallest of the eight. A nonzero r8 means
    // no empty neighbour only while no state is negative; with a negative one present, r8 is
    // nonzero even beside empty cells.
    std::ranges::sort(r, std::greater<>());
    std::array<CellState, 5> q = {b.n, b.w, b.s, b.e, 0};
    // The extra 0 takes part in the ranking. Orthogonals 10, 4, -3 and -5 rank as 10, 4, 0, -3,
    // -5, so q3 is 0 and rule a applies although all four are occupied.
    std::ranges::sort(q, std::greater<>());
    std::array<CellState, 5> g = {b.nw, b.ne, b.sw, b.se, 0};
    std::ranges::sort(g, std::greater<>());
    const CellState r1 = r[0], r3 = r[2], r7 = r[6], r8 = r[7];
    const CellState q1 = q[0], q2 = q[1], q3 = q[2];
    const CellState g1 = g[0], g2 = g[1], g3 = g[2], g4 = g[3];

    // The 10 hands over to the next orthogonal below it: 10 beside 5 gives 5, and a lone 10 gives
    // 0.
    if (q1 == 10 && q3 == 0) result = q2;  // a
    if (g1 == 9 && g3 == 0) result = g2;   // b
    // The opposite case, where the other orthogonal is larger than the 10 and is taken itself. The
    // same pair of rules works with 9 on the diagonals.
    if (q2 == 10 && q3 == 0) result = q1;  // c
    if (g2 == 9 && g3 == 0) result = g1;   // d
    for (const CellState wire : {8, 1}) {  // e, then f
        // With r3 and r7 equal to the wire state, the ranks between them are too, so five or six
        // neighbours are wire, one is 0, and the largest is what the wire carries.
        if (r1 != wire && r3 == wire && r7 == wire && r8 == 0) {
            // Signals travel unchanged, while values from 232 up advance by one direction: 240
            // gives 241, and 1000 gives 233.
            result = r1 < 232 ? r1 : RefDirectionState(WrapAdd(r1, 1));
        }
    }
    // Placed after the wire rules and before the populations, so it can cancel the former and be
    // overruled by rules h to j.
    if (q3 == 10 || g3 == 9) result = 0;  // g
    // h
    for (const CellState kind : {8, 1}) {
        // A population counts only if no neighbour exceeds it; a single larger state leaves the
        // result as it was.
        if (r1 != kind) continue;
        const auto count = std::ranges::count(r, kind);
        if (count == 2) result = b.c;
        // Three fill an empty cell and leave an occupied one alone: a 5 among three 8s stays 5. A
        // single member changes nothing.
        if (count == 3) result = b.c == 0 ? kind : b.c;
        if (count >= 4) result = 0;
        break;
    }
    // i
    if (r8 != 0) {
        // These three lines run in rising priority: a block of 10s with one 1 first gets 9 here
        // and then 11 on the next line.
        if (r8 != 8 && r8 != 9 && r1 != 8 && r1 != 9 && r1 != 13) result = 9;
        if ((r8 == 10 || r1 == 10) && r8 != 8 && r1 != 1 && r1 != 8) result = 11;
        // Rule j below has the last word: eight 9s give 10 here and then 8, while a 1 on a
        // diagonal makes g4 equal to 1 and keeps the 10.
        if (r8 == 9 || r1 == 9) result = 10;
    }
    // j
    if (g4 != 0 && g4 != 1 && g4 != 8 && g1 != 1 && g1 != 8) result = 8;
    return result;
}

// The reference on the published examples, so that it is itself checked.
TEST(Spruce, ReferenceGivesTheCases) {
    for (const auto& cases : {std::span<const RuleCase>(kSpruceCases), std::span<const RuleCase>(kSpruceOwnCases)}) {
        for (const RuleCase& example : cases) {
            EXPECT_EQ(ReferenceSpruce(example.block), example.expected) << example.what << ": " << example.block;
        }
    }
}

// Random blocks for the comparison: rich in particles and signals, in the
// wire, population and marker states, in few-valued full blocks, and a share
// of values outside 0..255.
class SpruceBlocks {
public:
    explicit SpruceBlocks(std::uint64_t seed) : engine_(seed) {}

    Neighbourhood Next() {
        const auto mode = Pick(20);
        // The centre is drawn before the neighbours, because an argument is complete before Fill
        // runs. Keeping the draws in this order keeps the blocks the same for a given seed.
        if (mode < 7) return Fill([&] { return Particle(); }, Centre());
        if (mode < 12) return Themed();
        if (mode < 15) return FewValued();
        if (mode < 16) return Wire();
        return Fill([&] { return Pick(2) == 0 ? Wild() : Special(); }, Wild());
    }

    std::int32_t Generation() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(engine_())); }

private:
    std::uint64_t Pick(std::uint64_t n) { return engine_() % n; }

    template <class F>
    static Neighbourhood Fill(F&& f, CellState c) {
        Neighbourhood b = BlockOf(f);
        // Replaces whatever BlockOf put in the centre, since the centre follows its own
        // distribution.
        b.c = c;
        return b;
    }

    CellState Particle() {
        // About half the neighbours are directions, a fifth signals and the rest empty, so several
        // counters are often above 0 together.
        const auto roll = Pick(10);
        if (roll < 3) return 0;
        if (roll < 5) {
            constexpr CellState kSignals[] = {2, 3, 4, 5, 6, 7, 13};
            return kSignals[Pick(std::size(kSignals))];
        }
        return RefD(static_cast<int>(Pick(24)));
    }

    CellState Special() {
        // Repeated entries raise the chance of a state; 0, 1, 8, 9 and 10 are the ones that the
        // overrides test most.
        constexpr CellState kSpecial[] = {0, 0, 0, 0, 1, 1, 8, 8, 9, 9, 10, 10, 11, 12, 13, 2, 3, 4, 5, 6, 7, 14, 231};
        const auto roll = Pick(10);
        if (roll < 6) return kSpecial[Pick(std::size(kSpecial))];
        if (roll < 8) return RefD(static_cast<int>(Pick(24)));
        return static_cast<CellState>(Pick(256));
    }

    CellState Wild() {
        constexpr CellState kWild[] = {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, -1, -2, -8, -9, -10, -11, -13,
                                       -231, -232, -233, 256, 257, 280, 455, 456, 480, 1000, 65535, 1 << 30};
        // Even shares: extremes from the list, values from -600 to 599, in-range special states,
        // and any 32-bit number.
        const auto roll = Pick(4);
        if (roll == 0) return kWild[Pick(std::size(kWild))];
        if (roll == 1) return static_cast<CellState>(Pick(1200)) - 600;
        if (roll == 2) return Special();
        return static_cast<CellState>(static_cast<std::uint32_t>(engine_()));
    }

    CellState Centre() {
        // The reference reads the centre only for the start value 11 and for populations of two or
        // three, so 0 and 11 take most of the draws.
        const auto roll = Pick(10);
        if (roll < 5) return 0;
        if (roll < 7) return 11;
        if (roll < 9) return Special();
        return Wild();
    }

    // A theme state fills much of the block, the rest are special states.
    Neighbourhood Themed() {
        const CellState theme = Pick(8) == 0 ? Wild() : Special();
        // Runs from 0 to 100 inclusive; at 100 all eight neighbours hold the theme.
        const auto fill = Pick(101);
        return Fill([&] { return Pick(100) < fill ? theme : Special(); }, Centre());
    }

    // Two or three values over the whole block, so that ranks tie often.
    Neighbourhood FewValued() {
        const std::array<CellState, 3> values = {Special(), Special(), Pick(6) == 0 ? Wild() : Special()};
        // Two or three values. The third is drawn even when it is not used, so both kinds of block
        // take the same path through the engine up to here.
        const auto count = 2 + Pick(2);
        return Fill([&] { return values[Pick(count)]; }, Centre());
    }

    // Six or seven neighbours of 8 or 1, one 0, and the rest anything.
    Neighbourhood Wire() {
        const CellState wire = Pick(2) == 0 ? 8 : 1;
        std::array<CellState, 8> v{};
        v.fill(wire);
        v[0] = 0;
        v[1] = Pick(2) == 0 ? Wild() : Special();
        // In half the blocks a second neighbour is replaced as well, which tests the wire rules
        // with six wire cells and, where the values do not fit, their refusal.
        if (Pick(2) == 0) v[2] = Pick(2) == 0 ? Wild() : Special();
        // The standard does not fix how shuffle uses the engine, so with another standard library
        // this block and those after it may differ for the same seed.
        std::shuffle(v.begin(), v.end(), engine_);
        return {v[0], v[1], v[2], v[3], Centre(), v[4], v[5], v[6], v[7]};
    }

    std::mt19937_64 engine_;
};

TEST(Spruce, MatchesReferenceOnRandomBlocks) {
    ReferenceCheck check("spruce");
    SpruceBlocks blocks(0x5b7ce1);
    for (int i = 0; i < 1'000'000; ++i) {
        const Neighbourhood b = blocks.Next();
        check(blocks.Generation(), b, ReferenceSpruce(b));
    }
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

// Every block over the population and marker states, where the overrides
// meet each other most.
TEST(Spruce, MatchesReferenceOnEveryMarkerBlock) {
    ReferenceCheck check("spruce");
    constexpr CellState kAlphabet[] = {0, 1, 8, 9, 10};
    constexpr CellState kCells[] = {0, 11};
    // Eight neighbours over five states and two centres make 5^8 * 2 = 781,250 blocks. Centre 0
    // allows births, and 11 shows that the start value and kept cells survive or give way as they
    // should.
    ForEveryBlock(kAlphabet, kCells, [&](const Neighbourhood& b) { check(0, b, ReferenceSpruce(b)); });
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

}  // namespace
}  // namespace grove::test
