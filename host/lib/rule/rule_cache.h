// Compiled rule files kept on disk, so that loading a rule again costs a
// read instead of a compile: under $XDG_CACHE_HOME/grove/rules (else
// ~/.cache/grove/rules), one file per rule file's bytes. An entry holds the
// text it was compiled from and a checksum; one that is corrupt, foreign,
// from another version or for other text is ignored and written again. The
// cache is never required: a missing or read-only folder only costs the compile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rule/rule_file.h"
#include "rule/rule_tree.h"

namespace grove {

// The folder entries go in; empty when there is no home to put it under.
std::string RuleCacheDir();

// The tree of a rule file's text (of this kind), if the cache holds it intact.
std::optional<RuleTree> ReadCachedTree(std::string_view text, RuleFileKind kind);
// Stores it, whole or not at all; a failure to write is no error.
void WriteCachedTree(std::string_view text, RuleFileKind kind, const RuleTree& tree);

// ParseRuleFile, the tree taken from the cache where it holds this text's,
// else compiled and added to it.
RuleFile ParseRuleFileCached(std::string_view text, const std::string& source, RuleFileKind kind);

// Whether a tree is safe to walk as RuleTree::Next and the rule functions
// do: every entry a reachable node holds names a node of the next level or,
// at the last, a state.
bool IsWellFormed(const RuleTree& tree);

}  // namespace grove
