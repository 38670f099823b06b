// A rule's manifest: NAME.json beside the plug-in, with its description,
// traits and default start. A plug-in without one gets the safe traits.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rule/traits.h"

namespace grove {

struct DefaultStart {
    std::string states = "1";  // as written for --states
    double density = 0.35;
    int width = 112;
    int height = 112;
    int generations = 300;
    std::uint64_t seed = 1;
};

// How a state shows: a name (empty: none) and a colour as "#rrggbb" (empty:
// the palette's).
struct StateLook {
    std::string name;
    std::string colour;
};

struct Manifest {
    std::string path;  // empty when the plug-in has none
    std::string description;
    RuleTraits traits = RuleTraits::Unknown();
    DefaultStart start;
    // "equivalent_rule": what the rule is on states 0 and 1, as birth/survival
    // ("B3/S23"), for files other programs read; empty when none is claimed.
    std::string equivalentRule;
    // The states of a census soup ("census_states"); empty: start.states.
    std::string censusStates;
    // Optional, by state: from "state_names" and "state_colours" objects keyed by the state's number.
    std::map<int, StateLook> looks;
    // What a reader should hear but need not stop for (a misspelt key), each naming the file.
    std::vector<std::string> warnings;
};

// Birth and survival counts of an outer-totalistic rule on states 0 and 1.
struct LifeLikeRule {
    std::array<bool, 9> birth{};
    std::array<bool, 9> survival{};
};
// "B3/S23" (either case, B or S part may be empty); none for anything else.
std::optional<LifeLikeRule> ParseLifeLikeRule(const std::string& text);
// Whether a rule line names this rule (the same counts), e.g. "b3/s23" for B3/S23.
bool SameLifeLikeRule(const std::string& a, const std::string& b);

// The manifest beside pluginPath (same name, .json); throws PluginError when
// one is there but malformed.
Manifest ReadManifest(const std::string& pluginPath);

// Applies "KEY=yes|no,..." (keys: generation, position, quiescent) to traits;
// throws std::invalid_argument naming the bad part.
void ApplyTraitOverrides(const std::string& text, RuleTraits& traits);

std::string DescribeTraits(const RuleTraits& traits);

}  // namespace grove
