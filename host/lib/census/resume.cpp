/*
 * Loads a census file into the options, tallies and totals needed to go on with it, then checks
 * that the rule at hand is the one it was counted with. CheckResumedRule takes what
 * ReadResumedCensus returned and should pass before counting goes on, since tallies of two rules
 * must not mix.
 */
#include "census/resume.h"

#include <stdexcept>

namespace grove::census {

ResumedCensus ReadResumedCensus(const std::string& path) {
    const CensusFile file = ReadCensusFile(path);
    if (!file.seed && file.result.tallies.done.size() > 1) {
        throw std::invalid_argument(path + " is a merge of several censuses; resume one of them");
    }
    ResumedCensus r;
    r.options = OptionsFromJson(file.options);
    if (file.seed) {
        r.options.seed = *file.seed;
    } else if (!file.result.tallies.done.empty()) {
        // Without a stored seed, the single key of done is the seed.
        r.options.seed = file.result.tallies.done.begin()->first;
    }
    r.tallies = file.result.tallies;
    r.seconds = file.result.seconds;
    r.soups = file.soups;
    r.fingerprint = file.ruleFingerprint;
    return r;
}

void CheckResumedRule(const ResumedCensus& census, const RuleRef& rule, const std::string& source,
                      const std::string& path) {
    // A stored fingerprint decides alone; the objects are tested only without one.
    if (!census.fingerprint.empty()) {
        if (census.fingerprint != RuleFingerprint(rule)) {
            throw CensusFileError(path + " was counted with another " + census.options.rule + " than " + source +
                                  " (their rules differ on the same neighbourhoods); resume it with the rule it was "
                                  "made with");
        }
        return;
    }
    try {
        CheckObjectsUnderRule(rule, census.tallies, census.options.limits);
    } catch (const std::invalid_argument& e) {
        throw CensusFileError(path + " was not counted with " + source + ": " + e.what());
    }
}

}  // namespace grove::census
