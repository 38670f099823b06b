// The neighbour total drives an occupied cell up, down or out and lets an
// empty cell copy a neighbour on odd-prime totals; mask states hold, and
// multiples of them, contrasts and sparse neighbourhoods override.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "grove/int_math.h"
#include "grove/rule.h"
#include "grove/totals.h"

namespace grove {
namespace {

using namespace totals;

// One less than a power of two, 16 to 256, in the order the multiples are tested.
constexpr CellState kMaskStates[] = {15, 31, 63, 127, 255};

// One bit per mask state that a positive total is a multiple of.
constexpr unsigned MaskMultiples(CellState total) noexcept {
    unsigned bits = 0;
    for (unsigned i = 0; i < std::size(kMaskStates); ++i) {
        bits |= static_cast<unsigned>((total > 0) & IsMultipleOf(total, kMaskStates[i])) << i;
    }
    return bits;
}

// The bit of a mask state in MaskMultiples; 0 for any other state.
constexpr unsigned MaskBit(CellState v) noexcept {
    unsigned bit = 0;
    for (unsigned i = 0; i < std::size(kMaskStates); ++i) {
        bit |= static_cast<unsigned>(v == kMaskStates[i]) << i;
    }
    return bit;
}

// ---- The exact path: every step for any 32-bit states.

struct Figures {
    CellState total;
    bool totalPasses;
    unsigned totalMaskMultiples;
    RanksWithZero orthogonal;
    RanksWithZero diagonal;
    // Whether the side sums pass the screen; only read, and so only formed,
    // when the total passes and is at least 11.
    bool orthogonalSumPasses;
    bool diagonalSumPasses;
    CellState largest;  // of the eight neighbours, without the extra 0
    unsigned largestMaskBit;
    unsigned cellMaskBit;
    // The sparse tests only ask whether these ranks of the ascending order are 1.
    bool thirdSmallestIsOne;
    bool fourthSmallestIsOne;
    CellState smallestRaised;  // 0 when no neighbour exceeds 1
};

// The k-th smallest of the eight neighbours is 1 exactly when fewer than k
// of them lie below 1 and at least k lie at or below 1: two counts instead
// of a sort.
constexpr bool KthSmallestIsOne(int belowOne, int atMostOne, int k) noexcept {
    return (belowOne < k) & (atMostOne >= k);
}

constexpr int CountBelowOne(const Neighbourhood& b) noexcept {
    const auto below = [](CellState v) { return static_cast<int>(v < 1); };
    return below(b.nw) + below(b.n) + below(b.ne) + below(b.w) + below(b.e) + below(b.sw) + below(b.s) +
           below(b.se);
}

constexpr int CountAtMostOne(const Neighbourhood& b) noexcept {
    const auto atMost = [](CellState v) { return static_cast<int>(v <= 1); };
    return atMost(b.nw) + atMost(b.n) + atMost(b.ne) + atMost(b.w) + atMost(b.e) + atMost(b.sw) + atMost(b.s) +
           atMost(b.se);
}

Figures FiguresOf(const Neighbourhood& b) noexcept {
    const Four orthogonalStates = OrthogonalsDescending(b);
    const Four diagonalStates = DiagonalsDescending(b);
    Figures f{};
    f.total = NeighbourTotal(b);
    f.totalPasses = PassesDivisorScreen(f.total);
    f.totalMaskMultiples = MaskMultiples(f.total);
    f.orthogonal = RanksWithZeroOf(orthogonalStates);
    f.diagonal = RanksWithZeroOf(diagonalStates);
    if (f.totalPasses && f.total >= 11) {
        f.orthogonalSumPasses = PassesDivisorScreen(f.orthogonal.topFourSum);
        f.diagonalSumPasses = PassesDivisorScreen(f.diagonal.topFourSum);
    }
    f.largest = Larger(orthogonalStates[0], diagonalStates[0]);
    f.largestMaskBit = MaskBit(f.largest);
    f.cellMaskBit = MaskBit(b.c);
    const int belowOne = CountBelowOne(b);
    const int atMostOne = CountAtMostOne(b);
    f.thirdSmallestIsOne = KthSmallestIsOne(belowOne, atMostOne, 3);
    f.fourthSmallestIsOne = KthSmallestIsOne(belowOne, atMostOne, 4);
    f.smallestRaised = SmallestRaisedNeighbour(b);
    return f;
}

// Birth on one occupied orthogonal neighbour beside diagonals adding up to 2.
constexpr bool LoneOrthogonalBesideDiagonalsOfTwo(const Figures& f) noexcept {
    return (f.diagonal.topFourSum == 2) & (f.orthogonal.largest != 0) & (f.orthogonal.second == 0);
}

// Birth on one orthogonal neighbour of state 1 or 2 beside one or two
// diagonals of state 1 or 2 that add up to at least 2.
constexpr bool LoneLowOrthogonalBesideLowDiagonals(const Figures& f) noexcept {
    return (f.orthogonal.topFourSum > 0) & (f.diagonal.topFourSum > 1) & (f.orthogonal.largest < 3) &
           (f.orthogonal.second == 0) & (f.diagonal.largest < 3) & (f.diagonal.second < 3) & (f.diagonal.third == 0);
}

// Differences of states are taken in 64 bits: for invalid states the
// 32-bit difference could wrap and hide a contrast.
constexpr bool ApartByContrastLimit(CellState high, CellState low) noexcept {
    constexpr std::int64_t kContrastLimit = 192;
    return std::int64_t{high} - low >= kContrastLimit;
}

constexpr bool BothOccupied(CellState a, CellState b) noexcept { return (a != 0) & (b != 0); }

constexpr bool HasContrast(CellState c, const Figures& f) noexcept {
    const auto& d = f.diagonal;
    const auto& o = f.orthogonal;
    const bool acrossSides =
        AllOf(BothOccupied(d.largest, o.largest),
              AnyOf(ApartByContrastLimit(d.largest, o.largest), ApartByContrastLimit(o.largest, d.largest)));
    const bool withinDiagonals = AllOf(BothOccupied(d.largest, d.second), ApartByContrastLimit(d.largest, d.second));
    const bool withinOrthogonals = AllOf(BothOccupied(o.largest, o.second), ApartByContrastLimit(o.largest, o.second));
    const bool cellAboveNeighbours = AllOf(BothOccupied(c, f.largest), ApartByContrastLimit(c, f.largest));
    return AnyOf(acrossSides, withinDiagonals, withinOrthogonals, cellAboveNeighbours);
}

// The steps in their order, each later one overriding the earlier ones.
CellState Steps(CellState c, const Figures& f) noexcept {
    const CellState t = f.total;

    CellState occupied = OccupiedByTotal(Select(f.cellMaskBit != 0, c, 0), c, t, f.totalPasses);

    const bool born = AnyOf(LoneOrthogonalBesideDiagonalsOfTwo(f), LoneLowOrthogonalBesideLowDiagonals(f), t == 5);
    CellState empty = EmptyByOddPrimeCopy(born, t, f.totalPasses, f.orthogonalSumPasses, f.diagonalSumPasses,
                                          f.smallestRaised);

    // Each mask state that divides the total empties both candidates, but a
    // cell in that very mask state keeps its own.
    empty = Select(f.totalMaskMultiples != 0, 0, empty);
    occupied = Select((f.totalMaskMultiples & ~f.cellMaskBit) != 0, 0, occupied);

    occupied = Select((occupied > 1) & (f.largestMaskBit != 0), 1, occupied);

    const bool contrast = HasContrast(c, f);
    occupied = Select(contrast, 0, occupied);
    empty = Select(contrast, 0, empty);

    // Sparse neighbourhoods of low states; they may undo the contrast limits.
    empty = Select((f.largest < 4) & f.thirdSmallestIsOne, 2, empty);
    occupied = Select((c == 1) & (f.largest <= 4) & f.fourthSmallestIsOne, 1, occupied);
    occupied = Select((c > 1) & (f.largest <= 32) & f.thirdSmallestIsOne, WrapAdd(c, 1), occupied);

    return ZeroOutsideStates(Select(c != 0, occupied, empty));
}

CellState ExactNextState(const Neighbourhood& b) noexcept { return Steps(b.c, FiguresOf(b)); }

// ---- The quiet path: tables for states 0..255, the exact path for the rest.

// Facts about a total of states 0..255, one entry per total.
struct TotalFacts {
    bool passes;
    std::uint8_t maskMultiples;
};

constexpr std::array<TotalFacts, kScreenedTotals + 1> TotalFactsTable() noexcept {
    std::array<TotalFacts, kScreenedTotals + 1> table{};
    for (CellState t = 0; t <= kScreenedTotals; ++t) {
        table[static_cast<std::size_t>(t)] = {PassesDivisorScreen(t), static_cast<std::uint8_t>(MaskMultiples(t))};
    }
    return table;
}

constexpr std::array<TotalFacts, kScreenedTotals + 1> kTotalFacts = TotalFactsTable();

constexpr std::array<std::uint8_t, 256> MaskBitTable() noexcept {
    std::array<std::uint8_t, 256> table{};
    for (CellState v = 0; v < 256; ++v) table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(MaskBit(v));
    return table;
}

constexpr std::array<std::uint8_t, 256> kMaskBitOfState = MaskBitTable();

// The steps for a quiet block: all states 0..255 (the caller's promise),
// none above 191, at most four neighbours occupied. No contrast limit can
// trigger there (no two states lie 192 apart), nor any sparse test (each
// needs five occupied neighbours or more), and every figure takes its plain
// reading. Most blocks of a running grid are quiet; the others take the
// exact path.
CellState ByteNextState(const Neighbourhood& b) noexcept {
    const CellState c = b.c;
    const ByteSide o = OrthogonalBytes(b);
    const ByteSide d = DiagonalBytes(b);
    const CellState largest = Larger(o.largest, d.largest);
    if ((c > 191) | (largest > 191) | (o.occupied + d.occupied > 4)) return ExactNextState(b);

    const CellState t = o.sum + d.sum;
    const TotalFacts facts = kTotalFacts[static_cast<std::size_t>(t)];
    const unsigned cellMaskBit = kMaskBitOfState[static_cast<std::size_t>(c)];

    CellState occupied = OccupiedByTotal(Select(cellMaskBit != 0, c, 0), c, t, facts.passes);

    // The births read plainly: one occupied orthogonal neighbour beside
    // diagonals adding up to 2; or one orthogonal neighbour of state 1 or 2
    // beside one or two diagonals of state 1 or 2, together at least 2.
    const bool loneOrthogonal = o.occupied == 1;
    const bool besideDiagonalsOfTwo = loneOrthogonal & (d.sum == 2);
    const bool lowBesideLow = loneOrthogonal & (o.sum <= 2) & (d.sum >= 2) & (d.occupied <= 2) & (d.largest <= 2);
    CellState empty = besideDiagonalsOfTwo | lowBesideLow | (t == 5);

    // The odd-prime copy is rare on a running grid: a branch seldom taken.
    if (AllOf(facts.passes, t >= 11, kScreenPasses[static_cast<std::size_t>(o.sum)],
              !kScreenPasses[static_cast<std::size_t>(d.sum)])) {
        const CellState raised = SmallestRaisedNeighbour(b);
        empty = Select(raised != 0, raised - 1, empty);
    }

    empty = Select(facts.maskMultiples != 0, 0, empty);
    occupied = Select((facts.maskMultiples & ~cellMaskBit) != 0, 0, occupied);
    occupied = Select((occupied > 1) & (kMaskBitOfState[static_cast<std::size_t>(largest)] != 0), 1, occupied);

    return ZeroOutsideStates(Select(c != 0, occupied, empty));
}

}  // namespace

CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept {
    return AllStatesAreBytes(b) ? ByteNextState(b) : ExactNextState(b);
}

}  // namespace grove
