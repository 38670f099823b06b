// The birth/survival variants that a palette key selects: 2,622 table
// entries built by the compiler from the listed ranges of member codes, and
// B3/S23 for every other key.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace grove::alder {

// Bit n of each mask is the flag for an occupied count of n (0..8).
struct Variant {
    std::uint16_t birth;
    std::uint16_t survival;

    friend constexpr bool operator==(const Variant&, const Variant&) = default;
};

inline constexpr Variant kB3S23{1u << 3, (1u << 2) | (1u << 3)};

// An inclusive run of member codes; a single number is a run of one.
struct CodeRange {
    constexpr CodeRange(int only) noexcept : first(only), last(only) {}
    constexpr CodeRange(int from, int to) noexcept : first(from), last(to) {}
    int first;
    int last;
};

// The member codes in ascending order. No formula over the flags gives this
// set, so the list itself is the definition.
inline constexpr CodeRange kMemberRanges[] = {
    213, 215, 221, 223, 245, 247, 253, 255, {324, 325}, 327, 333, {335, 340}, 342, 345, {347, 348}, 350,
    {352, 372}, 374, {376, 380}, 382, {412, 415}, {432, 511},
    597, 599, 605, 607, {628, 631}, {636, 639}, {768, 769}, {772, 860}, 862, {864, 884}, 886, {888, 891},
    {896, 938}, {940, 941}, {944, 975}, 978, {984, 987}, {993, 996}, {998, 1001},
    1073, 1075, 1077, 1079, {1084, 1363}, {1368, 1370}, {1376, 1395}, {1400, 1403}, {1408, 1491}, 1497, 1499,
    {1504, 1519}, {1536, 1709}, {1712, 1775}, {1792, 1871}, {1888, 1903}, {1920, 1932}, 1934, {1936, 1943},
    {1952, 1955}, {1959, 1960}, {1962, 1964}, {1966, 1967}, {1972, 1973}, {1980, 1981},
    {2080, 2803}, {2808, 2811}, {2816, 2931}, {2936, 2938}, {2944, 2991}, 2993, 2995, 2997, 2999,
    {3008, 3027}, {3032, 3035}, {3040, 3055},
    {3072, 3391}, {3430, 3431}, {3434, 3435}, {3456, 3519}, 3561, 3563, {3584, 3663}, 3678, {3680, 3695},
    {3712, 3726}, {3728, 3732}, 3734, {3736, 3739}, {3744, 3747}, {3752, 3755}, {3760, 3763}, {3768, 3771},
    {3792, 3795}, {3824, 3827}, 3851, {3854, 3855}, 3878, 3884, {3886, 3887}
};

inline constexpr std::size_t kMemberCount = 2621;
inline constexpr std::size_t kTableKeys = kMemberCount + 1;  // keys 1..2622

// A variant code holds twelve flags, read here from bit 11 down; Birth 3 is
// set and Birth 0-2 and Survival 0-1 clear in every variant, so they have no bit.
enum class Flag { kBirth, kSurvival };
struct CodeBit {
    Flag flag;
    int count;
};
inline constexpr CodeBit kCodeBitsFromTop[12] = {
    {Flag::kSurvival, 2}, {Flag::kSurvival, 3}, {Flag::kBirth, 4}, {Flag::kSurvival, 4},
    {Flag::kBirth, 5},    {Flag::kSurvival, 5}, {Flag::kBirth, 6}, {Flag::kSurvival, 6},
    {Flag::kBirth, 7},    {Flag::kSurvival, 7}, {Flag::kBirth, 8}, {Flag::kSurvival, 8},
};

constexpr Variant DecodeVariant(int code) noexcept {
    Variant v{1u << 3, 0};
    for (int i = 0; i < 12; ++i) {
        const int bit = 11 - i;
        if (((code >> bit) & 1) == 0) continue;
        const CodeBit& meaning = kCodeBitsFromTop[i];
        auto& mask = meaning.flag == Flag::kBirth ? v.birth : v.survival;
        mask = static_cast<std::uint16_t>(mask | (1u << meaning.count));
    }
    return v;
}

constexpr std::size_t CountMemberCodes() noexcept {
    std::size_t count = 0;
    for (const CodeRange& r : kMemberRanges) count += static_cast<std::size_t>(r.last - r.first + 1);
    return count;
}

// Every member code, largest first.
constexpr std::array<int, kMemberCount> MemberCodesDescending() noexcept {
    std::array<int, kMemberCount> codes{};
    std::size_t next = 0;
    for (const CodeRange& r : kMemberRanges) {
        for (int code = r.first; code <= r.last; ++code) codes[next++] = code;
    }
    std::sort(codes.begin(), codes.end(), std::greater<>{});
    return codes;
}

inline constexpr std::array<int, kMemberCount> kMemberCodesDescending = MemberCodesDescending();

// Entry k - 1 is the variant of key k: key 1 is B3/S23 and key n + 1 the n-th
// largest member code.
constexpr std::array<Variant, kTableKeys> BuildVariantTable() noexcept {
    std::array<Variant, kTableKeys> table{};
    table[0] = kB3S23;
    for (std::size_t n = 1; n <= kMemberCount; ++n) table[n] = DecodeVariant(kMemberCodesDescending[n - 1]);
    return table;
}

inline constexpr std::array<Variant, kTableKeys> kVariantTable = BuildVariantTable();

// Key 0 wraps to the top of the unsigned range and so falls outside the table.
constexpr Variant VariantForKey(std::uint32_t key) noexcept {
    const std::uint32_t index = key - 1u;
    return index < kTableKeys ? kVariantTable[index] : kB3S23;
}

static_assert(std::size(kMemberRanges) == 102);
static_assert(CountMemberCodes() == kMemberCount);
static_assert(std::adjacent_find(kMemberCodesDescending.begin(), kMemberCodesDescending.end(),
                                 std::less_equal<>{}) == kMemberCodesDescending.end(),
              "member codes must be distinct");
static_assert(kMemberCodesDescending.front() == 3887 && kMemberCodesDescending.back() == 213);

}  // namespace grove::alder
