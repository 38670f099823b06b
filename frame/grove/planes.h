// The family of bit-plane rules (cedar, juniper, pine): bit k (0..7) of a
// state is a cell of its own in plane k, and every plane runs birth on 3 and
// survival on 2 or 3. A negative state counts -1 in every plane where its
// magnitude has a bit. Header-only: each plug-in compiles its own copy.
#pragma once

#include <array>
#include <cstdint>

#include "grove/int_math.h"
#include "grove/life.h"
#include "grove/rule.h"

namespace grove::planes {

constexpr int kPlaneCount = 8;
using PlaneCounts = std::array<std::int32_t, kPlaneCount>;

// |value| without overflow: the most negative value gives 2^31.
constexpr std::uint32_t Magnitude(std::int32_t value) noexcept {
    const auto bits = static_cast<std::uint32_t>(value);
    return value < 0 ? 0u - bits : bits;
}

// Bit of value in a plane, the plane taken around the ring of eight (-1 is
// plane 7, 8 is plane 0): 0 or 1 for a non-negative value, 0 or -1 for a
// negative one, which reads its magnitude. A plane below -8 that is not a
// multiple of 8 reads as 0. The quotient by 2^k truncates toward zero and
// the remainder keeps its sign, which is the magnitude's bit with the
// value's sign.
constexpr std::int32_t PlaneBit(std::int32_t plane, std::int32_t value) noexcept {
    const std::int32_t k = RemTrunc(WrapAdd(plane, kPlaneCount), kPlaneCount);
    if (k < 0) return 0;
    const auto bit = static_cast<std::int32_t>((Magnitude(value) >> k) & 1u);
    return value < 0 ? -bit : bit;
}

// B3/S23 per plane; a count outside 0..8 leaves the bit clear.

constexpr bool PlaneLives(bool centreSet, std::int32_t count) noexcept {
    if (count < 0 || count > 8) return false;
    const auto index = static_cast<unsigned>(count);
    return centreSet ? kB3S23Survival[index] : kB3S23Birth[index];
}

// One birth/survival step in each plane, the planes apart; result 0..255.
constexpr CellState PlaneStep(const PlaneCounts& planeCount, CellState c) noexcept {
    CellState next = 0;
    for (int k = 0; k < kPlaneCount; ++k) {
        if (PlaneLives(PlaneBit(k, c) != 0, planeCount[static_cast<unsigned>(k)])) next |= CellState{1} << k;
    }
    return next;
}

// Per plane, the sum of the eight neighbours' plane bits, as written.
constexpr PlaneCounts NeighbourPlaneCounts(const Neighbourhood& b) noexcept {
    PlaneCounts counts{};
    for (int k = 0; k < kPlaneCount; ++k) {
        std::int32_t sum = 0;
        for (const CellState v : {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se}) sum += PlaneBit(k, v);
        counts[static_cast<unsigned>(k)] = sum;
    }
    return counts;
}

// Bit-sliced counting: every bit position is a lane of its own, so one
// word operation adds in all planes at once.
struct SlicedSum2 {
    std::uint32_t ones, twos;
};

constexpr SlicedSum2 HalfAdd(std::uint32_t a, std::uint32_t b) noexcept { return {a ^ b, a & b}; }

constexpr SlicedSum2 FullAdd(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
    const std::uint32_t partial = a ^ b;
    return {partial ^ c, (a & b) | (partial & c)};
}

// Lane-wise count of eight one-bit inputs, 0..8, as four bit slices.
struct SlicedCount {
    std::uint32_t bit0, bit1, bit2, bit3;
};

constexpr SlicedCount CountOfEight(const std::array<std::uint32_t, 8>& in) noexcept {
    const SlicedSum2 a = FullAdd(in[0], in[1], in[2]);
    const SlicedSum2 b = FullAdd(in[3], in[4], in[5]);
    const SlicedSum2 c = HalfAdd(in[6], in[7]);
    const SlicedSum2 ones = FullAdd(a.ones, b.ones, c.ones);    // weight 1, carry weight 2
    const SlicedSum2 twos = FullAdd(a.twos, b.twos, c.twos);    // weight 2, carry weight 4
    const SlicedSum2 two = HalfAdd(twos.ones, ones.twos);       // weight 2, carry weight 4
    const SlicedSum2 four = HalfAdd(twos.twos, two.twos);       // weight 4, carry weight 8
    return {ones.ones, two.ones, four.ones, four.twos};
}

// Adds a one-bit input to every lane; a count may not pass 15.
constexpr SlicedCount AddOne(const SlicedCount& count, std::uint32_t in) noexcept {
    const SlicedSum2 b0 = HalfAdd(count.bit0, in);
    const SlicedSum2 b1 = HalfAdd(count.bit1, b0.twos);
    const SlicedSum2 b2 = HalfAdd(count.bit2, b1.twos);
    return {b0.ones, b1.ones, b2.ones, count.bit3 ^ b2.twos};
}

constexpr SlicedCount CountOfFour(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) noexcept {
    const SlicedSum2 abc = FullAdd(a, b, c);
    const SlicedSum2 ones = HalfAdd(abc.ones, d);
    const SlicedSum2 twos = HalfAdd(abc.twos, ones.twos);
    return {ones.ones, twos.ones, twos.twos, 0};
}

// Lane-wise a - b modulo 16: for differences from -12 to 15 only 2 and 3
// themselves leave 2 or 3 in the low four bits.
constexpr SlicedCount SubtractMod16(const SlicedCount& a, const SlicedCount& b) noexcept {
    const auto borrowOut = [](std::uint32_t x, std::uint32_t y, std::uint32_t borrow) {
        return (~x & y) | (~(x ^ y) & borrow);
    };
    const std::uint32_t borrow0 = ~a.bit0 & b.bit0;
    const std::uint32_t borrow1 = borrowOut(a.bit1, b.bit1, borrow0);
    const std::uint32_t borrow2 = borrowOut(a.bit2, b.bit2, borrow1);
    return {a.bit0 ^ b.bit0, a.bit1 ^ b.bit1 ^ borrow0, a.bit2 ^ b.bit2 ^ borrow1, a.bit3 ^ b.bit3 ^ borrow2};
}

// Lanes whose count is 3, or 2 where the centre lane is set.
constexpr std::uint32_t LifeLanes(const SlicedCount& count, std::uint32_t centre) noexcept {
    return ~count.bit3 & ~count.bit2 & count.bit1 & (count.bit0 | centre);
}

constexpr std::uint32_t kPlaneLanes = 0xFFu;

// The plane step when no neighbour is negative: every count is then the
// plain number of set bits, and bits above bit 7 are simply masked off.
constexpr CellState NonNegativePlaneStep(const Neighbourhood& b) noexcept {
    const auto lanes = [](CellState v) { return static_cast<std::uint32_t>(v); };
    const SlicedCount count = CountOfEight(
        {lanes(b.nw), lanes(b.n), lanes(b.ne), lanes(b.w), lanes(b.e), lanes(b.sw), lanes(b.s), lanes(b.se)});
    return static_cast<CellState>(LifeLanes(count, Magnitude(b.c)) & kPlaneLanes);
}

// Birth on 3 and survival on 2 or 3 in every plane of the block.
constexpr CellState BitPlaneStep(const Neighbourhood& b) noexcept {
    const CellState anyNegative = b.nw | b.n | b.ne | b.w | b.e | b.sw | b.s | b.se;
    if (anyNegative < 0) [[unlikely]]
        return PlaneStep(NeighbourPlaneCounts(b), b.c);
    return NonNegativePlaneStep(b);
}

}  // namespace grove::planes
