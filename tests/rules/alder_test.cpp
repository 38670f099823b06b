#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string_view>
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

constexpr CellState kMin = std::numeric_limits<CellState>::min();

constexpr std::array<CellState, 9> NineOf(const Neighbourhood& b) {
    return {b.nw, b.n, b.ne, b.w, b.c, b.e, b.sw, b.s, b.se};
}

constexpr Neighbourhood BlockOf(const std::array<CellState, 9>& v) {
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
}

// A block holding the given states once each, from nw on.
Neighbourhood BlockWithPalette(std::initializer_list<CellState> states) {
    std::array<CellState, 9> nine{};
    std::copy(states.begin(), states.end(), nine.begin());
    return BlockOf(nine);
}

// "B34678/S23478" as flag masks.
Variant FromNotation(std::string_view text) {
    Variant v{0, 0};
    auto* mask = &v.birth;
    for (const char ch : text) {
        if (ch == 'S') mask = &v.survival;
        if (ch >= '0' && ch <= '8') *mask = static_cast<std::uint16_t>(*mask | (1u << (ch - '0')));
    }
    return v;
}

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
        const Census expected = TakeCensus(block);
        const auto nine = NineOf(block);
        // Every order of the eight neighbours: the whole census stays.
        std::array<CellState, 8> neighbours = {nine[0], nine[1], nine[2], nine[3],
                                               nine[5], nine[6], nine[7], nine[8]};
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
        const auto mix = static_cast<std::uint32_t>(engine_() % 5);
        std::array<CellState, 9> v{};
        for (auto& s : v) s = State(mix);
        return BlockOf(v);
    }

private:
    CellState State(std::uint32_t mix) {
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
        const Neighbourhood b = i % 3 == 0 ? args.StateArgs().block : source.Next();
        const CellState expected = alder::ExactNextState(b);
        if (alder::ValidStatesNextState(b) != expected || NextState(0, b) != expected) {
            ADD_FAILURE() << "block " << b << ": expected " << expected
                          << ", fast " << alder::ValidStatesNextState(b);
            return;
        }
    }
}

}  // namespace
}  // namespace grove::test
