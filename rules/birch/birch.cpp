// States step down along orthogonal-diagonal progressions by steps from a
// fixed table; remainder tests on the strongest neighbour states keep cells
// and give births, and states 2, 109 and 216 are copied into occupied cells.
#include "birch.h"

#include <array>
#include <cstdint>

#include "grove/block.h"
#include "grove/int_math.h"

namespace grove::birch {
namespace {

// 1 and the primes up to 127, without 43.
constexpr std::array<CellState, 31> kStepValues = {1,  2,  3,  5,  7,  11, 13, 17, 19, 23,  29,  31,  37,  41,  47, 53,
                                                   59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 103, 107, 109, 113, 127};

constexpr auto kIsStep = [] {
    std::array<bool, 128> is{};
    for (const CellState v : kStepValues) is[static_cast<unsigned>(v)] = true;
    return is;
}();

constexpr bool IsStepValue(CellState v) noexcept {
    return static_cast<std::uint32_t>(v) < kIsStep.size() && kIsStep[static_cast<std::uint32_t>(v)];
}

// The remainder tests that the rule makes, one bit each, so that a value's
// answers to all of them come from one computation or one table read.
enum Fact : std::uint32_t {
    kIsZero = 1u << 0,
    kMod3Is1 = 1u << 1,
    kMod5Is1 = 1u << 2,
    kMod19Is1 = 1u << 3,
    kMod23Is1 = 1u << 4,
    kMod29Is1 = 1u << 5,
    kMod31Is1 = 1u << 6,
    kMod37Is7 = 1u << 7,
    kMod41Is1 = 1u << 8,
    kMod47Is1 = 1u << 9,
    kMod53Is1 = 1u << 10,
    kMod59Is1 = 1u << 11,
    kMod61Is1 = 1u << 12,
    kMod67Is1 = 1u << 13,
    kMod101Is7 = 1u << 14,
    kMod107Is2 = 1u << 15,
    kMod113Is9 = 1u << 16,
    kMod113Is2 = 1u << 17,
};

constexpr std::uint32_t FactIf(bool holds, Fact fact) noexcept { return holds ? fact : 0u; }

constexpr std::uint32_t FactsOf(CellState v) noexcept {
    return FactIf(v == 0, kIsZero) | FactIf(RemTrunc(v, 3) == 1, kMod3Is1) | FactIf(RemTrunc(v, 5) == 1, kMod5Is1) |
           FactIf(RemTrunc(v, 19) == 1, kMod19Is1) | FactIf(RemTrunc(v, 23) == 1, kMod23Is1) |
           FactIf(RemTrunc(v, 29) == 1, kMod29Is1) | FactIf(RemTrunc(v, 31) == 1, kMod31Is1) |
           FactIf(RemTrunc(v, 37) == 7, kMod37Is7) | FactIf(RemTrunc(v, 41) == 1, kMod41Is1) |
           FactIf(RemTrunc(v, 47) == 1, kMod47Is1) | FactIf(RemTrunc(v, 53) == 1, kMod53Is1) |
           FactIf(RemTrunc(v, 59) == 1, kMod59Is1) | FactIf(RemTrunc(v, 61) == 1, kMod61Is1) |
           FactIf(RemTrunc(v, 67) == 1, kMod67Is1) | FactIf(RemTrunc(v, 101) == 7, kMod101Is7) |
           FactIf(RemTrunc(v, 107) == 2, kMod107Is2) | FactIf(RemTrunc(v, 113) == 9, kMod113Is9) |
           FactIf(RemTrunc(v, 113) == 2, kMod113Is2);
}

constexpr auto kByteFacts = [] {
    std::array<std::uint32_t, 256> facts{};
    for (int v = 0; v < 256; ++v) facts[static_cast<unsigned>(v)] = FactsOf(v);
    return facts;
}();

constexpr std::uint32_t ByteFactsOf(CellState v) noexcept { return kByteFacts[static_cast<std::uint8_t>(v)]; }

// A figure of the block with its answers to the remainder tests.
struct Figure {
    CellState value;
    std::uint32_t facts;
};

constexpr bool Is(const Figure& f, Fact fact) noexcept { return (f.facts & fact) != 0; }

// The largest four neighbour states, and the largest two of 0 with the
// orthogonal (and with the diagonal) states; c is in none of them.
struct Figures {
    CellState c;
    Figure cell;
    Figure largest;
    Figure second;
    Figure third;
    Figure fourth;
    Figure orthMax;
    Figure orthSecond;
    Figure diagMax;
    Figure diagSecond;
};

template <auto FactsFn>
constexpr Figures FiguresOf(CellState c, const Neighbours& v, const Four& o, const Four& d) noexcept {
    auto figure = [](CellState x) { return Figure{x, FactsFn(x)}; };
    return {.c = c,
            .cell = figure(c),
            .largest = figure(v[0]),
            .second = figure(v[1]),
            .third = figure(v[2]),
            .fourth = figure(v[3]),
            .orthMax = figure(o[0]),
            .orthSecond = figure(o[1]),
            .diagMax = figure(d[0]),
            .diagSecond = figure(d[1])};
}

// The result when c is 0, and the one from which an occupied cell's result is formed.
struct Candidates {
    CellState empty = 0;
    CellState occupied = 0;
};

constexpr void ApplyStepPatterns(const Figures& f, Candidates& r) noexcept {
    const CellState c = f.c;
    const CellState orthMax = f.orthMax.value;
    const CellState diagMax = f.diagMax.value;

    // Birth by step: both maxima are at least 0, so p cannot overflow.
    const CellState p = orthMax - diagMax;
    AssignIf(r.empty, (c == 0) & (f.orthSecond.value == 0) & IsStepValue(p) & (p < diagMax), orthMax);

    // Rise and fall are formed before their step test, from any c, so
    // their sums wrap.
    const CellState rise = WrapSub(orthMax, c);
    const CellState twoRises = WrapAdd(rise, rise);
    const bool risesInLine = AnyOf(diagMax == 0, diagMax == WrapAdd(c, twoRises),
                                   AllOf(f.orthSecond.value == WrapSub(c, rise), diagMax == WrapSub(c, twoRises)));
    AssignIf(r.occupied, (c != 0) & IsStepValue(rise) & risesInLine, WrapSub(c, rise));

    const CellState fall = WrapSub(c, orthMax);
    const bool fallsInLine = (diagMax == 0) | (diagMax == WrapSub(c, WrapAdd(fall, fall)));
    AssignIf(r.occupied, (c != 0) & IsStepValue(fall) & fallsInLine, WrapSub(c, fall));
}

// The rows in their order. Every row for the occupied candidate sets it to
// c, so those rows are one test; the rows for the empty candidate are
// applied in order, the last that holds standing.
constexpr void ApplyResidueRows(const Figures& f, Candidates& r) noexcept {
    const bool keepsCell = AnyOf(
        AllOf(Is(f.orthSecond, kMod3Is1), Is(f.third, kIsZero)),                               // 1
        AllOf(Is(f.diagSecond, kMod5Is1), Is(f.orthMax, kMod5Is1), Is(f.fourth, kIsZero)),     // 2
        AllOf(Is(f.diagSecond, kMod19Is1), Is(f.third, kIsZero)),                              // 3
        AllOf(Is(f.diagMax, kMod23Is1), Is(f.orthSecond, kMod23Is1), Is(f.fourth, kIsZero)),   // 4
        AllOf(Is(f.third, kMod29Is1), Is(f.orthMax, kIsZero), Is(f.fourth, kIsZero)),          // 5
        AllOf(Is(f.third, kMod31Is1), Is(f.diagMax, kIsZero), Is(f.fourth, kIsZero)),          // 6
        AllOf(Is(f.third, kMod37Is7), Is(f.fourth, kIsZero)),                                  // 7
        AllOf(Is(f.second, kMod59Is1), Is(f.orthSecond, kIsZero), Is(f.diagSecond, kIsZero)),  // 11
        AllOf(Is(f.third, kMod61Is1), Is(f.fourth, kIsZero)));                                 // 12
    AssignIf(r.occupied, keepsCell, f.c);

    CellState& born = r.empty;
    AssignIf(born, AllOf(Is(f.third, kMod41Is1), Is(f.orthMax, kIsZero), Is(f.fourth, kIsZero)), f.third.value);  // 8
    AssignIf(born, AllOf(Is(f.third, kMod47Is1), Is(f.diagMax, kIsZero), Is(f.fourth, kIsZero)), f.third.value);  // 9
    AssignIf(born,  // 10
             AllOf(Is(f.diagSecond, kMod53Is1), Is(f.orthMax, kMod53Is1), Is(f.fourth, kIsZero)), f.orthMax.value);
    AssignIf(born,  // 13
             AllOf(Is(f.diagMax, kMod67Is1), Is(f.orthSecond, kMod67Is1), Is(f.fourth, kIsZero)), f.orthMax.value);
    AssignIf(born, AllOf(Is(f.third, kMod101Is7), Is(f.fourth, kIsZero)), f.largest.value);  // 14
    AssignIf(born,  // 15
             AllOf(Is(f.diagMax, kMod107Is2), !Is(f.orthMax, kMod107Is2), !Is(f.orthMax, kIsZero)), f.diagMax.value);
}

// The occupied result: the occupied candidate, unless the cell is a copy
// state itself, overridden by each of the four largest neighbour states
// that is one (2, 109, 216 for valid states), the smallest last; then the
// single case that turns the cell into 7.
constexpr CellState OccupiedResult(const Figures& f, CellState occupied) noexcept {
    const bool copies = !Is(f.cell, kMod107Is2);
    AssignIf(occupied, copies & Is(f.largest, kMod107Is2), f.largest.value);
    AssignIf(occupied, copies & Is(f.second, kMod107Is2), f.second.value);
    AssignIf(occupied, copies & Is(f.third, kMod107Is2), f.third.value);
    AssignIf(occupied, copies & Is(f.fourth, kMod107Is2), f.fourth.value);
    AssignIf(occupied, AllOf(Is(f.orthMax, kMod113Is9), f.diagMax.value == 101, Is(f.cell, kMod113Is2)), 7);
    return occupied;
}

constexpr CellState Saturated(CellState v) noexcept { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The rule over the block's figures, whose remainder facts FactsFn gives:
// one copy for each way of forming them, each inlined where it is used.
template <auto FactsFn>
constexpr CellState NextStateOf(CellState c, const Neighbours& v, const Four& o, const Four& d) noexcept {
    const Figures f = FiguresOf<FactsFn>(c, v, o, d);
    Candidates r;
    ApplyStepPatterns(f, r);
    ApplyResidueRows(f, r);
    const CellState occupied = Saturated(OccupiedResult(f, r.occupied));
    const CellState empty = Saturated(r.empty);
    return f.c != 0 ? occupied : empty;
}

}  // namespace

CellState ExactNextState(const Neighbourhood& b) noexcept {
    return NextStateOf<FactsOf>(b.c, SortedDescending(b), TopFourWithZero(OrthogonalsDescending(b)),
                                TopFourWithZero(DiagonalsDescending(b)));
}

CellState ByteNextState(const Neighbourhood& b) noexcept {
    // No state is negative, so the zero in the orthogonal and diagonal
    // figures changes nothing, and merging their sorted lists gives the
    // neighbours sorted.
    const Four o = OrthogonalsDescending(b);
    const Four d = DiagonalsDescending(b);
    return NextStateOf<ByteFactsOf>(b.c, MergedDescending(o, d), o, d);
}

}  // namespace grove::birch

namespace grove {

CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept {
    return AllStatesAreBytes(b) ? birch::ByteNextState(b) : birch::ExactNextState(b);
}

}  // namespace grove
