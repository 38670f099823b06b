// Going on with a census file: what the command line's --resume and
// Python's resume= share, so that both refuse the same files.
#pragma once

#include <cstdint>
#include <string>

#include "census/census.h"
#include "engine/rule_ref.h"

namespace grove::census {

struct ResumedCensus {
    CensusOptions options;  // its rule name, soups, seed and limits
    Tallies tallies;
    double seconds = 0;
    std::uint64_t soups = 0;   // asked for
    std::string fingerprint;  // empty in files of older grove
};

// Throws CensusFileError for a file that is not a census, and
// std::invalid_argument for a merge of several seeds.
ResumedCensus ReadResumedCensus(const std::string& path);
// Throws CensusFileError when rule (named source) is not the rule the file
// was counted with: another fingerprint or, in files without one, objects
// that do not behave as tallied.
void CheckResumedRule(const ResumedCensus& census, const RuleRef& rule, const std::string& source,
                      const std::string& path);

}  // namespace grove::census
