// The base candidates: window rows, gated births, births, gated survival
// and survivals, in that order; a later row overrides an earlier one.
#include <array>
#include <cstdint>

#include "aspen.h"

namespace grove::aspen {
namespace {

// A remainder test on one ranked state: R[rank] mod modulus = remainder.
struct RankTest {
    // Counts from 1, because Ranked subtracts 1 before it indexes; a rank of 0 would read outside
    // the array.
    int rank;
    CellState modulus, remainder;
};

// One matching test out of the twelve opens the gate: a largest neighbour of 21 does so through
// {1, 5, 1}, as 21 mod 5 = 1. No remainder is 0, so a rank that holds 0 cannot open it.
constexpr RankTest kBirthGate[] = {
    {1, 5, 1},  {2, 4, 1},  {3, 6, 1},  {1, 4, 2},   {2, 5, 2},  {3, 6, 2},
    {1, 10, 3}, {2, 8, 3},  {3, 10, 3}, {1, 100, 4}, {2, 80, 4}, {3, 90, 4},
};

// The layout matches the birth gate, and again no remainder is 0, so an empty rank cannot open
// this gate either.
constexpr RankTest kSurvivalGate[] = {
    {1, 6, 1},  {2, 10, 1}, {3, 14, 1}, {1, 8, 2},   {2, 12, 2},  {3, 16, 2},
    {1, 10, 3}, {2, 10, 3}, {3, 16, 3}, {1, 100, 4}, {2, 140, 4}, {3, 160, 4},
};

// The form for any 32-bit states. The remainder takes the sign of the state and every listed
// remainder is positive, so a negative state matches no test.
template <std::size_t N>
constexpr bool AnyHolds(const RankTest (&tests)[N], const Ranked<8>& R) noexcept {
    bool holds = false;
    for (const RankTest& t : tests) holds |= RemTrunc(R[t.rank], t.modulus) == t.remainder;
    return holds;
}

// For each valid state, which ranks it opens a gate from: bit rank - 1 for
// the birth gate, bit rank + 3 for the survival gate.
constexpr std::array<std::uint8_t, 256> GateHitTable() noexcept {
    std::array<std::uint8_t, 256> table{};
    for (CellState x = 0; x < 256; ++x) {
        unsigned hits = 0;
        // The table comes from the same two lists that AnyHolds reads, so a changed test reaches
        // both paths. A test on a new rank also needs its bits added to the masks in GateHits and
        // in the two gate functions. From rank 5 on, birth bits would run into the survival bits.
        for (const RankTest& t : kBirthGate) {
            if (RemTrunc(x, t.modulus) == t.remainder) hits |= 1u << (t.rank - 1);
        }
        for (const RankTest& t : kSurvivalGate) {
            if (RemTrunc(x, t.modulus) == t.remainder) hits |= 1u << (t.rank + 3);
        }
        table[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(hits);
    }
    return table;
}

constexpr auto kGateHits = GateHitTable();

// Each entry holds the answers for all three ranks, and the mask keeps the two bits of the rank at
// which the state stands. State 21 has entry 0x23: as R[1] it leaves 0x01, the birth gate alone,
// and as R[2] it leaves 0x22, both gates. The values must lie in 0..255, since the cast would turn
// 257 into 1.
constexpr unsigned GateHits(const Ranked<8>& R) noexcept {
    return (kGateHits[static_cast<std::uint8_t>(R[1])] & 0x11u) | (kGateHits[static_cast<std::uint8_t>(R[2])] & 0x22u) |
           (kGateHits[static_cast<std::uint8_t>(R[3])] & 0x44u);
}

template <bool kBytes>
constexpr bool BirthGate(const Ranked<8>& R) noexcept {
    if constexpr (kBytes) return (GateHits(R) & 0x07u) != 0;
    return AnyHolds(kBirthGate, R);
}

// Survival bits sit at 4 to 6, hence the mask 0x70, where the birth gate reads bits 0 to 2.
template <bool kBytes>
constexpr bool SurvivalGate(const Ranked<8>& R) noexcept {
    if constexpr (kBytes) return (GateHits(R) & 0x70u) != 0;
    return AnyHolds(kSurvivalGate, R);
}

// Both ends of each run count, and the last run is four states long where the others are three.
constexpr bool InGrowthWindow(CellState x) noexcept {
    return (x >= 15 && x <= 17) || (x >= 75 && x <= 77) || (x >= 165 && x <= 167) || (x >= 195 && x <= 197) ||
           (x >= 236 && x <= 239);
}

constexpr bool IsWindowStart(CellState x) noexcept {
    return x == 15 || x == 75 || x == 165 || x == 195 || x == 236;
}

// Wraps at the 32-bit limits, because the exact path may bring in states for which a plain signed
// addition would overflow.
constexpr CellState Plus(CellState x, CellState d) noexcept { return WrapAdd(x, d); }

}  // namespace

// Both candidates are worked out whatever c is; Corrected picks one at the end, by whether c is 0.
// No row reads a candidate, so order matters only among rows that write the same one.
template <bool kBytes>
Candidates BaseCandidates(const Figures& f) noexcept {
    constexpr Remainder<kBytes> Mod{};
    const auto& R = f.R;
    const auto& P = f.P;
    const auto& Q = f.Q;
    const CellState c = f.c;
    // Stays 0 if no birth row fires. It can leave 0..255 even for valid states: neighbours 255,
    // 254, 253 open the birth gate (253 mod 6 = 1) and row B4 gives 256.
    CellState empty = 0;
    // Only the A rows write c + 1. Rows D and E write c itself, so a survival row that fires after
    // a growth row cancels the growth. E11 needs no neighbours: a lone cell of state 49 passes, as
    // 49 mod 44 = 5 and the zero ranks give remainder 0.
    CellState occupied = 0;

    // The window is tested on R[1] alone, while the rows compare P, Q and c. With R[1] in a
    // window, c = 15, P[1] = 16 and Q[1] = 17, row A3 sets occupied to 16.
    if (InGrowthWindow(R[1])) {
        /* A1 */ if (IsWindowStart(P[1]) && Q[1] == Plus(P[1], 1)) empty = P[1];
        /* A2 */ if (Mod(P[1], 10) == 3 && Mod(Q[1], 10) == 4) empty = P[1];
        /* A3 */ if (P[1] == Plus(c, 1) && P[1] < Q[1]) occupied = Plus(c, 1);
        /* A4 */ if (P[1] == Plus(c, 1) && P[2] == Plus(c, -1) && Q[1] == 0) occupied = Plus(c, 1);
        /* A5 */ if (P[1] == Plus(c, -1) && Q[1] < P[1]) occupied = Plus(c, 1);
        /* A6 */ if (P[1] == Plus(c, 1) && Q[1] <= Plus(P[1], -3)) occupied = Plus(c, 1);
    }

    // Values descend, so for valid states R[3] != 0 with R[4] == 0 means exactly three occupied
    // neighbours. Negative states sort after the zeros, so on the exact path the same test does
    // not prove that count. B4 and B5 must follow B1, which fires on the same blocks whenever R[3]
    // is not 0 and would overwrite their result.
    if (BirthGate<kBytes>(R)) {
        /* B1 */ if (R[3] != 0 && R[4] == 0) empty = R[2];
        /* B2 */ if (Q[3] != 0 && Q[4] == 0 && P[1] == 0) empty = Q[2];
        /* B3 */ if (P[3] != 0 && P[4] == 0 && Q[1] == 0) empty = P[2];
        /* B4 */ if (R[1] == Plus(R[2], 1) && R[2] == Plus(R[3], 1) && R[3] != 0 && R[4] == 0) empty = Plus(R[1], 1);
        /* B5 */ if (Mod(R[1], 33) == 4 && Mod(R[2], 33) == 2 && Mod(R[3], 33) == 1 && R[4] == 0) empty = Plus(R[1], 1);
    }

    /* C1  */ if (Mod(Q[1], 20) == 8 && Q[2] != 0 && R[3] == 0) empty = Q[1];
    /* C2  */ if (Mod(R[1], 21) == 4 && P[1] != 0 && P[2] == 0 && Q[2] != 0 && Q[3] == 0) empty = Q[2];
    /* C3  */ if (Mod(R[1], 19) == 6 && Q[1] != 0 && Q[2] == 0 && P[2] != 0 && P[3] == 0) empty = P[2];
    /* C4  */ if (Mod(Q[1], 59) == 25 && Q[3] != 0 && Q[4] == 0 && P[4] == 0) empty = Q[3];
    /* C5  */ if (Mod(P[1], 61) == 23 && P[3] != 0 && P[4] == 0 && Q[4] == 0) empty = P[3];
    // Rows C6 to C8 need five or more occupied neighbours: R5 is not 0 in blocks of valid states.
    if (!kBytes || R[5] != 0) {
        /* C6  */ if ((Mod(R[1], 89) == 24 || Mod(R[3], 86) == 24) && R[5] != 0 && R[6] == 0) empty = R[2];
        /* C7  */ if ((Mod(R[1], 86) == 24 || Mod(R[3], 84) == 24) && R[6] != 0 && R[7] == 0) empty = R[2];
        /* C8  */ if ((Mod(R[1], 84) == 24 || Mod(R[3], 89) == 24) && R[7] != 0 && R[8] == 0) empty = R[2];
    }
    /* C9  */ if (R[1] == Plus(R[2], 2) && R[2] == Plus(R[3], 2) && R[3] != 0 && R[4] == 0) empty = Plus(R[1], 1);
    /* C10 */ if (R[1] == Plus(R[2], 3) && R[2] == Plus(R[3], 3) && R[3] > 3 && R[4] == 0) empty = Plus(R[3], -1);
    /* C11 */ if (R[1] == Plus(R[2], 6) && R[2] == R[3] && R[3] > 2 && R[4] == 0) empty = Plus(R[3], 1);
    /* C12 */ if (R[1] == R[2] && R[2] == Plus(R[3], 6) && R[3] > 2 && R[4] == 0) empty = Plus(R[3], 1);
    /* C13 */ if (R[1] == Plus(R[2], 1) && R[2] == Plus(R[3], 6) && R[3] > 3 && R[4] == 0) empty = Plus(R[3], -1);
    /* C14 */ if (Mod(Q[1], 64) == 4 && Mod(Q[2], 64) == 4 && Mod(P[1], 64) == 5 && R[4] == 0) empty = Plus(Q[1], 2);
    /* C15 */ if (Mod(Q[1], 48) == 4 && Mod(Q[2], 48) == 4 && Mod(P[1], 48) == 6 && R[4] == 0) empty = Plus(Q[1], 1);
    /* C16 */ if (Mod(Q[1], 32) == 5 && Mod(Q[2], 32) == 5 && Mod(P[1], 32) == 4 && R[4] == 0) empty = Plus(Q[1], 1);
    /* C17 */ if (Mod(R[1], 32) == 5 && R[1] == R[2] && Mod(R[3], 32) == 3 && R[4] == 0) empty = Plus(R[1], 1);
    /* C18 */ if (Mod(P[1], 64) == 5 && P[1] == P[2] && P[3] != 0 && Q[2] == 0) empty = Plus(P[1], 1);

    /* D */
    if (SurvivalGate<kBytes>(R) && ((R[2] != 0 && R[3] == 0) || (R[3] != 0 && R[4] == 0))) occupied = c;

    /* E1  */ if (Mod(R[1], 97) == 24 && P[1] != 0 && R[2] == 0) occupied = c;
    /* E2  */ if (Mod(R[1], 99) == 25 && Q[1] != 0 && R[2] == 0) occupied = c;
    // Rows E3 to E10 need four or more occupied neighbours: R4 is not 0 in blocks of valid states.
    if (!kBytes || R[4] != 0) {
        /* E3  */ if ((Mod(R[1], 87) == 24 || Mod(R[3], 88) == 24) && P[2] != 0 && Q[2] != 0 && R[5] == 0) occupied = c;
        /* E4  */ if ((Mod(R[1], 87) == 25 || Mod(R[3], 88) == 22) && Q[3] != 0 && R[4] != 0 && R[5] == 0) occupied = c;
        /* E5  */ if ((Mod(R[1], 87) == 22 || Mod(R[3], 88) == 25) && P[3] != 0 && R[4] != 0 && R[5] == 0) occupied = c;
        /* E6  */ if ((Mod(R[1], 77) == 24 || Mod(R[3], 77) == 48) && P[2] != 0 && Q[2] != 0 && R[6] == 0) occupied = c;
        /* E7  */ if ((Mod(R[1], 77) == 23 || Mod(R[3], 77) == 26) && Q[3] != 0 && R[4] != 0 && R[6] == 0) occupied = c;
        /* E8  */ if ((Mod(R[1], 77) == 26 || Mod(R[3], 77) == 23) && P[3] != 0 && R[4] != 0 && R[6] == 0) occupied = c;
        /* E9  */ if ((Mod(R[1], 88) == 24 || Mod(R[3], 87) == 24) && R[7] != 0 && R[8] == 0) occupied = c;
        /* E10 */ if ((Mod(R[1], 199) == 24 || Mod(R[3], 197) == 24) && R[8] != 0) occupied = c;
    }
    /* E11 */ if (Mod(c, 44) == 5 && Mod(R[1], 44) != 5 && Mod(R[2], 54) != 5 && Mod(R[4], 44) != 5) occupied = c;

    return {empty, occupied};
}

// The template body is visible only here, while corrections.cpp calls both forms through the
// header's declaration; without these two instantiations the program would not link.
template Candidates BaseCandidates<true>(const Figures&) noexcept;
template Candidates BaseCandidates<false>(const Figures&) noexcept;

}  // namespace grove::aspen
