// A rule's manifest: NAME.json beside the plug-in, with its description,
// traits and default start. A plug-in without one gets the safe traits.
#pragma once

#include <cstdint>
#include <string>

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

struct Manifest {
    std::string path;  // empty when the plug-in has none
    std::string description;
    RuleTraits traits = RuleTraits::Unknown();
    DefaultStart start;
    // The states of a census soup ("census_states"); empty: start.states.
    std::string censusStates;
};

// The manifest beside pluginPath (same name, .json); throws PluginError when
// one is there but malformed.
Manifest ReadManifest(const std::string& pluginPath);

// Applies "KEY=yes|no,..." (keys: generation, position, quiescent) to traits;
// throws std::invalid_argument naming the bad part.
void ApplyTraitOverrides(const std::string& text, RuleTraits& traits);

std::string DescribeTraits(const RuleTraits& traits);

}  // namespace grove
