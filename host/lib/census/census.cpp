/*
 * Runs the numbered soups of a seed on one or more threads, tallies what they leave, and writes,
 * reads and merges the tallies as JSON. RunCensus hands the soups already done to RunSoupRange,
 * whose workers take chunks from one ChunkQueue, fill tallies of their own and merge them into the
 * shared result under a mutex once the chunk is whole. FromJson goes the other way: it reads the
 * options and numbers, then checks that totals, ranges and lists agree. MergeCensusFiles adds up
 * files read so, after comparing their options and rule fingerprints.
 */
#include "census/census.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "census/bit_soup.h"
#include "run/soup.h"

namespace grove::census {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Soups per unit of work: small enough that an interrupted census loses
// little, large enough that threads rarely meet at the lock.
constexpr std::uint64_t kChunk = 16;
// The end used when lastSoup is 0: such a run goes on until something stops it.
constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Hands out chunks of the soups still to run, in order.
class ChunkQueue {
public:
    // Keeps the gaps between the done ranges, which must come sorted by start and exclude their
    // ends. With soups 0 to 100 asked for and [10, 20) and [50, 120) done, it keeps [0, 10) and
    // [20, 50).
    ChunkQueue(const SoupRanges& done, std::uint64_t begin, std::uint64_t end) {
        std::uint64_t from = begin;
        for (const auto& [a, b] : done) {
            if (a >= end) break;
            if (a > from) todo_.emplace_back(from, a);
            // max keeps from where it is when a done range ends before it, as one wholly before
            // begin does.
            from = std::max(from, b);
        }
        if (from < end) todo_.emplace_back(from, end);
    }
    bool Next(std::uint64_t& first, std::uint64_t& last) {
        // Takes up to kChunk soups off the front of the current range, so a chunk does not run
        // across a gap: [0, 40) is given out as 0-16, 16-32 and 32-40. When nothing is left, first
        // and last stay as they were.
        std::lock_guard lock(mutex_);
        while (at_ < todo_.size() && todo_[at_].first >= todo_[at_].second) ++at_;
        if (at_ >= todo_.size()) return false;
        first = todo_[at_].first;
        last = std::min(todo_[at_].second, first + kChunk);
        todo_[at_].first = last;
        return true;
    }

private:
    std::mutex mutex_;
    SoupRanges todo_;
    std::size_t at_ = 0;
};

// A whole number of a census file as T, refusing fractions, exponents and
// values outside T instead of truncating or wrapping them.
template <typename T>
T Whole(const json& value, const std::string& what) {
    static_assert(std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>);
    // Declared to return T, though it throws, so that it can stand in a return statement.
    const auto refuse = [&]() -> T {
        throw std::invalid_argument(what + " must be a whole number from " +
                                    std::to_string(std::numeric_limits<T>::min()) + " to " +
                                    std::to_string(std::numeric_limits<T>::max()) + ", not " + value.dump());
    };
    if (!value.is_number_integer()) return refuse();
    // The parser stores whole numbers without a minus sign as unsigned. They are compared as
    // unsigned first, because 2^63 read as a signed number would turn negative.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return refuse();
        return static_cast<T>(v);
    }
    const auto v = value.get<std::int64_t>();
    // What gets this far is held as signed; -1 as an unsigned T would become 2^64 - 1.
    if (std::is_unsigned_v<T> && v < 0) return refuse();
    return static_cast<T>(v);
}

std::invalid_argument OutOfRange(const std::string& what, WholeRange range, const std::string& value) {
    return std::invalid_argument(what + " must be a whole number from " + std::to_string(range.min) + " to " +
                                 std::to_string(range.max) + ", not " + value);
}

std::int64_t WholeIn(const json& value, const std::string& what, WholeRange range) {
    // Throws each time it is called, so the lines after a failed test are not reached.
    const auto refuse = [&] { throw OutOfRange(what, range, value.dump()); };
    if (!value.is_number_integer()) refuse();
    // A number past the signed range has to be caught before the signed read below, where it could
    // wrap back into the range.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(range.max)) refuse();
    const auto v = value.get<std::int64_t>();
    if (v < range.min || v > range.max) refuse();
    return v;
}

// OptionsJson writes this name and OptionsFromJson accepts no other, so changing it would make
// files that carry it unreadable.
constexpr const char* kDigestGenerator = "sha256";

// Seeds are text; older grove wrote numbers, read as their decimal text.
std::string SeedText(const json& value, const std::string& what) {
    if (value.is_string()) return value.get<std::string>();
    // The number 7 and the text "7" become one seed, so older and newer files of the same seed
    // share their done ranges.
    return std::to_string(Whole<std::uint64_t>(value, what));
}

std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // char may be signed; without the cast a byte above 127 would also flip the high bits of
        // the hash, and the result would depend on the platform.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Of everything in the file but the checksum itself.
std::string Checksum(json census) {
    // census is a copy, so the caller keeps its checksum. The hash is of the parsed contents
    // dumped compactly with sorted keys, so new indentation or another order of keys in the file
    // does not change it.
    census.erase("checksum");
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(Fnv1a(census.dump())));
    return text;
}

json ObjectJson(const ObjectTally& t, std::int64_t total) {
    const FoundObject& o = t.object;
    // share is the part of all objects that are of this kind, 3 of 12 giving 0.25, and 0 when
    // there are none. It is for readers of the file; FromJson takes the count and ignores the
    // share.
    return {{"code", o.code},
            {"class", ClassName(o.cls)},
            {"period", o.period},
            {"dx", o.dx},
            {"dy", o.dy},
            {"population", o.population},
            {"count", t.count},
            {"share", total > 0 ? static_cast<double>(t.count) / static_cast<double>(total) : 0.0},
            {"example", {{"seed", t.exampleSeed}, {"soup", t.exampleSoup}}},
            {"samples", t.samples}};
}


}  // namespace

void CheckLimits(const SoupOptions& soup, const SoupLimits& limits) {
    const auto whole = [](const char* name, std::int64_t value, WholeRange range) {
        if (value < range.min || value > range.max) throw OutOfRange(name, range, std::to_string(value));
    };
    whole("max_generations", limits.maxGenerations, kMaxGenerationsRange);
    whole("max_period", limits.maxPeriod, kMaxPeriodRange);
    whole("max_population", limits.maxPopulation, kMaxPopulationRange);
    // Written as a negation so that NaN, which fails both comparisons, is refused as well.
    if (!(soup.density >= 0 && soup.density <= 1)) {
        throw std::invalid_argument("density must be a number from 0 to 1, not " + std::to_string(soup.density));
    }
}

void CheckOptions(const RuleRef& rule, const CensusOptions& options) {
    // 0 means no limit for either, so one of them has to be given or the run would have no end of
    // its own.
    if (options.soups == 0 && options.seconds <= 0) throw std::invalid_argument("give --soups or --seconds");
    if (options.soups > static_cast<std::uint64_t>(kSoupsRange.max)) {
        throw std::invalid_argument("at most " + std::to_string(kSoupsRange.max) + " soups, not " +
                                    std::to_string(options.soups));
    }
    CheckLimits(options.soup, options.limits);
    CheckSoupOptions(options.soup, options.seed);
    // State 0 is empty space, so it cannot be one of the states a soup is filled with.
    for (const int s : options.soup.states) {
        if (s <= 0 || s >= rule.stateCount) {
            throw std::invalid_argument("soup state " + std::to_string(s) + " is not one of the rule's states 1-" +
                                        std::to_string(rule.stateCount - 1));
        }
    }
    if (!rule.traits.quiescent) {
        throw std::invalid_argument("a census runs soups on the unbounded plane, which needs a quiescent rule");
    }
}

// Runs the soups from firstSoup up to but not including lastSoup, or without end when that is 0,
// leaving out those in skip. The result holds the soups run here alone; adding earlier tallies is
// left to the caller.
CensusResult RunSoupRange(const RuleRef& rule, const CensusOptions& options, std::uint64_t firstSoup,
                          std::uint64_t lastSoup, const SoupRanges& skip, const CensusHooks& hooks) {
    CheckOptions(rule, options);
    const RuleSymmetry symmetry = FindRuleSymmetry(rule, options.soup.states);
    CensusResult result;
    ChunkQueue queue(skip, firstSoup, lastSoup > 0 ? lastSoup : kNoEnd);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<bool> stopping{false};
    // Workers not yet finished, guarded by mutex. It is read only when there are several threads;
    // with one, the calling thread does the work itself.
    int running = std::max(1, options.threads);
    const auto began = Clock::now();
    auto work = [&] {
        // Each worker builds its own runner, because a runner keeps its stop check and working
        // state in its members while a soup runs.
        CensusSoupRunner runner(rule, symmetry, options.limits, options.soup);
        std::uint64_t first = 0, last = 0;
        while (!stopping && queue.Next(first, last)) {
            Tallies chunk;
            for (std::uint64_t i = first; i < last && !stopping; ++i) {
                const Grid soup = MakeCensusSoup(options.soup, options.seed, i);
                const SoupOutcome outcome = runner.Run(soup, [&] { return stopping.load(); });
                // A stopped soup has no outcome to count. The test of stopping below then drops
                // the whole chunk, so its soups are not marked done and a later run takes them
                // again.
                if (outcome.behaviour == "stopped") break;
                chunk.Add(options.seed, i, outcome);
            }
            if (stopping) break;  // a chunk cut short is not kept
            // Counts and done ranges go in together under the lock, so a checkpoint sees a chunk
            // either whole or not at all.
            std::lock_guard lock(mutex);
            result.tallies.Merge(chunk);
        }
        // running changes under the mutex, so the watching thread cannot test it and then miss the
        // notice before it waits.
        std::lock_guard lock(mutex);
        --running;
        finished.notify_all();
    };
    std::vector<std::thread> threads;
    // The calling thread is not one of the workers: with 4 threads, 4 are started and it only
    // watches.
    if (options.threads > 1) {
        for (int t = 0; t < options.threads; ++t) threads.emplace_back(work);
    }
    // The calling thread watches; with one thread it works too, watching
    // between chunks through the stop check.
    auto lastCheckpoint = Clock::now();
    // Asks whether to stop, then reports. The progress and checkpoint hooks are called with the
    // mutex held, so the tallies stand still while they read them, and workers wait to merge until
    // they return. The caller must not hold the mutex, as it cannot be locked twice by one thread.
    auto watch = [&]() {
        const double seconds = Since(began);
        if ((hooks.stop && hooks.stop()) || (options.seconds > 0 && seconds >= options.seconds)) stopping = true;
        std::unique_lock lock(mutex);
        if (hooks.progress) hooks.progress(result.tallies, seconds);
        if (hooks.checkpoint && hooks.checkpointSeconds > 0 && Since(lastCheckpoint) >= hooks.checkpointSeconds) {
            hooks.checkpoint(result.tallies, seconds);
            // Taken after the hook returns, so the time spent on saving does not count towards the
            // next interval.
            lastCheckpoint = Clock::now();
        }
    };
    if (options.threads <= 1) {
        CensusSoupRunner runner(rule, symmetry, options.limits, options.soup);
        std::uint64_t first = 0, last = 0;
        auto lastWatch = Clock::now();
        while (!stopping && queue.Next(first, last)) {
            Tallies chunk;
            // Whether the chunk is kept depends on cut and not on stopping: if a stop is noticed
            // while the last soup still finishes, the chunk is whole and is merged.
            bool cut = false;
            for (std::uint64_t i = first; i < last; ++i) {
                const Grid soup = MakeCensusSoup(options.soup, options.seed, i);
                const SoupOutcome outcome = runner.Run(soup, [&] {
                    // The stop hook is asked even within a soup, while the time limit is looked at
                    // by watch, between chunks.
                    if (hooks.stop && hooks.stop()) stopping = true;
                    return stopping.load();
                });
                if (outcome.behaviour == "stopped") {
                    cut = true;
                    break;
                }
                chunk.Add(options.seed, i, outcome);
            }
            if (cut) break;
            // No lock is needed, since no worker threads exist in this branch, and holding one
            // would block watch.
            result.tallies.Merge(chunk);
            if (Since(lastWatch) >= 0.1) {
                watch();
                lastWatch = Clock::now();
            }
        }
    } else {
        std::unique_lock lock(mutex);
        while (running > 0) {
            // Waiting releases the mutex so workers can merge. The timeout brings the thread back
            // about ten times a second to call watch, even when no worker has finished.
            finished.wait_for(lock, std::chrono::milliseconds(100));
            if (running == 0) break;
            // watch locks the same mutex, so it has to be free here; it is taken again before
            // running is read.
            lock.unlock();
            watch();
            lock.lock();
        }
    }
    // Workers are past their last use of the shared state by now, but a thread must be joined
    // before its object is destroyed, or the program is terminated.
    for (auto& t : threads) t.join();
    result.seconds = Since(began);
    // A stop that comes after the last chunk makes this false too; RunCensus therefore decides
    // anew from the ranges done.
    result.complete = lastSoup > 0 && !stopping;
    return result;
}

CensusResult RunCensus(const RuleRef& rule, const CensusOptions& options, const CensusHooks& hooks, Tallies start) {
    CheckOptions(rule, options);
    CensusHooks inner = hooks;
    if (hooks.checkpoint) {
        // RunSoupRange knows only the soups of this run. Without adding the earlier ones, a
        // checkpoint of a resumed census would lose them. The progress hook is passed on unchanged
        // and gets the fresh tallies alone.
        inner.checkpoint = [&](const Tallies& fresh, double seconds) {
            Tallies all = start;
            all.Merge(fresh);
            hooks.checkpoint(all, seconds);
        };
    }
    // For a seed not run before, this adds an empty list of ranges, and nothing is skipped.
    const SoupRanges skip = start.done[options.seed];
    CensusResult result = RunSoupRange(rule, options, 0, options.soups, skip, inner);
    // The soups in skip were left out of the run, so this merge meets no soup twice.
    start.Merge(result.tallies);
    result.tallies = std::move(start);
    // A count alone is not enough: with 100 soups asked for, [0, 60) and [70, 110) also hold 100
    // but leave a gap. The done soups must form one range that starts at 0. A census without a
    // number of soups does not become complete.
    result.complete = options.soups > 0 && CountSoups(result.tallies.done[options.seed]) >= options.soups &&
                      result.tallies.done[options.seed].size() == 1 &&
                      result.tallies.done[options.seed].front().first == 0;
    return result;
}

std::string RuleFingerprint(const RuleRef& rule) {
    // At least 1, since the draws below are taken modulo states.
    const auto states = static_cast<std::uint64_t>(std::max(1, rule.stateCount));
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto add = [&](std::int32_t value) {
        // The four bytes are taken by shifting, lowest first, so the fingerprint does not depend
        // on the machine's byte order: 1 goes in as 1, 0, 0, 0.
        for (int k = 0; k < 4; ++k) {
            hash ^= static_cast<std::uint32_t>(value) >> (8 * k) & 0xffu;
            hash *= 0x100000001b3ULL;
        }
    };
    // Every block of 0s and 1s, then neighbourhoods of any states from a
    // fixed sequence (splitmix64).
    if (states >= 2) {
        // Nine cells of two states make 2^9 = 512 blocks, so for these states the rule is covered
        // in full.
        for (std::uint32_t block = 0; block < 512; ++block) add(OnTwoStateBlock(rule, block));
    }
    // The start is fixed so that each run draws the same neighbourhoods. Changing it, the number
    // of draws or their order changes the fingerprints, and files already written would no longer
    // merge with new ones.
    std::uint64_t x = 0x6772'6f76'6521ULL;
    const auto next = [&] {
        std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    };
    // This is a sample: a rule of 8 states has 8^9 = 134217728 neighbourhoods, of which at most
    // 2048 are tried. Equal fingerprints therefore do not prove two rules equal.
    for (int i = 0; i < 2048; ++i) {
        std::int32_t n[9];
        for (auto& cell : n) cell = static_cast<std::int32_t>(next() % states);
        add(rule.fn(0, 0, 0, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8]));
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Replays each tallied object for its period under the rule and throws at the first that does not
// come back as its class says.
void CheckObjectsUnderRule(const RuleRef& rule, const Tallies& tallies, const SoupLimits& limits) {
    // Under such a rule an object may behave differently at another time or place, so a replay
    // from generation 0 would prove nothing.
    if (rule.traits.readsGeneration || rule.traits.readsPosition) return;
    Lab lab(rule);
    for (const auto& [code, t] : tallies.objects) {
        const FoundObject& o = t.object;
        const std::string what = code + " (" + ClassName(o.cls) + ", period " + std::to_string(o.period) + ")";
        // Tested before the replay, whose length is the period named in the tallies.
        if (o.period < 1 || o.period > limits.maxPeriod) throw std::invalid_argument(what + ": a period out of range");
        Cells start;
        try {
            start = DecodeCode(code);
            // EqualShifted compares cell by cell in order, so the decoded cells must be row-major.
            std::sort(start.begin(), start.end(), RowMajor);
        } catch (const std::exception&) {
            throw std::invalid_argument(what + " is not a code of an object");
        }
        const std::vector<Cells> phases = lab.Run(start, 0, o.period, limits.maxPopulation);
        const bool back = [&] {
            // The replay has to hold the start and one phase for each generation, period + 1 in
            // all. A shorter one did not run through, and an empty pattern is no object.
            if (phases.size() != static_cast<std::size_t>(o.period) + 1 || start.empty()) return false;
            const Box from = BoxOf(start), to = BoxOf(phases.back());
            // The shift is that of the box's corner. A glider is back in shape after 4 generations
            // with its corner moved by one cell each way, which fits a spaceship; for other
            // classes the shift must be 0 both ways.
            const std::int64_t dx = to.x0 - from.x0, dy = to.y0 - from.y0;
            const bool moved = dx != 0 || dy != 0;
            return moved == (o.cls == ObjectClass::Spaceship) && EqualShifted(phases.back(), start, dx, dy);
        }();
        if (!back) throw std::invalid_argument(what + " does not behave so under this rule");
    }
}

std::string TalliesToText(const Tallies& tallies) {
    CensusOptions none;
    // FromJson also checks the options, so the text has to carry some that can be read back,
    // though they say nothing about these tallies.
    none.soup.states = {1};
    json j = ToJson(none, {tallies, 0, false});
    // With a null seed, CheckTalliesAgree does not demand that the soups done belong to one seed.
    j["seed"] = nullptr;  // tallies of any seeds
    return j.dump();
}

// No checksum is needed here: FromJson tests one only where it is present, and TalliesToText
// writes none.
Tallies TalliesFromText(const std::string& text) { return FromJson(json::parse(text), "tallies").result.tallies; }

// MergeCensusFiles compares this object as a whole, so a key added here keeps new files from
// merging with older ones. The numbers of soups, seconds and threads stay out, so censuses of
// different lengths can merge.
json OptionsJson(const CensusOptions& o) {
    json j{{"rule", o.rule},
            {"soup_size", std::to_string(o.soup.width) + "x" + std::to_string(o.soup.height)},
            {"density", o.soup.density},
            {"states", FormatStateSet(o.soup.states)},
            {"symmetry", o.soup.symmetry.name},
            {"max_generations", o.limits.maxGenerations},
            {"max_period", o.limits.maxPeriod},
            {"max_population", o.limits.maxPopulation}};
    // The legacy generator is shown by leaving the key out, which is how OptionsFromJson reads its
    // absence.
    if (o.soup.generator == SoupGenerator::Digest) j["soups_from"] = kDigestGenerator;
    return j;
}

CensusOptions OptionsFromJson(const json& j) {
    CensusOptions o;
    o.rule = j.at("rule").get<std::string>();
    std::tie(o.soup.width, o.soup.height) = ParseSize(j.at("soup_size").get<std::string>());
    o.soup.density = j.at("density").get<double>();
    o.soup.states = ParseStateSet(j.at("states").get<std::string>());
    o.soup.symmetry = ParseSymmetry(j.at("symmetry").get<std::string>());
    // Files of older grove name no generator.
    o.soup.generator = j.value("soups_from", std::string()) == kDigestGenerator ? SoupGenerator::Digest
                                                                                  : SoupGenerator::Legacy;
    // The line above takes an unknown name for the legacy generator; without this test such a file
    // would pass as a census of other soups.
    if (const auto at = j.find("soups_from"); at != j.end() && *at != kDigestGenerator) {
        throw std::invalid_argument("soups_from must be " + std::string(kDigestGenerator) + ", not " + at->dump());
    }
    // WholeIn refuses fractions and numbers too large for the type while the value is still JSON.
    // CheckLimits below repeats the ranges and adds the density.
    o.limits.maxGenerations = WholeIn(j.at("max_generations"), "max_generations", kMaxGenerationsRange);
    o.limits.maxPeriod = WholeIn(j.at("max_period"), "max_period", kMaxPeriodRange);
    o.limits.maxPopulation = WholeIn(j.at("max_population"), "max_population", kMaxPopulationRange);
    // Files of older grove name a time cap per soup; tallies no longer
    // depend on one.
    CheckLimits(o.soup, o.limits);
    return o;
}

json ToJson(const CensusOptions& options, const CensusResult& result) {
    const Tallies& t = result.tallies;
    const std::int64_t objects = t.Objects();
    json tallies = json::array();
    for (const ObjectTally* o : t.Sorted()) tallies.push_back(ObjectJson(*o, objects));
    json unsettled = json::array();
    for (const auto& u : t.unsettled) {
        unsettled.push_back({{"seed", u.seed}, {"soup", u.soup}, {"behaviour", u.behaviour}, {"generations", u.generations}});
    }
    json done = json::array();
    for (const auto& [seed, ranges] : t.done) done.push_back({{"seed", seed}, {"ranges", ranges}});
    const auto soups = t.Soups();
    // Of the totals, FromJson takes settled and generations as data and compares the others with
    // what it counts itself, so they must be written from the same tallies as the lists. The
    // checksum is not set here but in CensusFileText.
    json census{{"census", 1},
                {"options", OptionsJson(options)},
                {"seed", options.seed},
                {"soups", options.soups},
                {"complete", result.complete},
                {"seconds", result.seconds},
                {"soups_per_second", result.seconds > 0 ? static_cast<double>(soups) / result.seconds : 0.0},
                {"totals",
                 {{"soups", soups},
                  {"settled", t.settled},
                  {"unsettled", t.unsettled.size()},
                  {"objects", objects},
                  {"kinds", t.objects.size()},
                  {"generations", t.generations}}},
                {"done", done},
                {"tallies", tallies},
                {"unsettled", unsettled}};
    // Left out when unknown; FromJson then leaves it empty, and MergeCensusFiles skips the
    // comparison for that file.
    if (!options.ruleFingerprint.empty()) census["rule_fingerprint"] = options.ruleFingerprint;
    return census;
}

namespace {

// Far past any census, and leaves room for a resumed one to add to its
// totals without overflowing them.
constexpr std::uint64_t kMaxTotal = std::uint64_t{1} << 62;

void CheckTotalsFit(const Tallies& t) {
    const auto fit = [](const char* what, std::uint64_t n) {
        if (n > kMaxTotal) {
            throw std::overflow_error(std::to_string(n) + " " + what + " are more than a census may count (" +
                                      std::to_string(kMaxTotal) + ")");
        }
    };
    fit("soups", t.Soups());
    // Cast directly, a sum of -1 would become 2^64 - 1 and be reported as too many objects, hence
    // the 0.
    fit("objects", static_cast<std::uint64_t>(std::max<std::int64_t>(0, t.Objects())));
    fit("generations", static_cast<std::uint64_t>(std::max<std::int64_t>(0, t.generations)));
}

// What grove's own tallies always satisfy: every soup done is settled or
// unsettled, the totals are the sums, and each soup named lies among those
// done. A file that breaks any of it was changed, and resuming or merging
// it would count soups twice or lose them.
void CheckTalliesAgree(const json& j, const CensusFile& file) {
    const Tallies& t = file.result.tallies;
    const json& totals = j.at("totals");
    const auto disagree = [](const std::string& what, const auto& claimed, const auto& found) {
        throw std::invalid_argument("its totals say " + std::to_string(claimed) + " " + what + " but " + found);
    };
    const auto soups = t.Soups();
    if (const auto n = Whole<std::uint64_t>(totals.at("soups"), "totals.soups"); n != soups) {
        disagree("soups", n, "its done ranges hold " + std::to_string(soups));
    }
    if (const auto n = Whole<std::uint64_t>(totals.at("unsettled"), "totals.unsettled"); n != t.unsettled.size()) {
        disagree("unsettled soups", n, "it lists " + std::to_string(t.unsettled.size()));
    }
    // The sign is tested first because the cast would wrap. With 10 soups done and 3 unsettled,
    // settled must be 7. The min in the message keeps its subtraction from wrapping when more
    // soups are listed as unsettled than are done.
    if (t.settled < 0 || static_cast<std::uint64_t>(t.settled) + t.unsettled.size() != soups) {
        disagree("settled soups", t.settled,
                 std::to_string(soups) + " soups less " + std::to_string(t.unsettled.size()) + " unsettled leave " +
                     std::to_string(soups - std::min<std::uint64_t>(soups, t.unsettled.size())));
    }
    if (const auto n = Whole<std::int64_t>(totals.at("objects"), "totals.objects"); n != t.Objects()) {
        disagree("objects", n, "its tallies add up to " + std::to_string(t.Objects()));
    }
    if (const auto n = Whole<std::uint64_t>(totals.at("kinds"), "totals.kinds"); n != t.objects.size()) {
        disagree("kinds", n, "it tallies " + std::to_string(t.objects.size()));
    }
    if (t.generations < 0) throw std::invalid_argument("a negative number of generations");
    const auto done = [&](const std::string& seed, std::uint64_t soup) {
        const auto it = t.done.find(seed);
        return it != t.done.end() && Contains(it->second, soup);
    };
    const auto soupName = [](const std::string& seed, std::uint64_t soup) {
        return "soup " + std::to_string(soup) + " of seed '" + seed + "'";
    };
    // FromJson sorts this list by seed and soup before the call, so a soup listed twice stands
    // next to itself and comparing neighbours finds it.
    for (std::size_t i = 0; i < t.unsettled.size(); ++i) {
        const UnsettledSoup& u = t.unsettled[i];
        if (!done(u.seed, u.soup)) {
            throw std::invalid_argument("unsettled " + soupName(u.seed, u.soup) + " is not among the soups done");
        }
        if (i > 0 && std::pair(t.unsettled[i - 1].seed, t.unsettled[i - 1].soup) == std::pair(u.seed, u.soup)) {
            throw std::invalid_argument("unsettled " + soupName(u.seed, u.soup) + " is listed twice");
        }
    }
    for (const auto& [code, o] : t.objects) {
        if (!done(o.exampleSeed, o.exampleSoup)) {
            throw std::invalid_argument("the example of " + code + ", " + soupName(o.exampleSeed, o.exampleSoup) +
                                        ", is not among the soups done");
        }
        for (const auto& [seed, soup] : o.samples) {
            if (!done(seed, soup)) {
                throw std::invalid_argument("a sample of " + code + ", " + soupName(seed, soup) +
                                            ", is not among the soups done");
            }
        }
    }
    // FromJson sets file.seed exactly when this value is not null, so it can be dereferenced
    // below. Merged files of several seeds have none and skip both tests.
    if (!j.at("seed").is_null()) {
        for (const auto& [seed, ranges] : t.done) {
            if (seed != *file.seed && !ranges.empty()) {
                throw std::invalid_argument("it is a census of seed '" + *file.seed + "' but has soups of seed '" +
                                            seed + "'");
            }
        }
        if (file.result.complete) {
            const auto it = t.done.find(*file.seed);
            // A census of 100 soups is complete when its first range starts at 0 and reaches at
            // least 100. With 0 soups asked for there is no end to reach, so it cannot be
            // complete.
            if (file.soups == 0 || it == t.done.end() || it->second.empty() || it->second.front().first != 0 ||
                it->second.front().second < file.soups) {
                throw std::invalid_argument("it says complete but not all of its " + std::to_string(file.soups) +
                                            " soups are done");
            }
        }
    }
}

}  // namespace

// Builds the file's tallies entry by entry and checks them together at the end. Whatever fails on
// the way, be it a missing key, a bad number or an overflow, reaches the caller as a
// CensusFileError that starts with name.
CensusFile FromJson(const json& j, const std::string& name) {
    CensusFile file;
    try {
        if (!j.is_object() || !j.contains("census") || j.at("census") != 1) {
            throw std::invalid_argument("not a census file");
        }
        // Compared before the rest is read, so that a changed file is reported as such and not by
        // whichever number looks wrong first.
        if (j.contains("checksum") && j.at("checksum") != Checksum(j)) {
            throw std::invalid_argument("it was changed after grove wrote it (its checksum does not match)");
        }
        // Kept as JSON, since merging compares options as they were written; the parsed form on
        // the next line is thrown away.
        file.options = j.at("options");
        OptionsFromJson(file.options);  // checks it
        if (!j.at("seed").is_null()) file.seed = SeedText(j.at("seed"), "seed");
        if (const auto at = j.find("rule_fingerprint"); at != j.end() && !at->is_null()) {
            file.ruleFingerprint = at->get<std::string>();
        }
        file.soups = Whole<std::uint64_t>(j.at("soups"), "soups");
        if (file.soups > static_cast<std::uint64_t>(kSoupsRange.max)) {
            throw std::invalid_argument("soups must be at most " + std::to_string(kSoupsRange.max));
        }
        file.result.complete = j.at("complete").get<bool>();
        file.result.seconds = j.at("seconds").get<double>();
        if (!std::isfinite(file.result.seconds) || file.result.seconds < 0) {
            throw std::invalid_argument("seconds must be a number from 0 up");
        }
        Tallies& t = file.result.tallies;
        for (const json& d : j.at("done")) {
            // Entries of the same seed, whether written as text or as a number, add to one list,
            // so overlaps between them are found too.
            SoupRanges& ranges = t.done[SeedText(d.at("seed"), "done.seed")];
            for (const json& r : d.at("ranges")) {
                const auto first = Whole<std::uint64_t>(r.at(0), "a done range's start");
                const auto last = Whole<std::uint64_t>(r.at(1), "a done range's end");
                if (first >= last) {
                    throw std::invalid_argument("done range [" + std::to_string(first) + ", " + std::to_string(last) +
                                                "] is empty");
                }
                if (!AddRange(ranges, first, last)) throw std::invalid_argument("overlapping soup ranges");
            }
        }
        // settled is later held against the soups done and the unsettled list; for generations
        // there is no second source, so its sign and size are what is tested.
        t.settled = Whole<std::int64_t>(j.at("totals").at("settled"), "totals.settled");
        t.generations = Whole<std::int64_t>(j.at("totals").at("generations"), "totals.generations");
        for (const json& o : j.at("tallies")) {
            ObjectTally tally;
            tally.object.code = o.at("code").get<std::string>();
            const std::string what = "the " + tally.object.code + " ";
            tally.object.cls = ParseClass(o.at("class").get<std::string>());
            tally.object.period = Whole<std::int64_t>(o.at("period"), what + "period");
            tally.object.dx = Whole<std::int64_t>(o.at("dx"), what + "dx");
            tally.object.dy = Whole<std::int64_t>(o.at("dy"), what + "dy");
            tally.object.population = Whole<std::int64_t>(o.at("population"), what + "population");
            tally.count = Whole<std::int64_t>(o.at("count"), what + "count");
            tally.exampleSeed = SeedText(o.at("example").at("seed"), what + "example seed");
            tally.exampleSoup = Whole<std::uint64_t>(o.at("example").at("soup"), what + "example soup");
            // Files of older grove keep the example alone.
            tally.samples = {{tally.exampleSeed, tally.exampleSoup}};
            if (const auto at = o.find("samples"); at != o.end()) {
                if (at->size() > kSampleSoups) {
                    throw std::invalid_argument("more than " + std::to_string(kSampleSoups) + " sample soups of " +
                                                tally.object.code);
                }
                // The list replaces the example put in above, which would otherwise appear twice
                // if the list names it too.
                tally.samples.clear();
                for (const json& s : *at) {
                    tally.samples.emplace_back(SeedText(s.at(0), what + "sample seed"),
                                               Whole<std::uint64_t>(s.at(1), what + "sample soup"));
                }
                std::sort(tally.samples.begin(), tally.samples.end());
            }
            if (tally.count < 0) throw std::invalid_argument("a negative count");
            // try_emplace keeps the first entry, so without this test the count of a second one
            // would be lost without a word.
            if (!t.objects.try_emplace(tally.object.code, tally).second) {
                throw std::invalid_argument(tally.object.code + " is tallied twice");
            }
        }
        for (const json& u : j.at("unsettled")) {
            t.unsettled.push_back({SeedText(u.at("seed"), "an unsettled soup's seed"),
                                   Whole<std::uint64_t>(u.at("soup"), "an unsettled soup's index"),
                                   u.at("behaviour").get<std::string>(),
                                   Whole<std::int64_t>(u.at("generations"), "an unsettled soup's generations")});
        }
        std::sort(t.unsettled.begin(), t.unsettled.end(),
                  [](const auto& a, const auto& b) { return std::pair(a.seed, a.soup) < std::pair(b.seed, b.soup); });
        // Needs the whole file read and the unsettled list sorted, so it comes last but for the
        // test of size.
        CheckTalliesAgree(j, file);
        CheckTotalsFit(t);
    } catch (const json::exception& e) {
        throw CensusFileError(name + ": not a census file (" + e.what() + ")");
    } catch (const std::invalid_argument& e) {
        throw CensusFileError(name + ": " + e.what());
    } catch (const std::overflow_error& e) {
        throw CensusFileError(name + ": " + e.what());
    }
    return file;
}

CensusFile ReadCensusFile(const std::string& path) {
    std::ifstream in(path);
    // A file that cannot be opened gives a plain runtime_error, while one with wrong contents
    // gives a CensusFileError.
    if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    json j;
    try {
        j = json::parse(in);
    } catch (const json::exception& e) {
        throw CensusFileError(path + ": not JSON (" + e.what() + ")");
    }
    return FromJson(j, path);
}

std::string CensusFileText(json census) {
    // Checksum leaves out a checksum already present, so a census read from a file can be written
    // again. The indentation below does not matter to it.
    census["checksum"] = Checksum(census);
    return census.dump(1) + "\n";
}

// names[i] is what messages call files[i], so both lists must have the same length and order. The
// first file sets the options and the seed that the others are compared with.
CensusFile MergeCensusFiles(const std::vector<CensusFile>& files, const std::vector<std::string>& names) {
    if (files.empty()) throw std::invalid_argument("nothing to merge");
    CensusFile merged;
    merged.options = files[0].options;
    merged.seed = files[0].seed;
    merged.result.complete = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].options != merged.options) {
            std::string what;
            for (const auto& [key, value] : merged.options.items()) {
                // The keys are those of the first file, and one that the other file lacks reads as
                // null and so differs. A key found only in the other file is not named here, and
                // the message then says "its options".
                if (files[i].options.value(key, json()) != value) what += (what.empty() ? "" : ", ") + key;
            }
            throw std::invalid_argument(names[i] + " differs from " + names[0] + " in " +
                                        (what.empty() ? std::string("its options") : what) + "; only censuses of the "
                                        "same rule and options merge");
        }
        // Files without a fingerprint are let through; the first one found becomes the measure for
        // the files after it.
        if (!files[i].ruleFingerprint.empty()) {
            if (merged.ruleFingerprint.empty()) {
                merged.ruleFingerprint = files[i].ruleFingerprint;
            } else if (files[i].ruleFingerprint != merged.ruleFingerprint) {
                throw std::invalid_argument(names[i] + " was counted with another " +
                                            merged.options.value("rule", std::string("rule")) +
                                            " than the files before it (their rules differ on the same "
                                            "neighbourhoods); only censuses of the same rule merge");
            }
        }
        // Once two seeds differ the merged seed is empty and stays so, as no later file sets it
        // again.
        if (files[i].seed != merged.seed) merged.seed.reset();
        try {
            // Throws when both sides hold the same soup, which would otherwise be counted twice.
            merged.result.tallies.Merge(files[i].result.tallies);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(names[i] + ": " + e.what() + " (the files overlap)");
        } catch (const std::overflow_error& e) {
            throw std::overflow_error("cannot merge " + names[i] + ": " + e.what());
        }
        // This adds up the time of the runs, so for censuses run side by side it is more than the
        // time that passed.
        merged.result.seconds += files[i].result.seconds;
        merged.result.complete = merged.result.complete && files[i].result.complete;
        try {
            merged.soups = CheckedSum(merged.soups, files[i].soups, "number of soups asked for");
            // Tested after each file, so that the message can name the one that took the totals
            // too far.
            CheckTotalsFit(merged.result.tallies);
        } catch (const std::overflow_error& e) {
            throw std::overflow_error("cannot merge " + names[i] + ": " + e.what());
        }
    }
    return merged;
}

}  // namespace grove::census
