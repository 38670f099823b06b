// maple: examples and a reference of the history shift.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>

#include "rule_cases.h"

namespace grove::test {
namespace {

// Checks the maple step in two ways. Fixed cases pin the edges of the sum windows, the dropped top
// bit and wrapping arithmetic. ReferenceMaple then recomputes the result for 1.5 million blocks
// that MapleBlockSource draws from one seeded engine, and ReferenceCheck counts the disagreements.
// Both parts work on the same quantities: a neighbour sum that decides one new bit, and a cell
// value that is doubled to make room for it.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// A cell c whose eight neighbours add up to sum (at most 2040), spread over
// them in steps of up to 255 from the diagonal and orthogonal ends.
constexpr Neighbourhood WithSum(CellState c, CellState sum) {
    // The first four parts go to the diagonals and the last four to the orthogonals, so an
    // orthogonal is nonzero only once the sum passes 4 * 255 = 1020. A sum of 300 gives nw = 255
    // and ne = 45. Anything above 2040 would be lost without notice.
    CellState part[8] = {};
    for (auto& v : part) {
        v = sum < 255 ? sum : 255;
        sum -= v;
    }
    return {part[0], part[4], part[1], part[5], c, part[6], part[2], part[7], part[3]};
}

// A cell of 200 doubles to 400, loses 256 and gives 144, or 145 with a birth. In the wrapping case
// the orthogonals add up to kMax + kMax + 2, which is 0 modulo 2^32, so the diagonal 12 alone
// decides the birth.
constexpr RuleCase kMapleCases[] = {
    {"empty", WithSum(0, 0), 0},
    {"alive, sum 8 survives", WithSum(1, 8), 3},
    {"alive, sum 7 dies", WithSum(1, 7), 2},
    {"alive, sum 127 survives", WithSum(1, 127), 3},
    {"alive, sum 128 dies", WithSum(1, 128), 2},
    {"dead, sum 11", WithSum(0, 11), 0},
    {"dead, sum 12", WithSum(0, 12), 1},
    {"dead, sum 14", WithSum(0, 14), 1},
    {"dead, sum 15", WithSum(0, 15), 0},
    {"dead, sum 134", WithSum(0, 134), 0},
    {"dead, sum 135", WithSum(0, 135), 1},
    {"dead, sum 138", WithSum(0, 138), 1},
    {"dead, sum 139", WithSum(0, 139), 0},
    {"dead, sum 258", WithSum(0, 258), 0},
    {"dead, sum 259", WithSum(0, 259), 1},
    {"dead, sum 262", WithSum(0, 262), 1},
    {"dead, sum 263", WithSum(0, 263), 0},
    {"dead, sum 383", WithSum(0, 383), 0},
    {"dead, sum 2040", WithSum(0, 2040), 0},
    {"oldest bit, born", WithSum(128, 12), 1},
    {"oldest bit drops out", WithSum(128, 0), 0},
    {"full history survives", WithSum(255, 8), 255},
    {"full history dies", WithSum(255, 0), 254},
    {"200, nothing", WithSum(200, 0), 144},
    {"200, born", WithSum(200, 13), 145},
    {"3, survives", WithSum(3, 100), 7},
    {"2, not born", WithSum(2, 100), 4},
    {"2, born", WithSum(2, 13), 5},
    {"129, dies", WithSum(129, 200), 2},
    {"129, survives", WithSum(129, 50), 3},
    {"the sum skips a negative below 0", {.n = -5, .w = 10, .c = 1}, 3},
    {"the neighbour sum wraps", {.nw = 12, .n = kMax, .w = kMax, .e = 2}, 1},
    {"twice c wraps into range", WithSum(kMin + 128, 13), 1},
    {"negative odd cell", WithSum(-1, 50), 0},
    {"cell above range", WithSum(300, 13), 0},
};

TEST(Maple, Examples) {
    ExpectRuleCases("maple", kMapleCases);
    // The generation never matters.
    EXPECT_EQ(NextState(-12345, WithSum(200, 13)), 145);
    EXPECT_EQ(NextState(kMin, WithSum(1, 8)), 3);
}

// A literal reading of the rule, step by step, for comparison with the code.
// Sums wrap modulo 2^32.
std::int32_t WrappedSum(std::int64_t a, std::int64_t b) {
    // The addition is done in 64 bits, where two 32-bit values cannot overflow; the casts then
    // keep the low 32 bits, so kMax + kMax becomes -2.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(a + b)));
}

// The callers put a 0 among the five values. Without negatives that 0 is the one dropped and all
// four neighbours count; otherwise the lowest negative is dropped, while further negatives still
// count: {0, -5, -3, 10, 2} gives 10 + 2 + 0 - 3 = 9.
std::int32_t SumOfFourLargest(std::array<std::int32_t, 5> values) {
    std::sort(values.begin(), values.end(), std::greater<>());
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < 4; ++i) sum = WrappedSum(sum, values[i]);
    return sum;
}

CellState ReferenceMaple(const Neighbourhood& b) {
    const std::int32_t sum =
        WrappedSum(SumOfFourLargest({0, b.n, b.w, b.e, b.s}), SumOfFourLargest({0, b.nw, b.ne, b.sw, b.se}));
    std::int64_t shifted = WrappedSum(b.c, b.c);
    // One subtraction is enough for cells up to 255, whose double is at most 510. A cell of 300
    // still stands at 344 afterwards and ends as 0 in the range checks below.
    if (shifted > 255) shifted -= 256;
    const std::int64_t survivalBit = sum >= 8 && sum <= 127 ? 1 : 0;
    // The remainder opens windows at 12..14, 135..138 and 259..262. The lower bound cuts 11 off
    // the first window, and the upper bound excludes 383, where (383 - 11) % 124 is 0 again.
    const std::int64_t birthBit = sum >= 12 && sum <= 300 && (sum - 11) % 124 < 4 ? 1 : 0;
    std::int64_t even = shifted + birthBit;
    if (even < 0 || even > 255) even = 0;
    std::int64_t odd = shifted + survivalBit;
    if (odd < 0 || odd > 255) odd = 0;
    // Comparing with 0 rather than 1 matters for negative odd cells, since -1 % 2 is -1.
    return static_cast<CellState>(b.c % 2 != 0 ? odd : even);
}

// Blocks whose neighbour sums sit on and around the window edges, blocks of
// any valid states, and a share of full-range values.
class MapleBlockSource {
public:
    explicit MapleBlockSource(std::uint64_t seed) : engine_(seed) {}

    Neighbourhood Block() {
        std::array<std::int32_t, 8> ring{};
        const auto pick = Below(10);
        if (pick < 6) {
            SpreadSum(ring, TargetSum());
        } else if (pick < 8) {
            for (auto& v : ring) v = Below(3) == 0 ? 0 : static_cast<std::int32_t>(Below(256));
        } else {
            for (auto& v : ring) v = Below(2) == 0 ? Any() : static_cast<std::int32_t>(Below(40));
        }
        return {ring[0], ring[1], ring[2], ring[3], Cell(), ring[4], ring[5], ring[6], ring[7]};
    }

    std::int32_t Any() {
        static constexpr std::array<std::int32_t, 9> kAwkward = {-1, -2, 256, 300, -256, kMin, kMax, kMin + 1, kMax - 1};
        // Half the draws come from the awkward list, because a plain 32-bit draw would hardly ever
        // hit values such as 256 or kMin.
        if (Below(2) == 0) return kAwkward[Below(kAwkward.size())];
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(engine_()));
    }

private:
    static constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    static constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

    std::size_t Below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }

    std::int32_t TargetSum() {
        static constexpr std::array<std::int32_t, 20> kEdges = {0,   7,   8,   11,  12,  14,  15,  127, 128, 134,
                                                                135, 138, 139, 258, 259, 262, 263, 300, 301, 383};
        if (Below(3) == 0) return static_cast<std::int32_t>(Below(2041));
        return kEdges[Below(kEdges.size())];
    }

    // Splits sum over the eight neighbours at random, each at most 255.
    void SpreadSum(std::array<std::int32_t, 8>& ring, std::int32_t sum) {
        // Needs a zeroed ring and a sum of at most 8 * 255 = 2040; with more, every neighbour
        // would fill up and the loop would not end. Each step adds at least 1 and at most what is
        // left, so the ring adds up to exactly the target.
        while (sum > 0) {
            auto& v = ring[Below(8)];
            const auto room = static_cast<std::size_t>(std::min(255 - v, sum));
            if (room == 0) continue;
            const auto add = static_cast<std::int32_t>(1 + Below(Below(2) == 0 ? room : std::min<std::size_t>(room, 3)));
            v += add;
            sum -= add;
        }
    }

    std::int32_t Cell() {
        static constexpr std::array<std::int32_t, 8> kMarked = {0, 1, 2, 127, 128, 129, 254, 255};
        const auto pick = Below(10);
        if (pick < 3) return kMarked[Below(kMarked.size())];
        if (pick < 9) return static_cast<std::int32_t>(Below(256));
        return Any();
    }

    std::mt19937_64 engine_;
};

TEST(Maple, MatchesReference) {
    ReferenceCheck check("maple");
    MapleBlockSource source(0x3a91e);
    for (int i = 0; i < 1'500'000; ++i) {
        const Neighbourhood b = source.Block();
        // Only the generation is drawn from the source in this call, after the block, so the
        // sequence of cases does not depend on the order in which the arguments are evaluated.
        check(source.Any(), b, ReferenceMaple(b));
    }
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

}  // namespace
}  // namespace grove::test
