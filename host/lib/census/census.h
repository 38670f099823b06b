// A soup census: many soups run to their end, their objects named and
// counted. RunCensus is the entry point for any front end (the command, the
// Python module, the MPI edge); it uses as many threads as asked and gives
// the same tallies for any number of them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "census/settle.h"
#include "census/soups.h"
#include "census/tallies.h"
#include "engine/rule_ref.h"

namespace grove::census {

// What the options of a census may be, wherever they come from: the
// command line, a census file or Python. The density lies in 0..1.
struct WholeRange {
    std::int64_t min, max;
};
inline constexpr WholeRange kSoupsRange{1, std::int64_t{1} << 62};
inline constexpr WholeRange kMaxGenerationsRange{1, std::int64_t{1} << 40};
inline constexpr WholeRange kMaxPeriodRange{1, 100000};
inline constexpr WholeRange kMaxPopulationRange{1, std::int64_t{1} << 40};

struct CensusOptions {
    std::string rule;  // the name written into the results
    SoupOptions soup;
    std::string seed = "1";  // any text; a number for the legacy generator
    std::uint64_t soups = 0;  // soups 0..soups-1; 0 with seconds: until the time is up
    double seconds = 0;
    SoupLimits limits;
    int threads = 1;
    // RuleFingerprint of the rule, written into the file when known.
    std::string ruleFingerprint;
};

struct CensusHooks {
    // Asked often from the calling thread and between soups; true ends the
    // census early, keeping only whole chunks of soups.
    std::function<bool()> stop;
    // Called about ten times a second from the calling thread.
    std::function<void(const Tallies&, double seconds)> progress;
    // Called every checkpointSeconds (0: never) from the calling thread.
    std::function<void(const Tallies&, double seconds)> checkpoint;
    double checkpointSeconds = 0;
};

struct CensusResult {
    Tallies tallies;
    double seconds = 0;
    bool complete = false;  // every soup asked for was run
};

// Throws std::invalid_argument naming the first soup option or limit out of
// its range.
void CheckLimits(const SoupOptions& soup, const SoupLimits& limits);

// Runs soups first..last-1 of options except those in skip; returns only
// theirs (hooks see only theirs too). last 0: until options.seconds pass.
CensusResult RunSoupRange(const RuleRef& rule, const CensusOptions& options, std::uint64_t first,
                          std::uint64_t last, const SoupRanges& skip, const CensusHooks& hooks = {});
// What the rule does on a fixed set of neighbourhoods, as 16 hex digits: a
// census resumed or merged under another rule of the same name would mix
// the objects of two rules.
std::string RuleFingerprint(const RuleRef& rule);
// For files without a fingerprint: each tallied object, run alone under
// rule for its period (within the census's limits, as when it was found),
// must come back as the file says (in place, or moved for a spaceship).
// Rules that read the generation or position are not checked: an object's
// phase depends on where and when it was found. Throws
// std::invalid_argument naming the first object that does not.
void CheckObjectsUnderRule(const RuleRef& rule, const Tallies& tallies, const SoupLimits& limits);
// Serialised tallies (as in the census file), for sending between processes.
std::string TalliesToText(const Tallies& tallies);
Tallies TalliesFromText(const std::string& text);

// Runs the soups of options not already in start (a resumed census) and
// returns start plus them. Throws std::invalid_argument on bad options.
CensusResult RunCensus(const RuleRef& rule, const CensusOptions& options, const CensusHooks& hooks = {},
                       Tallies start = {});

// The census file: parameters, totals, tallies, one example soup per object.
// What must agree for two files to merge or one to resume: everything in
// "options".
nlohmann::json OptionsJson(const CensusOptions& options);
nlohmann::json ToJson(const CensusOptions& options, const CensusResult& result);
struct CensusFile {
    nlohmann::json options;
    std::optional<std::string> seed;  // none: tallies of several seeds
    std::uint64_t soups = 0;  // asked for
    std::string ruleFingerprint;  // empty in files of older grove
    CensusResult result;
};
// A census file that is not one, or whose parts disagree: a failure of the
// file, not of the command line.
class CensusFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Throws CensusFileError naming the file and what is wrong with it: a field
// of the wrong type or range, totals that disagree with the tallies and the
// soups done, or a checksum that does not match.
CensusFile FromJson(const nlohmann::json& json, const std::string& name);
CensusFile ReadCensusFile(const std::string& path);
// The text of a census file as grove writes it: json with its checksum.
std::string CensusFileText(nlohmann::json json);
// Merged files; refuses files of different rules (names or fingerprints)
// or options.
CensusFile MergeCensusFiles(const std::vector<CensusFile>& files, const std::vector<std::string>& names);
// The options a file was run with (for --resume).
CensusOptions OptionsFromJson(const nlohmann::json& options);

}  // namespace grove::census
