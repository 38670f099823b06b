// What a census found, for people and for other programs: the table on
// standard output, CSV, and a self-contained HTML page with pictures.
#pragma once

#include <cstdint>
#include <string>

#include "census/census.h"
#include "image/image.h"

namespace grove::census {

// The table, most common object first; top 0 lists them all.
std::string FormatTable(const std::string& rule, const CensusResult& result, std::size_t top);
// code,class,period,dx,dy,population,count,share,example_seed,example_soup
std::string FormatCsv(const CensusResult& result);
// A page that needs nothing beside it: every object in all its phases as
// an animated GIF in the rule's colours, and the first soups that did not
// settle, inlined.
std::string FormatHtml(const RuleRef& rule, const CensusOptions& options, const CensusResult& result,
                       const Palette& palette = StatePalette());

// The object a code names, in all its phases (at most maxPhases).
std::vector<Cells> PhasesOf(const RuleRef& rule, const std::string& code, std::int64_t maxPhases);

}  // namespace grove::census
