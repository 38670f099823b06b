/*
 * Builds the text of a plug-in's rule source, its example test and its JSON manifest, either from
 * a parsed rule string or from a decision tree. A rule string becomes tables indexed by
 * live-neighbour count, or by neighbour mask when the arrangement matters; a tree is written out
 * as its array of entries with a loop that walks it. The examples' expected states come from the
 * host's own evaluation (NextOf or the tree's Next), so the test compares the generated NextState
 * with that reading. The results are returned as strings, and writing them to disk is left to the
 * caller.
 */
#include "rule/rule_source.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

namespace grove {

namespace {

// The index is the neighbour's bit in a mask, nw bit 0 to se bit 7. It must keep the order of the
// parser's masks, or the generated terms would look up the wrong table bits.
constexpr const char* kNeighbourNames[8] = {"nw", "n", "ne", "w", "e", "sw", "s", "se"};

// Reading order, as a block's cells are numbered.
constexpr const char* kBlockCells[9] = {"nw", "n", "ne", "w", "c", "e", "sw", "s", "se"};

// Designated initialisers, in the order Neighbourhood declares its fields (reading order).
std::string BlockFields(const Block& block) {
    std::string fields;
    for (std::size_t k = 0; k < 9; ++k) {
        // Cells in state 0 are left out, since the generated initialiser zeroes unnamed fields. A
        // block with n and c in state 1 gives "{.n = 1, .c = 1}", an empty one "{}".
        if (block[k] != 0) fields += (fields.empty() ? "." : ", .") + std::string(kBlockCells[k]) + " = " + std::to_string(block[k]);
    }
    return "{" + fields + "}";
}

// NAME_test.cpp: rows of {"what", {block}, expected}, each checked against NextState.
std::string ExamplesFile(const std::string& heading, const std::vector<std::string>& rows) {
    std::string s = heading;
    s += "#include <cstdio>\n\n#include \"grove/rule.h\"\n\nnamespace {\n\nstruct Example {\n    const char* what;\n";
    s += "    grove::Neighbourhood block;\n    grove::CellState expected;\n};\n\nconstexpr Example kExamples[] = {\n";
    for (const std::string& row : rows) s += "    " + row + ",\n";
    s += "};\n\n}  // namespace\n\nint main() {\n    int failures = 0;\n";
    s += "    for (const Example& e : kExamples) {\n";
    // Generation 0 serves for all rows because the generated rules ignore that argument.
    s += "        const grove::CellState got = grove::NextState(0, e.block);\n";
    s += "        if (got != e.expected) {\n";
    s += "            std::printf(\"%s: got %d, expected %d\\n\", e.what, got, e.expected);\n";
    // A mismatch is counted rather than ending the run, so one run prints all of them; the exit
    // code is 0 only when none failed.
    s += "            ++failures;\n        }\n    }\n    return failures == 0 ? 0 : 1;\n}\n";
    return s;
}

std::string ExampleRow(const std::string& what, const Block& block, std::int32_t expected) {
    // The label goes between quotes unescaped, so it must hold no quote or backslash; the callers
    // build theirs from plain words and numbers.
    return "{\"" + what + "\", " + BlockFields(block) + ", " + std::to_string(expected) + "}";
}

// The counted neighbours in bit order.
std::vector<int> CountedBits(const ParsedRule& parsed) {
    std::vector<int> bits;
    const unsigned counted = NeighboursOf(parsed.neighbourhood);
    for (int k = 0; k < 8; ++k) {
        if ((counted >> k & 1u) != 0) bits.push_back(k);
    }
    return bits;
}

// The mask of the first `count` counted neighbours: for a totalistic rule it
// stands for every mask of that count.
unsigned FirstNeighbours(const std::vector<int>& bits, int count) {
    unsigned mask = 0;
    // count must not exceed bits.size(), as the index is not checked. With all eight neighbours
    // counted, a count of 3 takes bits 0, 1 and 2: mask 7, or nw, n and ne.
    for (int i = 0; i < count; ++i) mask |= 1u << bits[static_cast<std::size_t>(i)];
    return mask;
}

std::string BoolsByCount(const std::array<bool, 256>& byMask, const std::vector<int>& bits) {
    std::string text;
    // Runs one past the number of neighbours, since no live neighbour is a count too: eight
    // neighbours give nine entries. Sampling one mask per count is valid only for a totalistic
    // rule. B3 gives true at index 3 and false elsewhere.
    for (int k = 0; k <= static_cast<int>(bits.size()); ++k) {
        if (k != 0) text += ", ";
        text += byMask[FirstNeighbours(bits, k)] ? "true" : "false";
    }
    return text;
}

std::string WordsByMask(const std::array<bool, 256>& byMask) {
    std::string text;
    for (int word = 0; word < 8; ++word) {
        std::uint32_t bits = 0;
        for (int b = 0; b < 32; ++b) {
            // Mask m lands in word m / 32 at bit m % 32, the layout the generated Has reads back
            // with m >> 5 and m & 31. Mask 129 (nw and se) is word 4, bit 1.
            if (byMask[static_cast<std::size_t>(word * 32 + b)]) bits |= std::uint32_t{1} << b;
        }
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(bits));
        text += (word == 0 ? "" : ", ") + std::string(hex);
    }
    return text;
}

std::string LiveTerms(const std::vector<int>& bits, bool asMaskBits) {
    std::string text;
    for (std::size_t i = 0; i < bits.size(); ++i) {
        const int k = bits[i];
        if (i != 0) text += asMaskBits ? " |\n           " : " + ";
        const std::string live = std::string("(b.") + kNeighbourNames[k] + " == 1)";
        // The shift is the neighbour's mask bit k, not its place i in the list, so the sum of
        // terms indexes the table as WordsByMask laid it out: n becomes "static_cast<unsigned>(b.n
        // == 1) << 1". Without mask bits the terms are plain comparisons, added up as a count.
        text += asMaskBits ? "static_cast<unsigned>" + live + " << " + std::to_string(k) : live;
    }
    return text;
}

std::string RuleText(const ParsedRule& parsed, const std::string& name, const std::string& from) {
    const std::vector<int> bits = CountedBits(parsed);
    const std::size_t counts = bits.size() + 1;
    std::string s;
    s += "// " + name + ": the rule " + parsed.canonical + ", written by grove-new-rule --from " + from + ".\n";
    s += "// Only state 1 is live; a cell in state 1 that does not survive ";
    s += parsed.states > 2 ? "ages through states 2.." + std::to_string(parsed.states - 1) + " and then dies;\n"
                           : "dies;\n";
    s += "// any other state counts as empty.\n";
    s += "#include <array>\n#include <cstdint>\n\n#include \"grove/rule.h\"\n\nnamespace grove {\n\nnamespace {\n\n";
    s += "constexpr CellState kStates = " + std::to_string(parsed.states) + ";\n\n";
    // A totalistic rule needs just one entry per count. Otherwise the tables cover all 256 masks;
    // the parser accepts letters with the Moore neighbourhood alone, so the mask then has all
    // eight neighbours.
    if (parsed.totalistic) {
        s += "// By the number of live neighbours";
        if (parsed.neighbourhood != CountedNeighbours::kMoore) {
            std::string which;
            for (std::size_t i = 0; i < bits.size(); ++i) which += (i == 0 ? "" : ", ") + std::string(kNeighbourNames[bits[i]]);
            s += " among " + which;
        }
        s += ", 0 to " + std::to_string(bits.size()) + ".\n";
        s += "constexpr std::array<bool, " + std::to_string(counts) + "> kBirth = {" + BoolsByCount(parsed.birth, bits) + "};\n";
        s += "constexpr std::array<bool, " + std::to_string(counts) + "> kSurvival = {" +
             BoolsByCount(parsed.survival, bits) + "};\n\n";
        s += "constexpr unsigned LiveNeighbours(const Neighbourhood& b) noexcept {\n";
        s += "    return static_cast<unsigned>(" + LiveTerms(bits, false) + ");\n}\n\n";
        s += "constexpr bool Born(const Neighbourhood& b) noexcept { return kBirth[LiveNeighbours(b)]; }\n";
        s += "constexpr bool Survives(const Neighbourhood& b) noexcept { return kSurvival[LiveNeighbours(b)]; }\n\n";
    } else {
        s += "// By which neighbours are live, a bit each (nw 1, n 2, ne 4, w 8, e 16, sw 32, s 64, se 128):\n";
        s += "// bit m % 32 of word m / 32 says whether neighbours m are a birth (or let a cell survive).\n";
        s += "constexpr std::array<std::uint32_t, 8> kBirth = {" + WordsByMask(parsed.birth) + "};\n";
        s += "constexpr std::array<std::uint32_t, 8> kSurvival = {" + WordsByMask(parsed.survival) + "};\n\n";
        s += "constexpr unsigned LiveNeighbours(const Neighbourhood& b) noexcept {\n";
        s += "    return " + LiveTerms(bits, true) + ";\n}\n\n";
        s += "constexpr bool Has(const std::array<std::uint32_t, 8>& words, unsigned m) noexcept {\n";
        s += "    return (words[m >> 5] >> (m & 31u) & 1u) != 0;\n}\n\n";
        s += "constexpr bool Born(const Neighbourhood& b) noexcept { return Has(kBirth, LiveNeighbours(b)); }\n";
        s += "constexpr bool Survives(const Neighbourhood& b) noexcept { return Has(kSurvival, LiveNeighbours(b)); }\n\n";
    }
    s += "}  // namespace\n\n";
    s += "CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept {\n";
    // A live cell that fails to survive starts ageing at state 2 if there is one. With four states
    // it goes 1, 2, 3, 0, whatever its neighbours do after the first step.
    s += "    if (b.c == 1) return Survives(b) ? 1 : kStates > 2 ? 2 : 0;\n";
    // With two states this range is empty, so a centre of 2 falls through to the birth test like
    // 0. So does a negative centre, or one past the last state in any rule.
    s += "    if (b.c >= 2 && b.c < kStates) return b.c + 1 < kStates ? b.c + 1 : 0;\n";
    s += "    return Born(b) ? 1 : 0;\n}\n\n}  // namespace grove\n";
    return s;
}

// The result the rule must give, from grove's own reading of the string.
struct Example {
    std::string what;
    unsigned mask;
    std::int32_t centre;
    // The state given to the cells in mask. Any value but 1 makes them not live, although they are
    // still written into the block.
    std::int32_t neighbourState = 1;
};

// The block of a neighbour mask (bit k: neighbour k, nw to se) in state neighbourState, around centre.
Block BlockOf(unsigned mask, std::int32_t centre, std::int32_t neighbourState) {
    Block block{};
    // k counts neighbours and cell counts block cells; they part at the centre, so bit 3 (w) is
    // cell 3 but bit 4 (e) is cell 5. k must advance for clear bits as well, which is why the
    // increment sits in the test.
    for (std::size_t k = 0, cell = 0; cell < 9; ++cell) {
        if (cell == 4) continue;
        if ((mask >> k++ & 1u) != 0) block[cell] = neighbourState;
    }
    block[4] = centre;
    return block;
}

std::vector<Example> Examples(const ParsedRule& parsed) {
    const std::vector<int> bits = CountedBits(parsed);
    std::vector<Example> examples;
    // Covers each count from none to all neighbours, with a dead and a live centre, so a
    // totalistic rule has all its birth and survival entries exercised.
    for (int k = 0; k <= static_cast<int>(bits.size()); ++k) {
        const unsigned mask = FirstNeighbours(bits, k);
        examples.push_back({"dead with " + std::to_string(k) + " live", mask, 0});
        examples.push_back({"live with " + std::to_string(k) + " live", mask, 1});
    }
    if (!parsed.totalistic) {
        // Two arrangements of two live neighbours, which lettered rules may tell apart.
        for (const unsigned mask : {0x03u, 0x05u, 0x81u, 0x18u}) {
            // The four masks are nw+n, nw+ne, nw+se and w+e, which are the classes 2a, 2c, 2n and
            // 2i; a rule such as B2a accepts the first and refuses the others.
            examples.push_back({"dead with neighbours " + std::to_string(mask), mask, 0});
            examples.push_back({"live with neighbours " + std::to_string(mask), mask, 1});
        }
    }
    // Stops at state 4, and the last state has its own row below, so a rule of 256 states adds
    // four rows here instead of 254. Three neighbours are live to show that they do not affect
    // ageing.
    for (std::int32_t c = 2; c < parsed.states && c < 5; ++c) examples.push_back({"state " + std::to_string(c) + " ages", 0x07u, c});
    if (parsed.states > 2) examples.push_back({"the last state dies", 0x07u, parsed.states - 1});
    // parsed.states is the first value out of range and must act as an empty centre: under B3/S23
    // a centre of 2 with three live neighbours is born as 1. The size test keeps the count within
    // the neighbours there are.
    examples.push_back({"a state past the last is empty", FirstNeighbours(bits, 3 < bits.size() ? 3 : 1),
                        parsed.states});
    examples.push_back({"a negative state is empty", FirstNeighbours(bits, 2), -1});
    // The neighbours are present but ageing, so the expected state is that of a dead cell with no
    // live neighbour.
    if (parsed.states > 2) examples.push_back({"neighbours in state 2 are not live", FirstNeighbours(bits, 3 < bits.size() ? 3 : 1), 0, 2});
    return examples;
}

std::string ExamplesText(const ParsedRule& parsed, const std::string& name) {
    std::vector<std::string> rows;
    for (const Example& e : Examples(parsed)) {
        // NextOf is given the mask of live neighbours, so neighbours in a state other than 1 are
        // passed as mask 0 while the block still shows them.
        const std::int32_t expected = NextOf(parsed, e.centre, e.neighbourState == 1 ? e.mask : 0u);
        rows.push_back(ExampleRow(e.what, BlockOf(e.mask, e.centre, e.neighbourState), expected));
    }
    return ExamplesFile("// Examples of the " + name + " rule (" + parsed.canonical +
                            "): a block and the state it must give,\n// as grove reads the rule string.\n",
                        rows);
}

std::string ManifestText(const ParsedRule& parsed, const std::string& from) {
    // The ordered form keeps the keys in the order they are set here; plain json would sort them
    // by name.
    nlohmann::ordered_json m;
    m["description"] = "The rule " + parsed.canonical + " (from " + from + ")";
    m["reads_generation"] = false;
    m["reads_position"] = false;
    // Empty space stays empty exactly when a dead cell with no live neighbour is not born, so a B0
    // rule gets false.
    m["quiescent"] = !parsed.birth[0];
    // Files then name the rule by its string, which other programs read.
    if (parsed.states == 2 && parsed.totalistic && parsed.neighbourhood == CountedNeighbours::kMoore) {
        m["equivalent_rule"] = parsed.canonical;
    }
    m["default_start"] = {{"states", "1"}, {"density", 0.35}, {"size", "112x112"}, {"generations", 300}, {"seed", 1}};
    return m.dump(2) + "\n";
}

std::string TreeRuleText(const RuleTree& tree, const std::string& name, const std::string& from) {
    std::string s;
    s += "// " + name + ": the rule of " + from + " (" + std::to_string(tree.states) + " states, " +
         (tree.neighbours == TreeNeighbours::kMoore ? "eight" : "four") +
         " neighbours), written by grove-new-rule --from.\n";
    s += "// A decision tree over the block: level by level one cell's state picks an entry of a\n";
    s += "// node, the offset of a node of the next level, or at the last level the next state.\n";
    s += "// A state outside 0.." + std::to_string(tree.states - 1) + " counts as 0.\n";
    s += "#include <array>\n#include <cstdint>\n\n#include \"grove/rule.h\"\n\nnamespace grove {\n\nnamespace {\n\n";
    s += "// Entries per node: the states rounded up to a power of two; those past the last state copy state 0's.\n";
    s += "constexpr std::uint32_t kWidth = " + std::to_string(tree.width) + ";\n";
    s += "constexpr std::uint32_t kRoot = " + std::to_string(tree.root) + ";\n";
    s += "constexpr std::array<std::uint32_t, " + std::to_string(tree.entries.size()) + "> kEntries = {";
    for (std::size_t i = 0; i < tree.entries.size(); ++i) {
        // Starts a new source line after every 16 entries.
        s += (i % 16 == 0 ? "\n    " : " ") + std::to_string(tree.entries[i]) + ",";
    }
    s += "\n};\n\n}  // namespace\n\n";
    s += "CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept {\n";
    s += "    // The cells in the order the tree's levels read them.\n";
    s += "    const std::array<CellState, " + std::to_string(tree.Levels()) + "> cells = {";
    for (int level = 0; level < tree.Levels(); ++level) {
        // The order of the cells must be the order of the tree's levels, since each state read
        // chooses the node for the next. CellOfLevel gives a block index, which kBlockCells turns
        // into the field's name.
        s += std::string(level == 0 ? "" : ", ") + "b." + kBlockCells[RuleTree::CellOfLevel(tree.neighbours, level)];
    }
    s += "};\n    std::uint32_t at = kRoot;\n";
    s += "    for (const CellState state : cells) {\n";
    // The test is against kWidth, not the number of states, because the padding entries already
    // repeat state 0's. With three states and a width of 4, state 3 reads a padding entry, while 4
    // and -1 fail the test and use entry 0.
    s += "        const bool inRange = state >= 0 && static_cast<std::uint32_t>(state) < kWidth;\n";
    // One step serves all levels: before the last level the entry read is the offset of the next
    // node, and after it at holds the next state itself, which is what gets returned.
    s += "        at = kEntries[at + (inRange ? static_cast<std::uint32_t>(state) : 0u)];\n    }\n";
    s += "    return static_cast<CellState>(at);\n}\n\n}  // namespace grove\n";
    return s;
}


std::string TreeExamplesText(const RuleTree& tree, const std::string& name, const std::string& from) {
    std::vector<std::pair<std::string, Block>> blocks;
    blocks.push_back({"empty", Block{}});
    // Lone cells stop at state 5 to keep the file short; higher states can still turn up in the
    // mixed blocks.
    for (std::int32_t c = 1; c < tree.states && c < 6; ++c) {
        Block alone{};
        alone[4] = c;
        blocks.push_back({"state " + std::to_string(c) + " alone", alone});
    }
    // Blocks of the rule's states, drawn by a fixed generator so the file is the same each time.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    // A change to the seed, the constants, the loop count or the order of the cells alters the
    // examples of a project generated again.
    for (int i = 0; i < 24; ++i) {
        Block block{};
        // All nine cells are drawn, so with a four-neighbour tree the corners hold states that
        // must not change the result.
        for (auto& cell : block) {
            // Unsigned arithmetic wraps modulo 2^64, which this generator relies on.
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            // The high bits are used because the low bits of such a generator repeat after short
            // periods. The remainder keeps the cell in 0 to states - 1.
            cell = static_cast<std::int32_t>((x >> 33) % static_cast<std::uint64_t>(tree.states));
        }
        blocks.push_back({"mixed block " + std::to_string(i + 1), block});
    }
    Block outside{};
    // One value just past the last state and one negative, so the row covers both ends of the
    // range. With three states the centre is 3, which goes through a padding entry, and n is -1,
    // which goes through the range test.
    outside[4] = tree.states;
    outside[1] = -1;
    blocks.push_back({"states it lacks count as 0", outside});
    std::vector<std::string> rows;
    // The expected state is the result of the host walking the same tree, so a row fails if the
    // generated loop, cell order or entries differ from it.
    for (const auto& [what, block] : blocks) rows.push_back(ExampleRow(what, block, tree.Next(block)));
    return ExamplesFile("// Examples of the " + name + " rule (from " + from +
                            "): a block and the state it must give,\n// as grove reads the rule file.\n",
                        rows);
}

std::string TreeManifestText(const Manifest& manifest, const std::string& from) {
    nlohmann::ordered_json m;
    m["description"] = (manifest.description.empty() ? "A rule" : manifest.description) + " (from " + from + ")";
    m["reads_generation"] = false;
    m["reads_position"] = false;
    m["quiescent"] = manifest.traits.quiescent;
    nlohmann::ordered_json names = nlohmann::ordered_json::object(), colours = nlohmann::ordered_json::object();
    for (const auto& [state, look] : manifest.looks) {
        // A look may have a name, a colour or both; an empty one adds no key. JSON keys are
        // strings, hence the number written as text.
        if (!look.name.empty()) names[std::to_string(state)] = look.name;
        if (!look.colour.empty()) colours[std::to_string(state)] = look.colour;
    }
    // Left out altogether when no state has a name, and likewise the colours below, rather than
    // written as empty objects.
    if (!names.empty()) m["state_names"] = names;
    if (!colours.empty()) m["state_colours"] = colours;
    // Carries over the manifest's own start, where a rule string gets fixed values. The size is
    // joined as width, "x", height, so 64 and 32 give "64x32".
    m["default_start"] = {{"states", manifest.start.states},
                          {"density", manifest.start.density},
                          {"size", std::to_string(manifest.start.width) + "x" + std::to_string(manifest.start.height)},
                          {"generations", manifest.start.generations},
                          {"seed", manifest.start.seed}};
    return m.dump(2) + "\n";
}

}  // namespace

PluginSource MakePluginSource(const ParsedRule& parsed, const std::string& name, const std::string& from) {
    // The order must follow PluginSource's fields: rule, examples, manifest. All three are
    // strings, so a swap would still compile.
    return {RuleText(parsed, name, from), ExamplesText(parsed, name), ManifestText(parsed, from)};
}

PluginSource MakePluginSource(const RuleTree& tree, const Manifest& manifest, const std::string& name,
                              const std::string& from) {
    // The tree supplies the behaviour and the examples, while the manifest supplies only the
    // description, traits, looks and start; the two must describe the same rule, and nothing here
    // compares them.
    return {TreeRuleText(tree, name, from), TreeExamplesText(tree, name, from), TreeManifestText(manifest, from)};
}

}  // namespace grove
