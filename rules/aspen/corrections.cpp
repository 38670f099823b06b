// Corrections for special states, the pair swap of the empty result and
// the final choice. Groups run F, G, H, I, J, K, L, M, N, T, U, V, W, X,
// Y, Z, then the final adjustments; a later row overrides an earlier one.
#include <algorithm>
#include <array>
#include <cstdint>

#include "aspen.h"
#include "grove/block.h"

namespace grove::aspen {
namespace {

struct StatePair {
    CellState a, b;
};

constexpr StatePair kSwappedPairs[] = {
    {13, 111}, {21, 222}, {22, 241},  {23, 97},   {24, 117},  {37, 113},
    {49, 106}, {71, 121}, {93, 129},  {114, 158}, {120, 210}, {194, 201},
};

constexpr CellState PairSwapped(CellState x) noexcept {
    for (const StatePair& pair : kSwappedPairs) {
        if (x == pair.a) return pair.b;
        if (x == pair.b) return pair.a;
    }
    return x;
}

constexpr std::array<std::uint8_t, 256> PairSwapTable() noexcept {
    std::array<std::uint8_t, 256> table{};
    for (CellState x = 0; x < 256; ++x) table[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(PairSwapped(x));
    return table;
}

constexpr auto kPairSwapTable = PairSwapTable();

// The empty candidate can be any value even for valid states, so the
// table is read only for 0..255.
constexpr CellState Swapped(CellState x) noexcept {
    return IsByte(x) ? kPairSwapTable[static_cast<std::uint8_t>(x)] : PairSwapped(x);
}

// The states that groups K to Z look for. Each of those groups can only
// fire when its state is a neighbour (or, for some, the cell itself), so
// blocks of valid states skip the groups whose state they lack.
constexpr CellState kWatchedStates[] = {39, 40, 60, 64, 93, 129, 159, 160, 220, 240};

constexpr unsigned Watch(CellState state) noexcept {
    unsigned bit = 1;
    for (const CellState watched : kWatchedStates) {
        if (state == watched) return bit;
        bit <<= 1;
    }
    return 0;
}

constexpr std::array<std::uint16_t, 256> WatchTable() noexcept {
    std::array<std::uint16_t, 256> table{};
    for (CellState x = 0; x < 256; ++x) table[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(Watch(x));
    return table;
}

constexpr auto kWatchTable = WatchTable();

constexpr unsigned WatchedIn(CellState x) noexcept { return kWatchTable[static_cast<std::uint8_t>(x)]; }

// Which watched states are present: every one, as far as the exact path knows.
struct Present {
    unsigned nearby = ~0u;  // among the eight neighbours
    unsigned here = ~0u;    // nearby, or the cell itself

    constexpr bool Nearby(CellState state) const noexcept { return (nearby & WatchedIn(state)) != 0; }
    constexpr bool Here(CellState state) const noexcept { return (here & WatchedIn(state)) != 0; }
};

template <bool kBytes>
constexpr Present PresentIn(const Figures& f) noexcept {
    if constexpr (!kBytes) return {};
    const auto& R = f.R;
    const unsigned nearby = WatchedIn(R[1]) | WatchedIn(R[2]) | WatchedIn(R[3]) | WatchedIn(R[4]) |
                            WatchedIn(R[5]) | WatchedIn(R[6]) | WatchedIn(R[7]) | WatchedIn(R[8]);
    return {nearby, nearby | WatchedIn(f.c)};
}

}  // namespace

template <bool kBytes>
CellState Corrected(const Figures& f, Candidates candidates) noexcept {
    constexpr Remainder<kBytes> Mod{};
    const Present present = PresentIn<kBytes>(f);
    const auto& R = f.R;
    const auto& P = f.P;
    const auto& Q = f.Q;
    const CellState c = f.c;
    CellState empty = candidates.empty;
    CellState occupied = candidates.occupied;

    // Every row of groups F and H to Z looks for a state of 26 or more in
    // the figures or in c. Where the largest of them are all smaller, as in
    // most blocks of valid states, those groups cannot act.
    const bool quiet = kBytes && std::max({R[1], P[1], Q[1], c}) < 26;

    if (!quiet) {
        // F: states 26, 103, 178, 202 and 254.
        /* F1 */ if (Q[1] == 26 && R[5] == 0 && occupied == 26) occupied = 1;
        /* F2 */ if (P[1] == 103 && R[5] == 0 && occupied == 103) occupied = 1;
        /* F3 */ if (R[2] == 178 && R[5] == 0 && occupied == 178) occupied = 1;
        /* F4 */ if (R[4] == 202 && empty == 202) empty = 1;
        /* F5 */ if (P[4] == 202 && empty == 202) empty = 188;
        /* F6 */ if (Q[4] == 202 && empty == 202) empty = 92;
        /* F7 */ if (P[4] == 202 && occupied == 202) occupied = 49;
        /* F8 */ if (Q[4] == 202 && occupied == 202) occupied = 4;
        /* F9 */ if (P[4] == 254 || Q[4] == 254) empty = 240;
    }

    // G: the pair swap, then two rows on the empty candidate as F left it.
    CellState out = Swapped(empty);
    /* G1 */ if (P[4] == Q[1] && empty == 101) out = 9;
    /* G2 */ if (P[2] == Q[2]) {
        if (empty == 129) out = 17;
        if (empty == 106) out = 16;
        if (empty == 93) out = 8;
        if (empty == 49) out = 4;
        if (empty == 101) out = 188;
    }

    if (!quiet) {
        // H: only the block for the value of R1 runs.
        switch (R[1]) {
            case 49:
            case 104:
                if (occupied == 129) occupied = 0;
                if (occupied == 93) occupied = 0;
                break;
            case 93:
                if (occupied == 49) occupied = 0;
                if (occupied == 104) occupied = 0;
                break;
            case 129:
                if (R[2] == 93 && empty == 93) out = 45;
                if (R[2] == 101 && empty == 129) out = 47;
                if (occupied == 49) occupied = 0;
                if (occupied == 104) occupied = 0;
                break;
            case 101:
                if (R[2] == 93 && empty == 101) out = 46;
                break;
            case 106:
                if (R[2] == 49 && empty == 49) out = 40;
                break;
            default:
                break;
        }

        // I
        if ((P[2] == 93 && c == 45) || (P[2] == 45 && c == 93)) occupied = 0;

        // J: states 218, 39 and 101 on the occupied candidate.
        /* J1 */ if (R[1] == 218 && R[2] == 0 && occupied == 218) occupied = 118;
        /* J2 */ if (R[1] == 39 && R[2] == 0 && Mod(c, 50) == 39) occupied = c;
        /* J3 */ if (R[1] == 101 && R[4] == 101 && R[5] == 0 && occupied == 101) occupied = 119;
        /* J4 */ if (R[4] == 39 && R[5] == 0 && Mod(c, 20) == 19) occupied = c;

        // K: state 39 on the outgoing value.
        if (present.Nearby(39)) {
            /* K1 */ if (R[2] == 39 && R[3] == 39 && R[4] == 0) out = R[1];
            /* K2 */ if (R[3] == 39 && R[5] == 39 && R[6] == 0) out = R[2];
            /* K3 */ if (R[4] == 39 && R[6] == 39 && R[7] == 0) out = R[3];
            /* K4 */ if (R[5] == 39 && R[7] == 39 && R[8] == 0) out = R[4];
            /* K5 */ if (R[6] == 39 && R[8] == 39) out = R[5];
        }

        // L: state 40 on the occupied candidate.
        if (present.Here(40)) {
            /* L1 */ if (R[1] != 0 && R[2] == 0 && c == 40) occupied = 0;
            /* L2 */ if (R[2] == 40 && R[3] == 0 && Mod(c, 50) == 40) occupied = c;
            /* L3 */ if (R[3] == 40 && R[4] == 0) occupied = 0;
            /* L4 */ if (R[4] == 40 && R[5] == 0 && Mod(c, 20) == 0) occupied = c;
            /* L5 */ if (R[5] == 40 && R[6] == 0 && Mod(c, 36) == 4) occupied = c;
            /* L6 */ if (R[6] == 40 && R[7] == 0) occupied = 0;
            /* L7 */ if (R[7] == 40 && R[8] == 0) occupied = 0;
            /* L8 */ if (R[8] == 40) occupied = 0;
        }

        // M: state 40 on the outgoing value.
        if (present.Nearby(40)) {
            /* M1 */ if (R[1] == 40 && R[3] == 0) out = 0;
            /* M2 */ if (R[2] == 40 && R[3] == 40 && R[4] == 0) out = R[1];
            /* M3 */ if (R[4] == 40 && R[6] == 0) out = 0;
            /* M4 */ if (R[4] == 40 && R[6] == 40 && R[7] == 0) out = R[3];
            /* M5 */ if (R[7] == 40) out = 0;
        }

        // N: state 60 on the occupied candidate.
        if (present.Here(60)) {
            /* N1 */ if (R[1] == 0 && c == 60) occupied = 60;
            /* N2 */ if (R[1] == 60 && R[2] == 0 && Mod(c, 50) == 10) occupied = c;
            /* N3 */ if (R[3] == 60 && R[4] == 0 && Mod(c, 20) == 0) occupied = c;
            /* N4 */ if (R[7] == 60 && R[8] == 0 && Mod(c, 36) == 24) occupied = c;
        }

        // T: state 60 on the outgoing value.
        if (present.Nearby(60)) {
            /* T1 */ if (R[2] == 60 && R[3] == 60 && R[4] == 0) out = R[1];
            /* T2 */ if (R[3] == 60 && R[5] == 60 && R[6] == 0) out = R[2];
            /* T3 */ if (R[5] == 60 && R[7] == 60 && R[8] == 0) out = R[4];
            /* T4 */ if (R[6] == 60 && R[8] == 60) out = R[5];
        }

        // U: state 64.
        if (present.Nearby(64)) {
            /* U1 */ if (R[1] == 64 && R[2] == 0 && Mod(c, 50) == 14) occupied = c;
            /* U2 */ if (R[2] == 64 && R[3] == 0 && Mod(c, 40) == 24) occupied = c;
            /* U3 */ if (R[5] == 64 && R[6] == 0 && Mod(c, 30) == 4) occupied = c;
            /* U4 */ if (R[6] == 64 && R[7] == 0 && Mod(c, 45) == 19) occupied = c;
            /* U5 */ if (R[7] == 64 && R[8] == 0 && Mod(c, 60) == 4) occupied = c;
            /* U6 */ if (R[3] == 64 && R[4] == 0) out = R[2];
        }

        // V: state 159.
        if (present.Here(159)) {
            /* V1 */ if (R[1] == 0 && c == 159) occupied = 159;
            /* V2 */ if (R[2] == 159 && R[3] == 0 && Mod(c, 40) == 39) occupied = c;
            /* V3 */ if (R[4] == 159 && R[5] == 0 && Mod(c, 20) == 19) occupied = c;
            /* V4 */ if (R[3] == 159 && R[4] == 0) out = R[2];
            /* V5 */ if (R[3] == 159 && R[5] == 159 && R[6] == 0) out = R[2];
            /* V6 */ if (R[5] == 159 && R[7] == 159 && R[8] == 0) out = R[4];
        }

        // W: state 160.
        if (present.Here(160)) {
            /* W1  */ if (R[1] == 0 && c == 160) occupied = 160;
            /* W2  */ if (R[1] == 160 && R[2] == 0 && Mod(c, 50) == 10) occupied = c;
            /* W3  */ if (R[2] == 160 && R[3] == 0) occupied = 0;
            /* W4  */ if (R[3] == 160 && R[4] == 0 && Mod(c, 20) == 0) occupied = c;
            /* W5  */ if (R[5] == 160 && R[6] == 0) occupied = 0;
            /* W6  */ if (R[6] == 160 && R[7] == 0 && Mod(c, 45) == 25) occupied = c;
            /* W7  */ if (R[7] == 160 && R[8] == 0 && Mod(c, 36) == 16) occupied = c;
            /* W8  */ if (R[8] == 160) occupied = 0;
            /* W9  */ if (R[3] == 160 && R[4] == 0) out = R[2];
            /* W10 */ if (R[6] == 160 && R[7] == 0) out = 0;
            /* W11 */ if (R[8] == 160) out = 0;
        }

        // X: state 220.
        if (present.Nearby(220)) {
            /* X1 */ if (c == 220 && ((R[1] == 220 && R[2] == 0) || (R[2] == 220 && R[3] == 0) ||
                                      (R[5] == 220 && R[6] == 0) || (R[7] == 220 && R[8] == 0) || R[8] == 220)) {
                occupied = 220;
            }
            /* X2 */ if (R[3] == 220 && R[4] == 0) out = R[2];
            /* X3 */ else if (R[4] == 220 && R[6] == 220 && R[7] == 0) out = R[3];
            /* X4 */ if (R[5] == 220 && R[8] == 220) out = R[4];
        }

        // Y: state 240.
        if (present.Nearby(240)) {
            /* Y1 */ if (R[2] == 240 && R[3] == 0) {
                occupied = c == 240 ? 240 : 0;
            } /* Y2 */ else if (R[3] == 240 && R[4] == 0) {
                occupied = c == 240 ? 240 : 0;
                out = R[1];
            }
            /* Y3 */ if (R[6] == 240 && R[7] == 0) out = R[1];
        }

        // Z: states 93 and 129 empty the cell; for 93 places 2 and 3 are not
        // tested as the smallest occupied neighbour.
        for (const CellState state : {93, 129}) {
            if (!present.Here(state)) continue;
            const bool allPlaces = state == 129;
            const bool smallestAt = (R[1] == state && R[2] == 0) ||
                                    (allPlaces && R[2] == state && R[3] == 0) ||
                                    (allPlaces && R[3] == state && R[4] == 0) || (R[4] == state && R[5] == 0) ||
                                    (R[5] == state && R[6] == 0) || (R[6] == state && R[7] == 0) ||
                                    (R[7] == state && R[8] == 0) || R[8] == state;
            /* Z1 */ if (c == state) occupied = 0;
            /* Z2 */ if (smallestAt) occupied = 0;
            /* Z3 */ if ((R[1] == state && R[2] == 0) || (R[2] == state && R[3] == 0) ||
                         (R[3] == state && R[4] != 0 && R[5] == 0)) {
                out = 0;
            }
            /* Z4 */ if (R[4] == state && (R[5] != 0 || R[6] != 0 || R[7] != 0 || R[8] != 0)) out = 0;
        }
    }

    // Final adjustments; a candidate turned from 117 into 254 is not turned back.
    if (P[1] == Q[1] && out == 254) out = 0;
    if (occupied == 117 && P[1] == Q[1] && P[1] != 254) {
        occupied = 254;
    } else if (occupied == 254 && Q[2] == 0) {
        occupied = 117;
    }
    return c != 0 ? RemTrunc(occupied, 256) : RemTrunc(out, 256);
}

template CellState Corrected<true>(const Figures&, Candidates) noexcept;
template CellState Corrected<false>(const Figures&, Candidates) noexcept;

namespace {

template <bool kBytes>
[[gnu::flatten]] CellState NextStateBy(const Neighbourhood& b) noexcept {
    const Figures f = FiguresOf<kBytes>(b);
    return Corrected<kBytes>(f, BaseCandidates<kBytes>(f));
}

}  // namespace

CellState ExactNextState(const Neighbourhood& b) noexcept { return NextStateBy<false>(b); }
CellState ByteNextState(const Neighbourhood& b) noexcept { return NextStateBy<true>(b); }

}  // namespace grove::aspen

namespace grove {

// The generation, like the column and row, is ignored.
CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept {
    return AllStatesAreBytes(b) ? aspen::ByteNextState(b) : aspen::ExactNextState(b);
}

}  // namespace grove
