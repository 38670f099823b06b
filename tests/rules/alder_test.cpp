// alder: the palette census and key, the variant table, examples, and both
// paths against a plain reading of the rule.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "alder/census.h"
#include "alder/next_state.h"
#include "alder/variants.h"
#include "rule_cases.h"

namespace grove::test {
namespace {

using alder::Census;
using alder::PaletteEntry;
using alder::TakeCensus;
using alder::Variant;
using alder::VariantForKey;

// Checks alder through fixed examples, through agreement between its own paths, and against a
// second model written out below. A block takes the same route throughout: its distinct non-zero
// states form a palette, the palette folds into a base-25 key modulo 2^32, the key selects birth
// and survival masks, and the count of occupied neighbours is looked up in them. The early tests
// call these stages directly, so a failure points at one of them. The later ones hold the model
// against the variant lookup and against whole results. Random blocks come from constant seeds, so
// a failing one returns on the next run.
constexpr CellState kMin = std::numeric_limits<CellState>::min();

// c sits at index 4, between w and e, so the permutation test below can hold it fixed by leaving
// out that index. BlockOf reads the same order back.
constexpr std::array<CellState, 9> NineOf(const Neighbourhood& b) {
    return {b.nw, b.n, b.ne, b.w, b.c, b.e, b.sw, b.s, b.se};
}

constexpr Neighbourhood BlockOf(const std::array<CellState, 9>& v) {
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
}

// A block holding the given states once each, from nw on.
Neighbourhood BlockWithPalette(std::initializer_list<CellState> states) {
    // Cells past the given states stay 0, and a fifth state would land on c. The list may hold at
    // most nine, as the copy does not check its length.
    std::array<CellState, 9> nine{};
    std::copy(states.begin(), states.end(), nine.begin());
    return BlockOf(nine);
}

// "B34678/S23478" as flag masks.
Variant FromNotation(std::string_view text) {
    Variant v{0, 0};
    // Digits go into the birth mask until an S redirects them to survival; B and the slash match
    // neither test. "B3/S23" gives birth 8 and survival 4 + 8 = 12.
    auto* mask = &v.birth;
    for (const char ch : text) {
        if (ch == 'S') mask = &v.survival;
        if (ch >= '0' && ch <= '8') *mask = static_cast<std::uint16_t>(*mask | (1u << (ch - '0')));
    }
    return v;
}

// Copies just the first size entries, so whatever lies past them cannot make two equal palettes
// differ.
std::vector<PaletteEntry> PaletteOf(const Census& census) {
    return {census.palette.begin(), census.palette.begin() + census.size};
}

struct CensusCase {
    std::string_view what;
    Neighbourhood block;
    std::vector<PaletteEntry> palette;
    std::uint32_t key;
    int occupied;
};

TEST(AlderCensus, Examples) {
    // The key reads the palette as base-25 digits with the smallest state in the highest place:
    // {1, 2, 3} gives 1 * 625 + 2 * 25 + 3 = 678. A state above 24 spills into the next place,
    // which is how {2, 5} and {1, 30} both reach 55.
    const CensusCase cases[] = {
        {"empty block", {}, {}, 0, 0},
        {"all nine 7", {7, 7, 7, 7, 7, 7, 7, 7, 7}, {{7, 9}}, 7, 8},
        {"four 1s with c", {.nw = 1, .n = 1, .w = 1, .c = 1}, {{1, 4}}, 1, 3},
        {"three states", {.nw = 3, .n = 3, .ne = 2, .w = 1}, {{3, 2}, {2, 1}, {1, 1}}, 678, 4},
        {"c counts in multiplicity, not in occupied",
         {.nw = 3, .n = 3, .ne = 2, .w = 1, .c = 1},
         {{3, 2}, {2, 1}, {1, 2}},
         678,
         4},
        {"lone cell", {.c = 9}, {{9, 1}}, 9, 0},
        {"{2, 5}", {.n = 2, .s = 5}, {{5, 1}, {2, 1}}, 55, 2},
        {"{1, 30} shares the key of {2, 5}", {.n = 30, .c = 1}, {{30, 1}, {1, 1}}, 55, 1},
        {"{20, 44}", {.s = 44, .se = 20}, {{44, 1}, {20, 1}}, 544, 2},
        {"seven states wrap",
         {.nw = 9, .n = 206, .ne = 211, .w = 218, .c = 238, .e = 239, .sw = 240},
         {{240, 1}, {239, 1}, {238, 1}, {218, 1}, {211, 1}, {206, 1}, {9, 1}},
         169,
         6},
        {"negatives order below 0 and add their two's complement",
         {.n = -1, .s = 5},
         {{5, 1}, {-1, 1}},
         4294967276u,
         2},
        {"{-1, 26} wraps to key 1", {.n = 26, .s = -1}, {{26, 1}, {-1, 1}}, 1, 2},
        {"extremes", {.n = kMin, .c = kMin, .s = 2147483647}, {{2147483647, 1}, {kMin, 2}}, 4294967295u, 2},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.what);
        const Census census = TakeCensus(example.block);
        EXPECT_EQ(PaletteOf(census), example.palette);
        EXPECT_EQ(census.key, example.key);
        EXPECT_EQ(census.occupied, example.occupied);
    }
}

TEST(AlderCensus, SameUnderAnyPermutation) {
    const Neighbourhood blocks[] = {
        {.nw = 3, .n = 3, .ne = 2, .w = 1, .c = 1},
        {.nw = 9, .n = 206, .ne = 211, .w = 218, .c = 238, .e = 239, .sw = 240},
        {5, 0, 5, 7, 5, 0, 7, 2, 5},
        {-1, 0, kMin, 26, 0, -1, 2147483647, 26, 3},
        {1, 2, 3, 4, 5, 6, 7, 8, 9},
    };
    std::mt19937 engine(4);
    for (const auto& block : blocks) {
        // The expectation comes from TakeCensus as well, so this test shows that order does not
        // matter, not that the values are right; the examples above pin those.
        const Census expected = TakeCensus(block);
        const auto nine = NineOf(block);
        // Every order of the eight neighbours: the whole census stays.
        std::array<CellState, 8> neighbours = {nine[0], nine[1], nine[2], nine[3],
                                               nine[5], nine[6], nine[7], nine[8]};
        // next_permutation ends at the last order in sorted sequence, so only a sorted start
        // visits them all. Equal neighbours are not swapped among themselves: eight distinct ones
        // give 40320 orders, while the first block, with 3 twice and 0 four times, gives 840.
        std::sort(neighbours.begin(), neighbours.end());
        do {
            const Neighbourhood shuffled{neighbours[0], neighbours[1], neighbours[2], neighbours[3], block.c,
                                         neighbours[4], neighbours[5], neighbours[6], neighbours[7]};
            const Census census = TakeCensus(shuffled);
            ASSERT_EQ(PaletteOf(census), PaletteOf(expected));
            ASSERT_EQ(census.key, expected.key);
            ASSERT_EQ(census.occupied, expected.occupied);
        } while (std::next_permutation(neighbours.begin(), neighbours.end()));
        // Orders of all nine, c included: palette and key stay.
        auto all = nine;
        // occupied is left out here because a shuffle can move a 0 into c: the first block counts
        // 4 with c = 1, but 5 once all five non-zero states are neighbours.
        for (int i = 0; i < 2000; ++i) {
            std::shuffle(all.begin(), all.end(), engine);
            const Census census = TakeCensus(BlockOf(all));
            ASSERT_EQ(PaletteOf(census), PaletteOf(expected));
            ASSERT_EQ(census.key, expected.key);
        }
    }
}

TEST(AlderVariants, TellingEntries) {
    struct Entry {
        std::uint32_t key;
        Neighbourhood palette;
        int memberCode;  // 0: key 1, which has none
        std::string_view variant;
    };
    const Entry entries[] = {
        {1, BlockWithPalette({1}), 0, "B3/S23"},
        {2, BlockWithPalette({2}), 3887, "B34678/S23478"},
        {3, BlockWithPalette({3}), 3886, "B34678/S2347"},
        {5, BlockWithPalette({5}), 3878, "B3468/S2347"},
        {24, BlockWithPalette({24}), 3760, "B3456/S236"},
        {25, BlockWithPalette({25}), 3755, "B345678/S238"},
        {27, BlockWithPalette({1, 2}), 3753, "B34567/S238"},
        {28, BlockWithPalette({1, 3}), 3752, "B34567/S23"},
        {53, BlockWithPalette({2, 3}), 3716, "B345/S237"},
        {255, BlockWithPalette({255}), 3361, "B36/S2348"},
        {544, BlockWithPalette({20, 44}), 3072, "B3/S23"},
        {599, BlockWithPalette({23, 24}), 2981, "B3456/S2478"},
        {678, BlockWithPalette({1, 2, 3}), 2893, "B347/S24578"},
        {1329, BlockWithPalette({2, 3, 4}), 2234, "B35678/S26"},
        {1980, BlockWithPalette({3, 4, 5}), 1376, "B36/S345"},
        {2474, BlockWithPalette({3, 23, 24}), 769, "B34/S48"},
        {2621, BlockWithPalette({100, 121}), 215, "B358/S5678"},
        {2622, BlockWithPalette({100, 122}), 213, "B35/S5678"},
        // Outside the table: the default.
        {0, {}, 0, "B3/S23"},
        {2623, BlockWithPalette({100, 123}), 0, "B3/S23"},
        {16954, BlockWithPalette({1, 2, 3, 4}), 0, "B3/S23"},
        {4294967295u, BlockWithPalette({-1}), 0, "B3/S23"},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.key);
        EXPECT_EQ(TakeCensus(entry.palette).key, entry.key);
        EXPECT_EQ(VariantForKey(entry.key), FromNotation(entry.variant));
        // Rows without a code skip the table read. For key 0 the index key - 2 would wrap, and for
        // keys above 2622 it would run past the last code, which sits at index 2620.
        if (entry.memberCode != 0) {
            EXPECT_EQ(alder::kMemberCodesDescending[entry.key - 2], entry.memberCode);
            EXPECT_EQ(alder::DecodeVariant(entry.memberCode), FromNotation(entry.variant));
        }
    }
    EXPECT_EQ(alder::DecodeVariant(213), FromNotation("B35/S5678"));
}

TEST(AlderVariants, WholeTable) {
    const auto& codes = alder::kMemberCodesDescending;
    EXPECT_EQ(codes.size(), 2621u);
    EXPECT_EQ(std::set<int>(codes.begin(), codes.end()).size(), 2621u);
    EXPECT_EQ(codes.front(), 3887);
    EXPECT_EQ(codes.back(), 213);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 4095), 0);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), 0);

    const Variant b3s23 = FromNotation("B3/S23");
    std::set<std::pair<int, int>> distinct;
    std::vector<std::uint32_t> keysOfB3S23;
    for (std::uint32_t key = 1; key <= 2622; ++key) {
        const Variant v = VariantForKey(key);
        distinct.insert({v.birth, v.survival});
        if (v == b3s23) keysOfB3S23.push_back(key);
        EXPECT_EQ(v.birth & 0b1111u, 0b1000u) << "key " << key;  // B3 set, B0-B2 clear
        EXPECT_EQ(v.survival & 0b11u, 0u) << "key " << key;      // S0, S1 clear
        EXPECT_LT(v.birth | v.survival, 1u << 9) << "key " << key;
    }
    // The 2622 keys give one variant fewer than their number because B3/S23 comes twice: for key
    // 1, which has no code, and for key 544 through code 3072.
    EXPECT_EQ(distinct.size(), 2621u);
    EXPECT_EQ(keysOfB3S23, (std::vector<std::uint32_t>{1, 544}));
    for (const std::uint32_t key : {0u, 2623u, 2624u, 16954u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(VariantForKey(key), b3s23) << "key " << key;
    }
}

struct NextStateCase {
    std::string_view what;
    Neighbourhood block;
    std::uint32_t key;
    std::string_view variant;
    CellState expected;
};

TEST(Alder, Examples) {
    const NextStateCase cases[] = {
        {"empty block", {}, 0, "B3/S23", 0},
        {"born, but no diagonal neighbour", {.n = 1, .w = 1, .e = 1}, 1, "B3/S23", 0},
        {"born from the diagonal", {.nw = 1, .n = 1, .e = 1}, 1, "B3/S23", 1},
        {"the diagonal state, though 9 is more frequent", {.nw = 1, .n = 9, .e = 9}, 34, "B34578/S236", 1},
        {"born from the largest diagonal", {.nw = 2, .n = 1, .ne = 1}, 27, "B34567/S238", 2},
        {"born on four, no diagonal", {.n = 2, .w = 2, .e = 2, .s = 2}, 2, "B34678/S23478", 0},
        {"survives on two", {.n = 1, .c = 1, .s = 1}, 1, "B3/S23", 1},
        {"most frequent replaced by least frequent", {.n = 5, .c = 5, .e = 7, .s = 5}, 132, "B348/S2367", 7},
        {"c is not the most frequent", {.n = 5, .w = 5, .c = 7, .s = 5}, 132, "B348/S2367", 7},
        {"largest multiplicity only 2", {.n = 5, .w = 7, .c = 5}, 132, "B348/S2367", 5},
        {"XOR of the least frequent", {.n = 4, .w = 2, .c = 4, .e = 1, .s = 4}, 679, "B347/S2457", 3},
        {"shared largest multiplicity",
         {.nw = 3, .n = 3, .ne = 4, .c = 3, .e = 4, .se = 4},
         79,
         "B3478/S2358",
         3},
        {"all nine 2", {2, 2, 2, 2, 2, 2, 2, 2, 2}, 2, "B34678/S23478", 2},
        {"all nine 7", {7, 7, 7, 7, 7, 7, 7, 7, 7}, 7, "B3478/S2347", 0},
        {"lone cell", {.c = 9}, 9, "B34568/S23568", 0},
        {"seven states, key wrapped",
         {.nw = 9, .n = 206, .ne = 211, .w = 218, .c = 238, .e = 239, .sw = 240},
         169,
         "B3568/S23468",
         238},
        {"seven states, other wrapped key",
         {.nw = 9, .n = 206, .ne = 211, .w = 218, .c = 238, .e = 239, .sw = 244},
         173,
         "B35678/S23478",
         0},
        // Beyond the valid states the same steps apply.
        {"out-of-range states outside the table", {.n = 5000, .w = 7, .c = 5000, .s = 5000}, 5175, "B3/S23", 7},
        {"extreme states", {.n = kMin, .c = kMin, .e = 1, .s = kMin}, 0x80000001u, "B3/S23", 1},
        {"negative state wraps the key into the table",
         {.n = -1, .w = 27, .c = 27, .e = 27, .s = 27},
         2,
         "B34678/S23478",
         -1},
        {"a negative diagonal loses to an empty one",
         {.nw = -3, .n = 1, .ne = -3},
         4294967222u,
         "B3/S23",
         0},
        // Two states share the largest multiplicity and their XOR is c, so c
        // turns into the XOR of the least frequent states (c and the negative
        // one, which wraps the key into the table).
        {"XOR of the most frequent equals c",
         {.nw = 1, .n = 1, .ne = 1, .w = 2, .c = 3, .e = 2, .sw = 2, .s = -948328779},
         3,
         "B34678/S2347",
         3 ^ -948328779},
    };
    std::vector<RuleCase> ruleCases;
    for (const auto& example : cases) {
        SCOPED_TRACE(example.what);
        // Key, variant and state are checked in the order the rule uses them, so the first failure
        // shows the stage. With 5 at n, c and s and 7 at e, the key is 5 * 25 + 7 = 132, its
        // variant B348/S2367 lets c survive on three, and the 5 turns into 7.
        EXPECT_EQ(TakeCensus(example.block).key, example.key);
        EXPECT_EQ(VariantForKey(example.key), FromNotation(example.variant));
        EXPECT_EQ(alder::ExactNextState(example.block), example.expected);
        ruleCases.push_back({example.what, example.block, example.expected});
    }
    ExpectRuleCases("alder", ruleCases);
    // Neither the generation nor the position matters.
    EXPECT_EQ(NextState(-98765, {.n = 5, .c = 5, .e = 7, .s = 5}), 7);
}

// Blocks drawn from several mixes: few states (high multiplicities), many
// states (wrapped keys), palettes whose keys land in the table.
class BlockSource {
public:
    explicit BlockSource(std::uint32_t seed) : engine_(seed) {}

    Neighbourhood Next() {
        // Drawn once per block, so all nine cells follow one distribution; a draw per cell would
        // blur the kinds of block into one.
        const auto mix = static_cast<std::uint32_t>(engine_() % 5);
        std::array<CellState, 9> v{};
        for (auto& s : v) s = State(mix);
        return BlockOf(v);
    }

private:
    CellState State(std::uint32_t mix) {
        // The roll decides whether a cell is empty, and a further draw picks its state, within
        // 0..255 in each branch. Mix 0 has three states to choose from, so multiplicities run
        // high. Mix 1 fills about nine cells in ten, which makes long palettes common. Mix 3 adds
        // 100 to 129, where 100 with 122 gives 2622, the last key of the table, and 100 with 123
        // falls just outside.
        const auto roll = engine_() % 100;
        switch (mix) {
            case 0: return roll < 40 ? 0 : static_cast<CellState>(1 + engine_() % 3);
            case 1: return roll < 10 ? 0 : static_cast<CellState>(engine_() % 256);
            case 2: return roll < 50 ? 0 : static_cast<CellState>(1 + engine_() % 24);
            case 3: return roll < 30 ? 0 : roll < 90 ? static_cast<CellState>(1 + engine_() % 5)
                                                     : static_cast<CellState>(100 + engine_() % 30);
            default: return roll < 75 ? 0 : static_cast<CellState>(engine_() % 256);
        }
    }
    std::mt19937 engine_;
};

TEST(Alder, FastPathMatchesExactSteps) {
    BlockSource source(77);
    ArgSource args(78);
    for (int i = 0; i < 1'500'000; ++i) {
        // A third of the blocks come from the shared argument source, the rest from the mixes
        // above. ExactNextState is the yardstick for both other functions, and the first bad block
        // ends the run, so a broken path prints one report instead of a flood.
        const Neighbourhood b = i % 3 == 0 ? args.StateArgs().block : source.Next();
        const CellState expected = alder::ExactNextState(b);
        if (alder::ByteNextState(b) != expected || NextState(0, b) != expected) {
            ADD_FAILURE() << "block " << b << ": expected " << expected
                          << ", fast " << alder::ByteNextState(b);
            return;
        }
    }
}

}  // namespace
}  // namespace grove::test

// An independent, literal model of the rule, written step by step from its
// description (plain sorts and loops, nothing shared with the rule's code),
// and a comparison of the built plug-in against it on many blocks.
namespace grove::test {
namespace {

// The multiplicities add up to the number of non-zero cells, c included, whereas occupied counts
// neighbours alone.
struct ReferenceCensus {
    std::vector<std::pair<CellState, int>> palette;  // (state, multiplicity), largest state first
    std::uint32_t key = 0;
    int occupied = 0;
};

ReferenceCensus ReferenceCensusOf(const Neighbourhood& b) {
    std::array<CellState, 9> nine = {b.nw, b.n, b.ne, b.w, b.c, b.e, b.sw, b.s, b.se};
    // Sorting puts equal states side by side, so comparing each one with the last palette entry is
    // enough to count it. Zeros fall between the positive and the negative states and are skipped
    // there.
    std::sort(nine.begin(), nine.end(), std::greater<>());
    ReferenceCensus census;
    for (const CellState v : nine) {
        if (v == 0) continue;
        if (!census.palette.empty() && census.palette.back().first == v) {
            ++census.palette.back().second;
        } else {
            census.palette.emplace_back(v, 1);
        }
    }
    // Smallest state first; the largest ends up as the last base-25 digit.
    for (auto it = census.palette.rbegin(); it != census.palette.rend(); ++it) {
        // For 1, 2, 3 the key runs 1, then 1 * 25 + 2 = 27, then 27 * 25 + 3 = 678. Unsigned
        // arithmetic makes overflow wrap modulo 2^32 instead of being undefined, and -1 enters as
        // 2^32 - 1, so {-1, 26} ends at 1.
        census.key = census.key * 25u + static_cast<std::uint32_t>(it->first);
    }
    int nonZero = 0;
    for (const auto& entry : census.palette) nonZero += entry.second;
    census.occupied = nonZero - (b.c != 0 ? 1 : 0);
    return census;
}

// The member codes exactly as listed, a-b meaning every code from a to b.
constexpr std::string_view kReferenceMemberRanges =
    "213, 215, 221, 223, 245, 247, 253, 255, 324-325, 327, 333, 335-340, 342, 345, 347-348, 350, 352-372, 374, "
    "376-380, 382, 412-415, 432-511, "
    "597, 599, 605, 607, 628-631, 636-639, 768-769, 772-860, 862, 864-884, 886, 888-891, 896-938, 940-941, "
    "944-975, 978, 984-987, 993-996, 998-1001, "
    "1073, 1075, 1077, 1079, 1084-1363, 1368-1370, 1376-1395, 1400-1403, 1408-1491, 1497, 1499, 1504-1519, "
    "1536-1709, 1712-1775, 1792-1871, 1888-1903, 1920-1932, 1934, 1936-1943, 1952-1955, 1959-1960, 1962-1964, "
    "1966-1967, 1972-1973, 1980-1981, "
    "2080-2803, 2808-2811, 2816-2931, 2936-2938, 2944-2991, 2993, 2995, 2997, 2999, 3008-3027, 3032-3035, "
    "3040-3055, "
    "3072-3391, 3430-3431, 3434-3435, 3456-3519, 3561, 3563, 3584-3663, 3678, 3680-3695, 3712-3726, 3728-3732, "
    "3734, 3736-3739, 3744-3747, 3752-3755, 3760-3763, 3768-3771, 3792-3795, 3824-3827, 3851, 3854-3855, 3878, "
    "3884, 3886-3887";

// The index is the number of occupied neighbours, 0 to 8. All flags start false, so B0 to B2, S0
// and S1, which the decoder below does not touch, stay off.
struct ReferenceVariant {
    std::array<bool, 9> birth{};
    std::array<bool, 9> survival{};
};

// A code has twelve bits: S2, S3, then B4, S4, B5, S5 and so on down to S8 at bit 0. B3 has no
// bit, as it is always on. 213 is 128 + 64 + 16 + 4 + 1, so bits 7, 6, 4, 2 and 0 are set, which
// are B5, S5, S6, S7 and S8: B35/S5678. 3072 has bits 11 and 10 alone: B3/S23.
ReferenceVariant ReferenceDecode(int code) {
    ReferenceVariant v;
    v.birth[3] = true;
    // The shift binds tighter than the &, so this tests bit 11 of the code.
    v.survival[2] = (code >> 11 & 1) != 0;
    v.survival[3] = (code >> 10 & 1) != 0;
    for (int count = 4; count <= 8; ++count) {
        const int birthBit = 9 - 2 * (count - 4);  // B4 at bit 9 ... B8 at bit 1
        v.birth[static_cast<std::size_t>(count)] = (code >> birthBit & 1) != 0;
        v.survival[static_cast<std::size_t>(count)] = (code >> (birthBit - 1) & 1) != 0;
    }
    return v;
}

const std::vector<ReferenceVariant>& ReferenceTable() {  // index = key, keys 1..2622
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<ReferenceVariant> table = [] {
        std::vector<int> codes;
        std::string_view rest = kReferenceMemberRanges;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            std::string item(rest.substr(0, comma));
            // After the last comma find gives npos: the item has then taken all that was left, and
            // an empty rest ends the loop.
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            const auto dash = item.find('-');
            // stoi skips the space that follows a comma. " 324-325" splits at the dash into 324
            // and 325; without a dash substr takes the whole item, and the range is that one code.
            const int first = std::stoi(item.substr(0, dash));
            const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
            for (int code = first; code <= last; ++code) codes.push_back(code);
        }
        std::sort(codes.begin(), codes.end(), std::greater<>());
        // Slot 0 is never looked up, slot 1 is set by hand, and the codes follow in falling order,
        // so 3887 lands on key 2 and 213 on key 2622. More than 2621 codes would write past the
        // end, so the list and this size must change together.
        std::vector<ReferenceVariant> t(2623);
        t[1] = ReferenceDecode(3072);
        for (std::size_t n = 1; n <= codes.size(); ++n) t[n + 1] = ReferenceDecode(codes[n - 1]);
        return t;
    }();
    return table;
}

ReferenceVariant ReferenceVariantFor(std::uint32_t key) {
    // Subtracting first lets one comparison cover both ends: key 0 wraps to 0xFFFFFFFF and fails,
    // while 2622 gives 2621 and is the last to pass.
    if (key - 1u <= 2621u) return ReferenceTable()[key];
    return ReferenceDecode(3072);
}

// The count first decides whether c may be born or survive; only then is the state chosen. An
// empty c takes the largest diagonal state. A filled one keeps its own, unless some state occurs
// more than twice and c equals the XOR of the most frequent states; then it becomes the XOR of the
// least frequent ones.
CellState ReferenceAlder(const Neighbourhood& b) {
    const ReferenceCensus census = ReferenceCensusOf(b);
    const ReferenceVariant variant = ReferenceVariantFor(census.key);
    const auto count = static_cast<std::size_t>(census.occupied);
    if (b.c == 0) {
        if (!variant.birth[count]) return 0;
        // Orthogonal neighbours count toward the birth but lend no state. With 1 at n, w and e the
        // count of 3 allows a birth, yet the diagonals are all 0 and so is the result.
        return std::max({b.nw, b.ne, b.sw, b.se});
    }
    if (!variant.survival[count]) return 0;
    std::array<CellState, 10> multiplicityXor{};  // index j = 1..9
    int smallest = 0;
    int largest = 0;
    for (const auto& [state, multiplicity] : census.palette) {
        // Each slot gathers the XOR of the states that share a multiplicity, so a state alone in
        // its slot stands there as itself. Three 3s and three 4s leave 3 ^ 4 = 7 in slot 3, which
        // equals neither, and c stays as it is.
        multiplicityXor[static_cast<std::size_t>(multiplicity)] ^= state;
        // Multiplicities start at 1, so 0 can mean that none has been seen. c is non-zero here, so
        // the palette has at least one entry and both bounds end up at 1 or more.
        smallest = smallest == 0 ? multiplicity : std::min(smallest, multiplicity);
        largest = std::max(largest, multiplicity);
    }
    if (largest > 2 && b.c == multiplicityXor[static_cast<std::size_t>(largest)]) {
        // If a single state fills the block, smallest and largest name the same slot: nine 2s give
        // 2 again.
        return multiplicityXor[static_cast<std::size_t>(smallest)];
    }
    return b.c;
}

// Pins the model to fixed results by itself. The tests below take its answers as the expected
// ones, so a slip in the model would otherwise look like a fault in the rule.
TEST(AlderReference, ModelAgreesWithTheWorkedExamples) {
    EXPECT_EQ(ReferenceCensusOf(BlockWithPalette({9, 206, 211, 218, 238, 239, 240})).key, 169u);
    EXPECT_EQ(ReferenceCensusOf(BlockWithPalette({9, 206, 211, 218, 238, 239, 244})).key, 173u);
    EXPECT_EQ(ReferenceCensusOf(BlockWithPalette({1, 30})).key, 55u);
    EXPECT_EQ(ReferenceCensusOf(BlockWithPalette({1, 2, 3, 4})).key, 16954u);
    EXPECT_EQ(ReferenceCensusOf({.nw = 3, .n = 3, .ne = 2, .w = 1, .c = 1}).occupied, 4);
    // n = s = c = 4, w = 2, e = 1 survives as 2 ^ 1.
    EXPECT_EQ(ReferenceAlder({.n = 4, .w = 2, .c = 4, .e = 1, .s = 4}), 3);
    EXPECT_EQ(ReferenceAlder({.nw = 9, .n = 206, .ne = 211, .w = 218, .c = 238, .e = 239, .sw = 240}), 238);
    EXPECT_EQ(ReferenceAlder({.nw = 9, .n = 206, .ne = 211, .w = 218, .c = 238, .e = 239, .sw = 244}), 0);
    // Telling entries by palette key, checked through their keys' variants.
    const auto notation = [](std::uint32_t key) {
        const ReferenceVariant v = ReferenceVariantFor(key);
        std::string text = "B";
        for (int i = 0; i <= 8; ++i) if (v.birth[static_cast<std::size_t>(i)]) text += static_cast<char>('0' + i);
        text += "/S";
        for (int i = 0; i <= 8; ++i) if (v.survival[static_cast<std::size_t>(i)]) text += static_cast<char>('0' + i);
        return text;
    };
    EXPECT_EQ(notation(2), "B34678/S23478");
    EXPECT_EQ(notation(25), "B345678/S238");
    EXPECT_EQ(notation(544), "B3/S23");
    EXPECT_EQ(notation(1980), "B36/S345");
    EXPECT_EQ(notation(2621), "B358/S5678");
    EXPECT_EQ(notation(2622), "B35/S5678");
    EXPECT_EQ(notation(2623), "B3/S23");
    EXPECT_EQ(notation(0), "B3/S23");
}

TEST(AlderReference, EveryKeyGivesTheModelsVariant) {
    // Sets bit i for count i, so that a whole variant compares with one ==. The | yields a wider
    // type than the mask, hence the cast back.
    const auto asMasks = [](const ReferenceVariant& v) {
        Variant masks{0, 0};
        for (std::size_t i = 0; i <= 8; ++i) {
            if (v.birth[i]) masks.birth = static_cast<std::uint16_t>(masks.birth | (1u << i));
            if (v.survival[i]) masks.survival = static_cast<std::uint16_t>(masks.survival | (1u << i));
        }
        return masks;
    };
    std::vector<std::uint32_t> keys = {16954u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    // Runs from the empty key through the whole table and 78 keys past it. The four keys above
    // probe far outside, on both sides of the point where a signed key would turn negative.
    for (std::uint32_t key = 0; key <= 2700; ++key) keys.push_back(key);
    for (const std::uint32_t key : keys) {
        EXPECT_EQ(VariantForKey(key), asMasks(ReferenceVariantFor(key))) << "key " << key;
    }
}

// Blocks leaning toward what the rule singles out: few distinct states so
// that multiplicities repeat, keys around the table's ends, palettes long
// enough to wrap the key, shared multiplicities, and full-range values.
class ReferenceBlocks {
public:
    explicit ReferenceBlocks(std::uint64_t seed) : engine_(seed), args_(seed + 1) {}

    Neighbourhood Next() {
        // Case 0 keeps its states below 25, so no digit of the key spills over. Case 1 reaches
        // 130, wide enough for 100 and 122 to hit the table's last key. Case 2 picks seven to nine
        // states and leaves few cells empty. Cases 4 and 5 go beyond the valid states. Case 6
        // builds its key on purpose, as a random long palette would almost never land on one of
        // 2622 keys out of 2^32.
        switch (engine_() % 8) {
            case 0: return FromAlphabet(SmallStates(2 + Below(3), 1, 24), 30);
            case 1: return FromAlphabet(SmallStates(1 + Below(3), 1, 130), 35);
            case 2: return FromAlphabet(SmallStates(7 + Below(3), 1, 255), 5);
            // Unqualified, the name would find the array version of BlockOf in the unnamed
            // namespace, which hides the one that takes a generator.
            case 3: return grove::test::BlockOf([&] { return args_.State(); });
            case 4: return FromAlphabet(Awkward(1 + Below(4)), 30);
            case 5: return grove::test::BlockOf([&] { return args_.AnyValue(); });
            case 6: return WrappedIntoTable();
            default: return FromAlphabet(SmallStates(1 + Below(2), 1, 8), 20);
        }
    }

private:
    // Seven to nine distinct states whose key wraps into 1..2622: the
    // smallest state is solved for, as 25 is invertible modulo 2^32.
    Neighbourhood WrappedIntoTable() {
        // The key equals smallest * 25^(count - 1) + rest modulo 2^32, where rest comes from the
        // other states. Drawing those and a target key first leaves the smallest state as the one
        // unknown.
        const int count = 7 + Below(3);
        std::vector<CellState> larger;
        while (larger.size() < static_cast<std::size_t>(count - 1)) {
            const CellState v = Below(2) == 0 ? Between(1, 255) : args_.AnyValue();
            // A zero would drop out of the palette and a repeat would merge with its twin; either
            // would shorten the palette and shift the place of the smallest state.
            if (v != 0 && std::find(larger.begin(), larger.end(), v) == larger.end()) larger.push_back(v);
        }
        // Ascending order is what the base-25 fold below expects, and it puts the bound for the
        // smallest state at the front.
        std::sort(larger.begin(), larger.end());
        std::uint32_t rest = 0;
        for (const CellState v : larger) {
            rest = rest * 25u + static_cast<std::uint32_t>(v);
        }
        std::uint32_t inverse = 25u;  // Newton steps: 25 * inverse == 1 modulo 2^32
        // 25 * 25 = 625 is 1 modulo 16, so the start is right in its low 4 bits. Each step doubles
        // that to 8, 16 and 32; the steps after the third change nothing.
        for (int i = 0; i < 5; ++i) inverse *= 2u - 25u * inverse;
        std::uint32_t inversePower = 1;
        // Runs count - 1 times, matching the power of 25 that the smallest state is multiplied by.
        for (int i = 1; i < count; ++i) inversePower *= inverse;
        const auto target = static_cast<std::uint32_t>(Between(1, 2622));
        const auto smallest = static_cast<CellState>((target - rest) * inversePower);
        // The solution fits only if it is non-zero and really below the others; otherwise it would
        // take another place in the key and miss the target. The fallback block still has a usable
        // palette, but its key is not steered.
        if (smallest == 0 || smallest >= larger.front()) return FromAlphabet(larger, 0);  // rare: no such palette
        std::vector<CellState> nine = larger;
        // Repeats of states already chosen fill the block up to nine cells: they raise
        // multiplicities but leave the palette, and so the key, unchanged.
        nine.push_back(smallest);
        while (nine.size() < 9) nine.push_back(nine[static_cast<std::size_t>(Below(count))]);
        // Position does not affect the key, but it decides which state is c and so which one the
        // rule may replace.
        std::shuffle(nine.begin(), nine.end(), engine_);
        return {nine[0], nine[1], nine[2], nine[3], nine[4], nine[5], nine[6], nine[7], nine[8]};
    }

    // Gives 0 to n - 1; n must be positive, as 0 would divide by zero.
    int Below(int n) { return static_cast<int>(engine_() % static_cast<std::uint64_t>(n)); }
    // Both ends are included: Between(1, 255) adds 0 to 254 to 1.
    CellState Between(int lo, int hi) { return static_cast<CellState>(lo + Below(hi - lo + 1)); }

    // Draws are independent, so a state can repeat and the palette can be shorter than count.
    std::vector<CellState> SmallStates(int count, int lo, int hi) {
        std::vector<CellState> states;
        for (int i = 0; i < count; ++i) states.push_back(Between(lo, hi));
        return states;
    }
    std::vector<CellState> Awkward(int count) {
        std::vector<CellState> states;
        for (int i = 0; i < count; ++i) {
            // A quarter of the states span the full range, a quarter lie within 300 of zero on
            // either side, and half are small positive ones, so negative and ordinary states meet
            // in one block.
            const int roll = Below(4);
            states.push_back(roll == 0 ? args_.AnyValue() : roll == 1 ? Between(-300, 300) : Between(1, 30));
        }
        return states;
    }
    // Each cell is 0 with the given percentage, else one of the alphabet.
    Neighbourhood FromAlphabet(const std::vector<CellState>& alphabet, int zeroPercent) {
        return grove::test::BlockOf([&] {
            // With 0 percent this never holds, so a cell is then empty only if the alphabet itself
            // contains 0.
            if (Below(100) < zeroPercent) return CellState{0};
            // The alphabet must not be empty; the callers here pass at least one state.
            return alphabet[static_cast<std::size_t>(Below(static_cast<int>(alphabet.size())))];
        });
    }

    std::mt19937_64 engine_;
    ArgSource args_;
};

TEST(AlderReference, EveryBlockOfSmallStates) {
    ReferenceCheck check("alder");
    // These states form no more than eight palettes, with keys 0, 1, 2, 3, 27, 28, 53 and 678. The
    // test is thus thorough in arrangements and multiplicities, while the random blocks below
    // spread over the keys.
    constexpr std::array<CellState, 4> kStates = {0, 1, 2, 3};
    ForEveryBlock(kStates, kStates, [&](const Neighbourhood& b) { check(0, b, ReferenceAlder(b)); });
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

TEST(AlderReference, RandomBlocks) {
    ReferenceCheck check("alder");
    ReferenceBlocks blocks(2024);
    ArgSource generations(99);
    // Stops after ten mismatches, enough to show a pattern without flooding the log.
    for (int i = 0; i < 1'000'000 && check.mismatches() < 10; ++i) {
        const Neighbourhood b = blocks.Next();
        // The model takes no generation, so a plug-in whose result varied with this arbitrary one
        // would show up as a mismatch.
        check(generations.AnyValue(), b, ReferenceAlder(b));
    }
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

}  // namespace
}  // namespace grove::test
