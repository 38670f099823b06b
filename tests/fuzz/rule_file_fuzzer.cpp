// A rule file as grove reads it: a table or a tree, compiled, then looked up;
// and the bytes as a compiled tree, which the cache's check must pass only
// when every lookup stays inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "memory_budget.h"
#include "rule/rule_cache.h"
#include "rule/rule_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static grove::ScopedMemoryBudget budget(64u << 20);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto kind : {grove::RuleFileKind::kRule, grove::RuleFileKind::kTable, grove::RuleFileKind::kTree}) {
        try {
            const grove::RuleFile file = grove::ParseRuleFile(text, "fuzz.rule", kind);
            // Every block of the input's first bytes, and states out of range.
            grove::Block block{};
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = i < size ? data[i] : -1;
            (void)file.tree.Next(block);
            (void)file.tree.Next(grove::Block{});
        } catch (const grove::RuleFileError&) {
        } catch (const grove::MemoryBudgetError&) {
        }
    }
    if (size >= 4) {
        grove::RuleTree tree;
        tree.states = data[0] + 1;
        tree.neighbours = data[1] & 1 ? grove::TreeNeighbours::kMoore : grove::TreeNeighbours::kVonNeumann;
        tree.width = 1;
        while (tree.width < static_cast<std::uint32_t>(tree.states)) tree.width <<= 1;
        tree.root = data[2];
        tree.entries.resize((size - 3) / 4);
        if (!tree.entries.empty()) std::memcpy(tree.entries.data(), data + 3, tree.entries.size() * 4);
        if (grove::IsWellFormed(tree)) {
            grove::Block block{};
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = data[(i * 7) % size];
            (void)tree.Next(block);
        }
    }
    return 0;
}
