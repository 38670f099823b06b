// For rules that tick a state k on the generations that are multiples of k:
// random blocks and generations (few occupied neighbours, often three; small
// states that divide common generations; uniform blocks; a share of
// full-range values), a literal reading of what the clocked counting rules
// share, and the check of such a rule against its reference.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <string_view>

#include "grove/rule.h"
#include "rule_cases.h"

namespace grove::test {

class ClockedBlockSource {
public:
    explicit ClockedBlockSource(std::uint64_t seed) : engine_(seed) {}

    // A value that is usually a small state, sometimes any state, sometimes
    // outside 0..255 (and then possibly 0).
    std::int32_t Value() {
        static constexpr std::array<std::int32_t, 10> kAwkward = {
            -1, -2, -6, 256, 259, 300, -256, kMin, kMax, kMin + 1};
        const auto pick = Below(20);
        if (pick < 11) return static_cast<std::int32_t>(1 + Below(12));
        if (pick < 17) return static_cast<std::int32_t>(1 + Below(255));
        if (pick < 19) return kAwkward[Below(kAwkward.size())];
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(engine_()));
    }

    Neighbourhood Block() {
        std::array<std::int32_t, 8> ring{};
        std::array<std::size_t, 8> places = {0, 1, 2, 3, 4, 5, 6, 7};
        std::shuffle(places.begin(), places.end(), engine_);
        const std::size_t occupied = Below(2) == 0 ? 3 : Below(9);
        const bool uniform = Below(4) == 0;
        const std::int32_t common = Value();
        for (std::size_t i = 0; i < occupied; ++i) ring[places[i]] = uniform ? common : Value();
        std::int32_t c = 0;
        if (Below(2) == 0) c = uniform && Below(2) == 0 ? common : Value();
        return {ring[0], ring[1], ring[2], ring[3], c, ring[4], ring[5], ring[6], ring[7]};
    }

    // Zero, the extremes, multiples of small numbers and of the block's own
    // states, small values either side of 0, and anything.
    std::int32_t Generation(const Neighbourhood& b) {
        static constexpr std::array<std::int32_t, 7> kExtremes = {kMin, kMax, kMin + 1, -1, 1, kMax - 1, -kMax};
        static constexpr std::array<std::int32_t, 12> kComposite = {
            12, 24, 30, 60, 120, 840, 2520, 5040, 27720, 55440, 360360, 720720};
        const auto pick = Below(20);
        if (pick < 3) return 0;
        if (pick < 5) return kExtremes[Below(kExtremes.size())];
        if (pick < 8) return Signed(kComposite[Below(kComposite.size())]);
        if (pick < 10) return static_cast<std::int32_t>(1 + Below(12)) * Signed(static_cast<std::int32_t>(Below(1000)));
        if (pick < 14) return MultipleOfStates(b);
        if (pick < 17) return static_cast<std::int32_t>(Below(601)) - 300;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(engine_()));
    }

private:
    static constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    static constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

    std::size_t Below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
    std::int32_t Signed(std::int32_t v) { return Below(2) == 0 ? v : -v; }

    // The product of a random choice of the block's non-zero states, times a
    // small factor, when it fits.
    std::int32_t MultipleOfStates(const Neighbourhood& b) {
        const std::array<std::int32_t, 9> all = {b.nw, b.n, b.ne, b.w, b.c, b.e, b.sw, b.s, b.se};
        std::int64_t product = static_cast<std::int64_t>(1 + Below(3));
        for (const std::int32_t v : all) {
            if (v == 0 || Below(2) == 0) continue;
            const std::int64_t next = product * v;
            if (next < kMin || next > kMax) break;
            product = next;
        }
        if (Below(4) == 0 && product != kMin) product = -product;
        return static_cast<std::int32_t>(product);
    }

    std::mt19937_64 engine_;
};

// Holds a clocked rule against reference(generation, block): a million
// random blocks, then every block over a small alphabet at a few generations.
template <class Reference>
void ExpectClockedRuleMatchesReference(std::string_view plugin, std::uint64_t seed, Reference reference) {
    ReferenceCheck check(plugin);
    const auto expect = [&](std::int32_t generation, const Neighbourhood& b) {
        check(generation, b, reference(generation, b));
    };
    ClockedBlockSource source(seed);
    for (int i = 0; i < 1'000'000; ++i) {
        const Neighbourhood b = source.Block();
        expect(source.Generation(b), b);
    }
    constexpr CellState kAlphabet[] = {0, 1, 2, 3};
    constexpr CellState kCells[] = {0, 2};
    ForEveryBlock(kAlphabet, kCells, [&](const Neighbourhood& b) {
        for (const std::int32_t generation : {0, 4, 6, -3, 5}) expect(generation, b);
    });
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

// ---- A literal reading of the clocked counting rules (larch, oak), step by
// step, in 64 bits where a value may leave the 32-bit range.

inline bool ReferenceDue(std::int32_t generation, std::int64_t v) {
    return v != 0 && static_cast<std::int64_t>(generation) % v == 0;
}

struct ReferenceCensus {
    int occupied = 0;
    int dueCount = 0;
    std::int32_t dueMixture = 0;    // XOR of the due neighbours
    std::int32_t unionMixture = 0;  // of the orthogonal and diagonal unions
    bool birth = false;             // B3
    bool survival = false;          // S23
};

inline ReferenceCensus ReferenceCensusOf(std::int32_t generation, const Neighbourhood& b) {
    ReferenceCensus census;
    std::int32_t allMixture = 0;
    for (const std::int32_t v : {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se}) {
        if (v != 0) ++census.occupied;
        if (ReferenceDue(generation, v)) {
            ++census.dueCount;
            census.dueMixture ^= v;
        }
        allMixture ^= v;
    }
    const std::int32_t orthogonal = b.n | b.w | b.e | b.s;
    const std::int32_t diagonal = b.nw | b.ne | b.sw | b.se;
    census.unionMixture = orthogonal ^ diagonal;
    if (orthogonal == diagonal) census.unionMixture = allMixture != 0 ? allMixture : orthogonal;
    census.birth = census.occupied == 3;
    census.survival = census.occupied == 2 || census.occupied == 3;
    return census;
}

// An occupied cell keeps its state on a survival count, or while neither it
// nor any neighbour is due.
inline std::int64_t ReferenceOccupiedNext(std::int32_t generation, const Neighbourhood& b,
                                          const ReferenceCensus& census) {
    std::int64_t r = census.survival ? b.c : 0;
    if (!ReferenceDue(generation, b.c) && census.dueCount == 0) r = b.c;
    return r;
}

}  // namespace grove::test
