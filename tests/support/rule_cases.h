// A table of examples for one rule, checked both against the rule's code
// compiled into the test and through the export of the built plug-in.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string_view>

#include "test_support.h"

namespace grove::test {

struct RuleCase {
    std::string_view what;
    Neighbourhood block;
    CellState expected;
    std::int32_t generation = 0;
};

inline void ExpectRuleCases(std::string_view pluginName, std::span<const RuleCase> cases) {
    const Plugin plugin(FindPlugin(pluginName).path);
    for (const auto& example : cases) {
        SCOPED_TRACE(example.what);
        EXPECT_EQ(NextState(example.generation, example.block), example.expected);
        // Column and row never matter.
        EXPECT_EQ(CallRule(plugin.rule(), example.generation, example.block, 17, -4), example.expected);
    }
}

// Holds a rule, through the built plug-in's export and compiled in, against
// the result of a plain reference, reporting the first disagreements in full.
class ReferenceCheck {
public:
    explicit ReferenceCheck(std::string_view pluginName) : plugin_(FindPlugin(pluginName).path) {}

    void operator()(std::int32_t generation, const Neighbourhood& b, CellState expected) {
        ++blocks_;
        const CellState viaExport = CallRule(plugin_.rule(), generation, b, 3, -9);
        const CellState compiledIn = NextState(generation, b);
        if ((viaExport != expected || compiledIn != expected) && mismatches_++ < 10) {
            ADD_FAILURE() << "block " << b << " generation " << generation << ": reference " << expected
                          << ", export " << viaExport << ", compiled in " << compiledIn;
        }
    }

    long blocks() const { return blocks_; }
    long mismatches() const { return mismatches_; }

private:
    const Plugin plugin_;
    long blocks_ = 0;
    long mismatches_ = 0;
};

// Holds a rule against reference(block) on `count` blocks from blocks.Next(),
// each at a generation drawn from a std::mt19937 seeded with generationSeed.
template <class Blocks, class Reference>
void ExpectMatchesReference(std::string_view pluginName, Blocks& blocks, std::uint32_t generationSeed, int count,
                            Reference reference) {
    ReferenceCheck check(pluginName);
    std::mt19937 generations(generationSeed);
    for (int i = 0; i < count; ++i) {
        const Neighbourhood b = blocks.Next();
        check(static_cast<std::int32_t>(generations()), b, reference(b));
    }
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

// Blocks for holding a rule against its reference. Each block draws its
// cell from Derived::Cell(), then Derived::NeighbourAround(c) gives the draw
// of one neighbour (from a palette around the cell, say); a share of the
// neighbours, drawn per block from none to four fifths, is empty. One block
// in ten is wild: a third of the time its cell is Derived::WildCell(), and a
// third of its neighbours are Derived::Wild().
template <class Derived>
class PaletteBlocks {
public:
    explicit PaletteBlocks(std::uint64_t seed) : engine_(seed) {}

    Neighbourhood Next() {
        Derived& self = static_cast<Derived&>(*this);
        const bool wild = engine_() % 10 == 0;
        const CellState c = wild && Draw(3) == 0 ? self.WildCell() : self.Cell();
        const auto neighbour = self.NeighbourAround(c);
        const auto emptyShare = static_cast<std::uint32_t>(engine_() % 5);
        Neighbourhood b = BlockOf([&]() -> CellState {
            if (wild && engine_() % 3 == 0) return self.Wild();
            if (engine_() % 5 < emptyShare) return 0;
            return neighbour();
        });
        b.c = c;
        return b;
    }

protected:
    std::uint32_t Draw(std::uint32_t n) { return static_cast<std::uint32_t>(engine_() % n); }
    CellState Byte() { return static_cast<CellState>(Draw(256)); }
    CellState Small() { return static_cast<CellState>(Draw(16)); }

    // A value outside the state range: half the time one of `awkward`, else any.
    CellState WildValue(std::span<const CellState> awkward) {
        if (Draw(2) == 0) return awkward[Draw(static_cast<std::uint32_t>(awkward.size()))];
        return static_cast<CellState>(static_cast<std::uint32_t>(engine_()));
    }

    std::mt19937_64 engine_;
};

// The next state compiled in, at generation 0, must be literal(b).
template <CellState (*Literal)(const Neighbourhood&)>
void ExpectLiteral(const Neighbourhood& b) {
    ASSERT_EQ(NextState(0, b), Literal(b)) << b;
}

// v where it lies in 0..255, else 0.
template <class Value>
Value ZeroOutsideStates(Value v) {
    return v < 0 || v > 255 ? 0 : v;
}

}  // namespace grove::test
