// An ordered list of cases over the neighbour states sorted by size: a cell
// climbs by one beside a neighbour one state away, small states are born on
// three and survive on two or three, and eight marker states have cases of
// their own. A later case overrides an earlier one; no case means 0.
#include "beech.h"

#include <array>
#include <cstdint>

#include "grove/block.h"
#include "grove/int_math.h"

namespace grove::beech {
namespace {

// V1..V8: the neighbours largest first. O1..O4: the four largest of 0 and
// the orthogonal neighbours; D1..D4 likewise for the diagonal ones.
struct Figures {
    CellState c;
    CellState v1, v2, v3, v4, v5, v6, v7, v8;
    CellState o1, o2, o3, o4;
    CellState d1, d3, d4;
};

constexpr Figures FiguresOf(CellState c, const Neighbours& v, const Four& o, const Four& d) noexcept {
    return {c, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], o[0], o[1], o[2], o[3], d[0], d[2], d[3]};
}

// P is the next state of an occupied cell, Q that of an empty one.
struct Outcomes {
    CellState p = 0;
    CellState q = 0;
};

constexpr bool InRange(CellState v, CellState low, CellState high) noexcept { return low <= v && v <= high; }

// Cases 1 to 5, which apply only when V1 mod 10 is above 2.
constexpr void ApplyClimbingCases(const Figures& f, Outcomes& r) noexcept {
    const bool applies = RemTrunc(f.v1, 10) > 2;
    const CellState up = WrapAdd(f.c, 1);
    const CellState down = WrapSub(f.c, 1);
    const bool upFromC = f.o1 == up;
    // O1 is never negative, so O1 - 3 cannot overflow.
    AssignIf(r.q, AllOf(applies, RemTrunc(f.o1, 10) == 3, RemTrunc(f.d1, 10) == 4), f.o1);  // 1
    AssignIf(r.p, applies & upFromC & (f.d1 > f.o1), up);                                  // 2
    AssignIf(r.p, applies & upFromC & (f.o2 == down) & (f.d1 == 0), up);                   // 3
    AssignIf(r.p, applies & (f.o1 == down) & (f.d1 < f.o1), up);                           // 4
    AssignIf(r.p, applies & upFromC & (f.d1 <= f.o1 - 3), up);                             // 5
}

// Cases 6 to 8, which apply only when one of V1, V2, V3 lies in 1..12.
constexpr void ApplySmallBirthCases(const Figures& f, Outcomes& r) noexcept {
    const bool applies = AnyOf(InRange(f.v1, 1, 12), InRange(f.v2, 1, 12), InRange(f.v3, 1, 12));
    AssignIf(r.q, applies & (f.v3 != 0) & (f.v4 == 0), f.v2);                            // 6
    AssignIf(r.q, applies & (f.d3 != 0) & (f.d4 == 0) & (f.o1 == 0), WrapAdd(f.d3, 1));  // 7
    AssignIf(r.q, applies & (f.o3 != 0) & (f.o4 == 0) & (f.d1 == 0), WrapAdd(f.o3, 1));  // 8
}

// Case 9, which applies only when one of V1, V2, V3 lies in 1..14.
constexpr void ApplySmallSurvivalCase(const Figures& f, Outcomes& r) noexcept {
    const bool applies = AnyOf(InRange(f.v1, 1, 14), InRange(f.v2, 1, 14), InRange(f.v3, 1, 14));
    // For states 0..255: two or three occupied neighbours.
    const bool twoOrThree = ((f.v2 != 0) & ((f.v3 == 0) | (f.v4 == 0))) | ((f.v2 == 0) & (f.v3 != 0) & (f.v4 == 0));
    AssignIf(r.p, applies & twoOrThree, f.c);  // 9
}

// Uneven across the markers on purpose: each case stands as it is.
constexpr void ApplyMarkerCases(const Figures& f, Outcomes& r) noexcept {
    const CellState c = f.c;
    if (f.v1 == 39 && f.v2 == 0 && RemTrunc(c, 50) == 39) r.p = c;  // 10
    if (f.v4 == 39 && f.v5 == 0 && RemTrunc(c, 20) == 19) r.p = c;  // 11
    if (f.v2 == 39 && f.v3 == 39 && f.v4 == 0) r.q = f.v1;          // 12
    if (f.v3 == 39 && f.v5 == 39 && f.v6 == 0) r.q = f.v2;          // 13
    if (f.v4 == 39 && f.v6 == 39 && f.v7 == 0) r.q = f.v3;          // 14
    if (f.v5 == 39 && f.v7 == 39 && f.v8 == 0) r.q = f.v4;          // 15
    if (f.v6 == 39 && f.v8 == 39) r.q = f.v5;                       // 16

    if (f.v1 != 0 && f.v2 == 0 && c == 40) r.p = 0;                 // 17
    if (f.v2 == 40 && f.v3 == 0 && RemTrunc(c, 50) == 40) r.p = c;  // 18
    if (f.v3 == 40 && f.v4 == 0) r.p = 0;                           // 19
    if (f.v4 == 40 && f.v5 == 0 && RemTrunc(c, 20) == 0) r.p = c;   // 20
    if (f.v5 == 40 && f.v6 == 0 && RemTrunc(c, 36) == 4) r.p = c;   // 21
    if (f.v6 == 40 && f.v7 == 0) r.p = 0;                           // 22
    if (f.v7 == 40 && f.v8 == 0) r.p = 0;                           // 23
    if (f.v8 == 40) r.p = 0;                                        // 24
    if (f.v1 == 40 && f.v3 == 0) r.q = 0;                           // 25
    if (f.v2 == 40 && f.v3 == 40 && f.v4 == 0) r.q = f.v1;          // 26
    if (f.v4 == 40 && f.v6 == 0) r.q = 0;                           // 27
    if (f.v4 == 40 && f.v6 == 40 && f.v7 == 0) r.q = f.v3;          // 28
    if (f.v7 == 40) r.q = 0;                                        // 29

    if (f.v1 == 0 && c == 60) r.p = c;                              // 30
    if (f.v1 == 60 && f.v2 == 0 && RemTrunc(c, 50) == 10) r.p = c;  // 31
    if (f.v3 == 60 && f.v4 == 0 && RemTrunc(c, 20) == 0) r.p = c;   // 32
    if (f.v7 == 60 && f.v8 == 0 && RemTrunc(c, 36) == 24) r.p = c;  // 33
    if (f.v2 == 60 && f.v3 == 60 && f.v4 == 0) r.q = f.v1;          // 34
    if (f.v3 == 60 && f.v5 == 60 && f.v6 == 0) r.q = f.v2;          // 35
    if (f.v5 == 60 && f.v7 == 60 && f.v8 == 0) r.q = f.v4;          // 36
    if (f.v6 == 60 && f.v8 == 60) r.q = f.v5;                       // 37

    if (f.v1 == 64 && f.v2 == 0 && RemTrunc(c, 50) == 14) r.p = c;  // 38
    if (f.v2 == 64 && f.v3 == 0 && RemTrunc(c, 40) == 24) r.p = c;  // 39
    if (f.v5 == 64 && f.v6 == 0 && RemTrunc(c, 30) == 4) r.p = c;   // 40
    if (f.v6 == 64 && f.v7 == 0 && RemTrunc(c, 45) == 19) r.p = c;  // 41
    if (f.v7 == 64 && f.v8 == 0 && RemTrunc(c, 60) == 4) r.p = c;   // 42
    if (f.v3 == 64 && f.v4 == 0) r.q = f.v2;                        // 43

    if (f.v1 == 0 && c == 159) r.p = 159;                            // 44
    if (f.v2 == 159 && f.v3 == 0 && RemTrunc(c, 40) == 39) r.p = c;  // 45
    if (f.v4 == 159 && f.v5 == 0 && RemTrunc(c, 20) == 19) r.p = c;  // 46
    if (f.v3 == 159 && f.v4 == 0) r.q = f.v2;                        // 47
    if (f.v3 == 159 && f.v5 == 159 && f.v6 == 0) r.q = f.v2;         // 48
    if (f.v5 == 159 && f.v7 == 159 && f.v8 == 0) r.q = f.v4;         // 49

    if (f.v1 == 0 && c == 160) r.p = c;                              // 50
    if (f.v1 == 160 && f.v2 == 0 && RemTrunc(c, 50) == 10) r.p = c;  // 51
    if (f.v2 == 160 && f.v3 == 0) r.p = 0;                           // 52
    if (f.v3 == 160 && f.v4 == 0 && RemTrunc(c, 20) == 0) r.p = c;   // 53
    if (f.v5 == 160 && f.v6 == 0) r.p = 0;                           // 54
    if (f.v6 == 160 && f.v7 == 0 && RemTrunc(c, 45) == 25) r.p = c;  // 55
    if (f.v7 == 160 && f.v8 == 0 && RemTrunc(c, 36) == 16) r.p = c;  // 56
    if (f.v8 == 160) r.p = 0;                                        // 57
    if (f.v3 == 160 && f.v4 == 0) r.q = f.v2;                        // 58
    if (f.v6 == 160 && f.v7 == 0) r.q = 0;                           // 59
    if (f.v8 == 160) r.q = 0;                                        // 60

    if (c == 220 && ((f.v1 == 220 && f.v2 == 0) || (f.v2 == 220 && f.v3 == 0))) r.p = 220;  // 61
    if (c == 220 && f.v5 == 220 && f.v6 == 0) r.p = 220;                                    // 62
    if (c == 220 && f.v7 == 220 && f.v8 == 0) r.p = 220;                                    // 63
    if (c == 220 && f.v8 == 220) r.p = 220;                                                 // 64
    if (f.v3 == 220 && f.v4 == 0) r.q = f.v2;                                               // 65
    if (f.v4 == 220 && f.v6 == 220 && f.v7 == 0) r.q = f.v3;                                // 66
    if (f.v5 == 220 && f.v8 == 220) r.q = f.v4;                                             // 67

    if (f.v2 == 240 && f.v3 == 0) r.p = c == 240 ? 240 : 0;  // 68
    if (f.v3 == 240 && f.v4 == 0) {                          // 69
        r.q = f.v1;
        r.p = c == 240 ? 240 : 0;
    }
    if (f.v6 == 240 && f.v7 == 0) r.q = f.v1;  // 70
}

// The outcome for the cell, brought into 0..255 as a remainder by 256
// (only 256, from climbing past 255, needs it for valid states).
constexpr CellState Chosen(const Figures& f, const Outcomes& r) noexcept { return RemTrunc(f.c != 0 ? r.p : r.q, 256); }

constexpr bool IsMarker(int v) noexcept {
    return v == 39 || v == 40 || v == 60 || v == 64 || v == 159 || v == 160 || v == 220 || v == 240;
}

constexpr auto kMarkerFlag = [] {
    std::array<std::uint8_t, 256> flags{};
    for (int v = 0; v < 256; ++v) flags[static_cast<unsigned>(v)] = IsMarker(v) ? 1 : 0;
    return flags;
}();

// Every marker case needs one of the nine states to be a marker.
constexpr bool MarkerInByteBlock(const Neighbourhood& b) noexcept {
    auto flag = [](CellState v) { return kMarkerFlag[static_cast<std::uint8_t>(v)]; };
    return (flag(b.nw) | flag(b.n) | flag(b.ne) | flag(b.w) | flag(b.c) | flag(b.e) | flag(b.sw) | flag(b.s) |
            flag(b.se)) != 0;
}

}  // namespace

CellState ExactNextState(const Neighbourhood& b) noexcept {
    const Figures f = FiguresOf(b.c, SortedDescending(b), TopFourWithZero(OrthogonalsDescending(b)),
                                TopFourWithZero(DiagonalsDescending(b)));
    Outcomes r;
    ApplyClimbingCases(f, r);
    ApplySmallBirthCases(f, r);
    ApplySmallSurvivalCase(f, r);
    ApplyMarkerCases(f, r);
    return Chosen(f, r);
}

CellState ByteNextState(const Neighbourhood& b) noexcept {
    // No state is negative, so the zero in O and D changes nothing, and
    // merging the two sorted lists gives V.
    const Four o = OrthogonalsDescending(b);
    const Four d = DiagonalsDescending(b);
    const Figures f = FiguresOf(b.c, MergedDescending(o, d), o, d);
    Outcomes r;
    ApplyClimbingCases(f, r);
    ApplySmallBirthCases(f, r);
    ApplySmallSurvivalCase(f, r);
    if (MarkerInByteBlock(b)) ApplyMarkerCases(f, r);
    return Chosen(f, r);
}

}  // namespace grove::beech

namespace grove {

CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept {
    return AllStatesAreBytes(b) ? beech::ByteNextState(b) : beech::ExactNextState(b);
}

}  // namespace grove
