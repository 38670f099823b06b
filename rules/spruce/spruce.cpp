// Direction-state particles weighed into four side counters, then override
// rules on the ranked neighbour states; a packed-table path for valid states.
#include "spruce.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "grove/block.h"
#include "balance.h"
#include "overrides.h"
#include "particles.h"

namespace grove::spruce {
namespace {

// Every fact the fast path needs about a neighbour, packed in 4-bit lanes so
// that the eight neighbours add up in one sum: what the state adds to each
// counter, how far it would lower each counter, and which of the classes
// 0, 1, 2..7 and 8 it falls in, whether it is a diagonal 0, and whether it
// is a marker that the rules on q and g look for (10 at an orthogonal, 9 at
// a diagonal). No lane can carry into the next (checked below).
constexpr unsigned kArrivalLane = 0;  // four lanes, by Side
constexpr unsigned kPassingLane = 4;  // four lanes, by Side
constexpr unsigned kZeroLane = 8;
constexpr unsigned kOneLane = 9;
constexpr unsigned kTwoToSevenLane = 10;
constexpr unsigned kEightLane = 11;
constexpr unsigned kDiagonalZeroLane = 12;
constexpr unsigned kRankMarkerLane = 13;
constexpr unsigned kLaneCount = 14;
constexpr std::uint64_t kArrivalLanes = 0xFFFF;

constexpr std::uint64_t InLane(unsigned lane, int amount) noexcept {
    return static_cast<std::uint64_t>(amount) << (4 * lane);
}

constexpr int LaneOf(std::uint64_t packed, unsigned lane) noexcept {
    return static_cast<int>((packed >> (4 * lane)) & 0xF);
}

constexpr std::uint64_t PackedFacts(Position p, CellState v) noexcept {
    const Counters arrival = ArrivalWeights(p, v);
    const Counters passing = PassingAmounts(p, v);
    std::uint64_t packed = 0;
    for (const Side side : kSides) {
        packed += InLane(kArrivalLane + side, arrival[side]);
        packed += InLane(kPassingLane + side, passing[side]);
    }
    packed += InLane(kZeroLane, v == 0);
    packed += InLane(kOneLane, v == 1);
    packed += InLane(kTwoToSevenLane, v >= 2 && v <= 7);
    packed += InLane(kEightLane, v == 8);
    const bool diagonal = p == kNw || p == kNe || p == kSw || p == kSe;
    packed += InLane(kDiagonalZeroLane, diagonal && v == 0);
    packed += InLane(kRankMarkerLane, diagonal ? v == 9 : v == 10);
    return packed;
}

using FactTable = std::array<std::array<std::uint64_t, kPositionCount>, 256>;

// Indexed [state][position], so the few small states of a typical block
// share a handful of cache lines.
constexpr FactTable BuildFactTable() noexcept {
    FactTable table{};
    for (CellState v = 0; v < 256; ++v) {
        for (int p = 0; p < kPositionCount; ++p) {
            table[static_cast<std::size_t>(v)][static_cast<std::size_t>(p)] = PackedFacts(Position(p), v);
        }
    }
    return table;
}

constexpr FactTable kFacts = BuildFactTable();

constexpr bool NoLaneOverflows() noexcept {
    for (unsigned lane = 0; lane < kLaneCount; ++lane) {
        int most = 0;
        for (int p = 0; p < kPositionCount; ++p) {
            int mostHere = 0;
            for (const auto& row : kFacts) {
                mostHere = std::max(mostHere, LaneOf(row[static_cast<std::size_t>(p)], lane));
            }
            most += mostHere;
        }
        if (most > 15) return false;
    }
    return true;
}
static_assert(NoLaneOverflows());

// The caller has checked that v lies in 0..255; the mask keeps even a wrong
// caller inside the table.
inline std::uint64_t FactsOf(CellState v, Position p) noexcept {
    return kFacts[static_cast<std::uint32_t>(v) & 0xFFu][p];
}

}  // namespace

CellState ExactNextState(const Neighbourhood& b) noexcept {
    const CellState particles = ParticleResult(WeighNeighbours(NeighboursOf(b)), b.c);
    return ApplyOverrides(RankPlainly(b), b.c, particles);
}

// With no neighbour below 0, the 0 among the five values of q and g is never
// above them, so q and g are the orthogonals and the diagonals ranked; r1 and
// r8 are the largest and smallest of both. The wire tests become counts: one
// neighbour 0, five or six of the kind, the rest above it.
CellState ByteNextState(const Neighbourhood& b) noexcept {
    const std::uint64_t packed = FactsOf(b.nw, kNw) + FactsOf(b.n, kN) + FactsOf(b.ne, kNe) + FactsOf(b.w, kW) +
                                 FactsOf(b.e, kE) + FactsOf(b.sw, kSw) + FactsOf(b.s, kS) + FactsOf(b.se, kSe);

    CellState result = b.c == kMarker11 ? kMarker11 : 0;
    if ((packed & kArrivalLanes) != 0) {
        Counters k;
        for (const Side side : kSides) {
            k[side] = LaneOf(packed, kArrivalLane + side) - LaneOf(packed, kPassingLane + side);
        }
        result = ParticleResult(k, b.c);
    }

    // Most blocks hold two or more 0s, one of them diagonal, and no marker
    // where q or g would see it. Then only the populations can override: the
    // wires need exactly one 0, the markers none, the last rule four occupied
    // diagonals, and the rules on q and g such a marker.
    const int zeros = LaneOf(packed, kZeroLane);
    const int ones = LaneOf(packed, kOneLane);
    const int eights = LaneOf(packed, kEightLane);
    if (zeros >= 2 && LaneOf(packed, kDiagonalZeroLane) != 0 && LaneOf(packed, kRankMarkerLane) == 0) {
        const CellState r1 = std::max({b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se});
        return ApplyPopulations(r1, eights, ones, b.c, result);
    }

    const Four q = OrthogonalsDescending(b);
    const Four g = DiagonalsDescending(b);
    const RankedFigures figures = {
        .r1 = std::max(q[0], g[0]),
        .r8 = std::min(q[3], g[3]),
        .q1 = q[0],
        .q2 = q[1],
        .q3 = q[2],
        .g1 = g[0],
        .g2 = g[1],
        .g3 = g[2],
        .g4 = g[3],
        .wireOf8 = zeros == 1 && ones + LaneOf(packed, kTwoToSevenLane) == 0 && (eights == 5 || eights == 6),
        .wireOf1 = zeros == 1 && (ones == 5 || ones == 6),
        .eights = eights,
        .ones = ones,
    };
    return ApplyOverrides(figures, b.c, result);
}

}  // namespace grove::spruce

namespace grove {

// Blocks with a state outside 0..255 are outside the host's contract and
// take the exact path.
CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept {
    return AllStatesAreBytes(b) ? spruce::ByteNextState(b) : spruce::ExactNextState(b);
}

}  // namespace grove
