// A rule file as grove reads it: a table or a tree, compiled, then looked up.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "memory_budget.h"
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
    return 0;
}
