// What a census found, for people and for other programs: the table on
// standard output, CSV, and a self-contained HTML page with pictures.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "census/census.h"
#include "image/image.h"

namespace grove::census {

// The table, most common object first; top 0 lists them all.
// With lifeNames, the Life name of each object that has one.
std::string FormatTable(const std::string& rule, const CensusResult& result, std::size_t top, bool lifeNames = false);
// code,class,period,dx,dy,population,count,share,example_seed,example_soup
std::string FormatCsv(const CensusResult& result);
// A page that needs nothing beside it: every object in all its phases as
// an animated GIF in the rule's colours, its Life name where the rule is
// Life, its RLE and up to ten soups with the command that rebuilds each,
// sortable by name, code, class, period, population and count; and the
// first soups that did not settle, with their commands.
std::string FormatHtml(const RuleRef& rule, const CensusOptions& options, const CensusResult& result,
                       const Palette& palette = StatePalette());

// The command that rebuilds soup index of seed as the census made it, its
// words quoted for a POSIX shell where they need it.
std::string RebuildCommand(const CensusOptions& options, const std::string& seed, std::uint64_t index);

// Rare finds, called out as they appear: oscillators of period 3 or more
// and spaceships that have no common name, and soups that do not settle,
// each the first time the census meets it.
class RareFinds {
public:
    // start: what a resumed census already holds, not called out again.
    RareFinds(CensusOptions options, const Tallies& start, bool lifeNames);
    // A line for each rare find in tallies not called out before, with the
    // command that rebuilds its soup; at most kMostNotes in all.
    std::vector<std::string> Fresh(const Tallies& tallies);
    static constexpr std::size_t kMostNotes = 50;

private:
    CensusOptions options_;
    bool lifeNames_;
    std::set<std::string> seen_;
    std::set<std::pair<std::string, std::uint64_t>> unsettledSeen_;
    std::size_t notes_ = 0;
};

// The object a code names, in all its phases (at most maxPhases).
std::vector<Cells> PhasesOf(const RuleRef& rule, const std::string& code, std::int64_t maxPhases);

}  // namespace grove::census
