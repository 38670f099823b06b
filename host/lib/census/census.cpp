/*
 * Runs numbered soups through SoupRunner, tallies the objects they leave, and reads, writes and
 * merges the results as JSON. RunCensus calls RunSoupRange with the soups already done and merges
 * what that returns into the earlier tallies. There, workers take chunks of indices from a
 * ChunkQueue, fill private Tallies and merge them into the shared result under a mutex, while the
 * calling thread runs the hooks. The done ranges of each seed tie it together: AddRange refuses an
 * overlap, so no soup is counted twice, whether it comes from a thread, a resumed census or
 * another file.
 */
#include "census/census.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "run/soup.h"

namespace grove::census {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Soups per unit of work: small enough that an interrupted census loses
// little, large enough that threads rarely meet at the lock.
constexpr std::uint64_t kChunk = 16;
// Stands for no upper bound when RunSoupRange gets a last soup of 0; the run then ends through
// stopping.
constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Hands out chunks of the soups still to run, in order.
class ChunkQueue {
public:
    // Builds the gaps between done ranges, which must be sorted and apart. With done [10, 20),
    // begin 0 and end 50 it holds [0, 10) and [20, 50).
    ChunkQueue(const SoupRanges& done, std::uint64_t begin, std::uint64_t end) {
        std::uint64_t from = begin;
        for (const auto& [a, b] : done) {
            if (a >= end) break;
            if (a > from) todo_.emplace_back(from, a);
            from = std::max(from, b);
        }
        if (from < end) todo_.emplace_back(from, end);
    }
    bool Next(std::uint64_t& first, std::uint64_t& last) {
        std::lock_guard lock(mutex_);
        while (at_ < todo_.size() && todo_[at_].first >= todo_[at_].second) ++at_;
        if (at_ >= todo_.size()) return false;
        // Takes up to kChunk soups from the front of the current gap and moves its start. Chunks
        // don't cross a gap: [0, 10) and [20, 50) come out as [0, 10), [20, 36) and [36, 50).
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

json ObjectJson(const ObjectTally& t, std::int64_t total) {
    const FoundObject& o = t.object;
    return {{"code", o.code},
            {"class", ClassName(o.cls)},
            {"period", o.period},
            {"dx", o.dx},
            {"dy", o.dy},
            {"population", o.population},
            {"count", t.count},
            {"share", total > 0 ? static_cast<double>(t.count) / static_cast<double>(total) : 0.0},
            {"example", {{"seed", t.exampleSeed}, {"soup", t.exampleSoup}}}};
}

}  // namespace

// Finds where the range belongs, tests both neighbours, then inserts it and joins those it
// touches. Adding [4, 8) to [0, 4) and [8, 12) first gives [4, 12), then [0, 12). An overlap
// returns false before anything changes, and an empty range counts as added.
bool AddRange(SoupRanges& ranges, std::uint64_t first, std::uint64_t last) {
    if (first >= last) return true;
    auto at = std::lower_bound(ranges.begin(), ranges.end(), std::pair(first, last));
    if (at != ranges.end() && at->first < last) return false;
    // Also catches a range with the same start but an earlier end, which sorts before the new one:
    // [4, 6) against [4, 8).
    if (at != ranges.begin() && std::prev(at)->second > first) return false;
    at = ranges.insert(at, {first, last});
    // The later neighbour goes first, as erasing it leaves at valid.
    if (std::next(at) != ranges.end() && std::next(at)->first == last) {
        at->second = std::next(at)->second;
        ranges.erase(std::next(at));
    }
    if (at != ranges.begin() && std::prev(at)->second == first) {
        std::prev(at)->second = at->second;
        ranges.erase(at);
    }
    return true;
}

std::uint64_t CountSoups(const SoupRanges& ranges) {
    std::uint64_t n = 0;
    for (const auto& [a, b] : ranges) n += b - a;
    return n;
}

std::uint64_t Tallies::Soups() const {
    std::uint64_t n = 0;
    for (const auto& [seed, ranges] : done) n += CountSoups(ranges);
    return n;
}

std::int64_t Tallies::Objects() const {
    std::int64_t n = 0;
    for (const auto& [code, t] : objects) n += t.count;
    return n;
}

void Tallies::Add(std::uint64_t seed, std::uint64_t index, const SoupOutcome& outcome) {
    // Recorded before anything is counted, so a repeated soup throws with the counts untouched.
    if (!AddRange(done[seed], index, index + 1)) throw std::logic_error("a soup counted twice");
    generations += outcome.generations;
    // An unsettled soup adds its generations and an entry to the list, but its objects aren't
    // counted.
    if (!outcome.settled) {
        unsettled.push_back({seed, index, outcome.behaviour, outcome.generations});
        return;
    }
    ++settled;
    for (const FoundObject& o : outcome.objects) {
        auto [it, fresh] = objects.try_emplace(o.code, ObjectTally{o, 0, seed, index});
        ++it->second.count;
        // Keeping the smallest seed and index makes the example the same whatever order the soups
        // arrive in.
        if (std::pair(seed, index) < std::pair(it->second.exampleSeed, it->second.exampleSoup)) {
            it->second.exampleSeed = seed;
            it->second.exampleSoup = index;
        }
    }
}

void Tallies::Merge(const Tallies& other) {
    // All of other's ranges go in before the counts, so an overlap throws before any count is
    // added.
    for (const auto& [seed, ranges] : other.done) {
        SoupRanges& mine = done[seed];
        for (const auto& [a, b] : ranges) {
            if (!AddRange(mine, a, b)) {
                throw std::invalid_argument("soup " + std::to_string(a) + "-" + std::to_string(b - 1) + " of seed " +
                                            std::to_string(seed) + " would be counted twice");
            }
        }
    }
    settled += other.settled;
    generations += other.generations;
    for (const auto& [code, t] : other.objects) {
        auto [it, fresh] = objects.try_emplace(code, t);
        if (fresh) continue;
        it->second.count += t.count;
        if (std::pair(t.exampleSeed, t.exampleSoup) < std::pair(it->second.exampleSeed, it->second.exampleSoup)) {
            it->second.exampleSeed = t.exampleSeed;
            it->second.exampleSoup = t.exampleSoup;
        }
    }
    unsettled.insert(unsettled.end(), other.unsettled.begin(), other.unsettled.end());
    // Chunks arrive in whatever order the threads finish; sorting takes that out of the result.
    std::sort(unsettled.begin(), unsettled.end(),
              [](const auto& a, const auto& b) { return std::pair(a.seed, a.soup) < std::pair(b.seed, b.soup); });
}

std::vector<const ObjectTally*> Tallies::Sorted() const {
    std::vector<const ObjectTally*> out;
    // The map yields codes in order and the stable sort keeps it among equal counts. The pointers
    // are good only while objects keeps its entries.
    for (const auto& [code, t] : objects) out.push_back(&t);
    std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->count > b->count; });
    return out;
}

void CheckOptions(const RuleRef& rule, const CensusOptions& options) {
    if (options.soups == 0 && options.seconds <= 0) throw std::invalid_argument("give --soups or --seconds");
    if (options.soup.states.empty()) throw std::invalid_argument("the soup needs at least one state");
    for (const int s : options.soup.states) {
        // State 0 is the empty cell that FromGrid leaves out, so it isn't accepted as a soup
        // state.
        if (s <= 0 || s >= rule.stateCount) {
            throw std::invalid_argument("soup state " + std::to_string(s) + " is not one of the rule's states 1-" +
                                        std::to_string(rule.stateCount - 1));
        }
    }
    if (!rule.traits.quiescent) {
        throw std::invalid_argument("a census runs soups on the unbounded plane, which needs a quiescent rule");
    }
}

CensusResult RunSoupRange(const RuleRef& rule, const CensusOptions& options, std::uint64_t firstSoup,
                          std::uint64_t lastSoup, const SoupRanges& skip, const CensusHooks& hooks) {
    CheckOptions(rule, options);
    const RuleSymmetry symmetry = FindRuleSymmetry(rule, options.soup.states);
    CensusResult result;
    ChunkQueue queue(skip, firstSoup, lastSoup > 0 ? lastSoup : kNoEnd);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<bool> stopping{false};
    int running = std::max(1, options.threads);
    const auto began = Clock::now();
    auto work = [&] {
        SoupRunner runner(rule, symmetry, options.limits);
        std::uint64_t first = 0, last = 0;
        while (!stopping && queue.Next(first, last)) {
            // Counting goes into a local Tallies, so the result is locked once a chunk, not once a
            // soup, and a chunk cut short can be dropped whole.
            Tallies chunk;
            for (std::uint64_t i = first; i < last && !stopping; ++i) {
                const Grid soup = MakeCensusSoup(options.soup, options.seed, i);
                const SoupOutcome outcome = runner.Run(FromGrid(soup), [&] { return stopping.load(); });
                if (outcome.behaviour == "stopped") break;
                chunk.Add(options.seed, i, outcome);
            }
            if (stopping) break;  // a chunk cut short is not kept
            std::lock_guard lock(mutex);
            result.tallies.Merge(chunk);
        }
        // running changes under the same mutex that the watcher waits with, so the wake-up can't
        // slip between its test and its wait.
        std::lock_guard lock(mutex);
        --running;
        finished.notify_all();
    };
    std::vector<std::thread> threads;
    if (options.threads > 1) {
        for (int t = 0; t < options.threads; ++t) threads.emplace_back(work);
    }
    // The calling thread watches; with one thread it works too, watching
    // between chunks through the stop check.
    auto lastCheckpoint = Clock::now();
    auto watch = [&]() {
        const double seconds = Since(began);
        // Tested before the lock is taken, so a slow stop hook doesn't hold up the workers.
        if ((hooks.stop && hooks.stop()) || (options.seconds > 0 && seconds >= options.seconds)) stopping = true;
        // The hooks read the shared tallies, so merging waits until they return.
        std::unique_lock lock(mutex);
        if (hooks.progress) hooks.progress(result.tallies, seconds);
        if (hooks.checkpoint && hooks.checkpointSeconds > 0 && Since(lastCheckpoint) >= hooks.checkpointSeconds) {
            hooks.checkpoint(result.tallies, seconds);
            lastCheckpoint = Clock::now();
        }
    };
    if (options.threads <= 1) {
        SoupRunner runner(rule, symmetry, options.limits);
        std::uint64_t first = 0, last = 0;
        auto lastWatch = Clock::now();
        while (!stopping && queue.Next(first, last)) {
            Tallies chunk;
            bool cut = false;
            for (std::uint64_t i = first; i < last; ++i) {
                const Grid soup = MakeCensusSoup(options.soup, options.seed, i);
                // During a soup only the stop hook is asked; the census time limit is looked at by
                // watch, between chunks.
                const SoupOutcome outcome = runner.Run(FromGrid(soup), [&] {
                    if (hooks.stop && hooks.stop()) stopping = true;
                    return stopping.load();
                });
                if (outcome.behaviour == "stopped") {
                    cut = true;
                    break;
                }
                chunk.Add(options.seed, i, outcome);
            }
            // The cut chunk's soups stay out of done, so a resumed census runs them again.
            if (cut) break;
            result.tallies.Merge(chunk);
            // At most about ten watches a second, however fast the chunks are.
            if (Since(lastWatch) >= 0.1) {
                watch();
                lastWatch = Clock::now();
            }
        }
    } else {
        std::unique_lock lock(mutex);
        while (running > 0) {
            // Wakes when a worker ends or after 100 ms, which sets the pace of the hooks.
            finished.wait_for(lock, std::chrono::milliseconds(100));
            if (running == 0) break;
            // watch locks the mutex itself, and a std::mutex can't be locked twice by one thread.
            lock.unlock();
            watch();
            lock.lock();
        }
    }
    for (auto& t : threads) t.join();
    result.seconds = Since(began);
    result.complete = lastSoup > 0 && !stopping;
    return result;
}

CensusResult RunCensus(const RuleRef& rule, const CensusOptions& options, const CensusHooks& hooks, Tallies start) {
    CheckOptions(rule, options);
    CensusHooks inner = hooks;
    if (hooks.checkpoint) {
        // RunSoupRange knows only the new soups, so a checkpoint merges them into a copy of start
        // first; otherwise a resumed run's checkpoint would lose the earlier ones. start is
        // captured by reference and must stay as it is until RunSoupRange returns.
        inner.checkpoint = [&](const Tallies& fresh, double seconds) {
            Tallies all = start;
            all.Merge(fresh);
            hooks.checkpoint(all, seconds);
        };
    }
    const SoupRanges skip = start.done[options.seed];
    CensusResult result = RunSoupRange(rule, options, 0, options.soups, skip, inner);
    start.Merge(result.tallies);
    result.tallies = std::move(start);
    // The census counts as complete when done is a single range from 0, at least options.soups
    // long. With 100 asked for, [0, 50) and [60, 120) add up to 110 yet leave a gap, so they don't
    // pass.
    result.complete = options.soups > 0 && CountSoups(result.tallies.done[options.seed]) >= options.soups &&
                      result.tallies.done[options.seed].size() == 1 &&
                      result.tallies.done[options.seed].front().first == 0;
    return result;
}

std::string TalliesToText(const Tallies& tallies) {
    // FromJson parses the options of any census file, so the text needs some; these defaults with
    // one state are dropped by TalliesFromText.
    CensusOptions none;
    none.soup.states = {1};
    return ToJson(none, {tallies, 0, false}).dump();
}

Tallies TalliesFromText(const std::string& text) { return FromJson(json::parse(text), "tallies").result.tallies; }

// Leaves out seed, soup count, time limit and thread count, so files that differ only in those can
// still merge. The keys must match those OptionsFromJson reads.
json OptionsJson(const CensusOptions& o) {
    return {{"rule", o.rule},
            {"soup_size", std::to_string(o.soup.width) + "x" + std::to_string(o.soup.height)},
            {"density", o.soup.density},
            {"states", FormatStateSet(o.soup.states)},
            {"symmetry", o.soup.symmetry.name},
            {"max_generations", o.limits.maxGenerations},
            {"max_period", o.limits.maxPeriod},
            {"max_population", o.limits.maxPopulation},
            {"max_seconds_per_soup", o.limits.maxSeconds}};
}

CensusOptions OptionsFromJson(const json& j) {
    CensusOptions o;
    // A missing key or wrong type throws json::exception, which FromJson turns into
    // std::invalid_argument with the file's name.
    o.rule = j.at("rule").get<std::string>();
    std::tie(o.soup.width, o.soup.height) = ParseSize(j.at("soup_size").get<std::string>());
    o.soup.density = j.at("density").get<double>();
    o.soup.states = ParseStateSet(j.at("states").get<std::string>());
    o.soup.symmetry = ParseSymmetry(j.at("symmetry").get<std::string>());
    o.limits.maxGenerations = j.at("max_generations").get<std::int64_t>();
    o.limits.maxPeriod = j.at("max_period").get<std::int64_t>();
    o.limits.maxPopulation = j.at("max_population").get<std::int64_t>();
    o.limits.maxSeconds = j.at("max_seconds_per_soup").get<double>();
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
    // Each range comes out as a two-element array, first and last, which FromJson reads by
    // position.
    for (const auto& [seed, ranges] : t.done) done.push_back({{"seed", seed}, {"ranges", ranges}});
    const auto soups = t.Soups();
    return {{"census", 1},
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
}

CensusFile FromJson(const json& j, const std::string& name) {
    CensusFile file;
    try {
        if (!j.is_object() || j.value("census", 0) != 1) throw std::invalid_argument("not a census file");
        // The options stay as raw JSON, because MergeCensusFiles compares them key by key.
        file.options = j.at("options");
        OptionsFromJson(file.options);  // checks it
        file.seed = j.at("seed").is_null() ? 0 : j.at("seed").get<std::uint64_t>();
        file.soups = j.at("soups").get<std::uint64_t>();
        file.result.complete = j.at("complete").get<bool>();
        file.result.seconds = j.at("seconds").get<double>();
        Tallies& t = file.result.tallies;
        for (const json& d : j.at("done")) {
            SoupRanges& ranges = t.done[d.at("seed").get<std::uint64_t>()];
            for (const json& r : d.at("ranges")) {
                // AddRange sorts and joins the ranges again, so their order in the file doesn't
                // matter.
                if (!AddRange(ranges, r.at(0).get<std::uint64_t>(), r.at(1).get<std::uint64_t>())) {
                    throw std::invalid_argument("overlapping soup ranges");
                }
            }
        }
        // Only these two totals are read; the others follow from done, tallies and unsettled.
        t.settled = j.at("totals").at("settled").get<std::int64_t>();
        t.generations = j.at("totals").at("generations").get<std::int64_t>();
        for (const json& o : j.at("tallies")) {
            ObjectTally tally;
            tally.object.code = o.at("code").get<std::string>();
            tally.object.cls = ParseClass(o.at("class").get<std::string>());
            tally.object.period = o.at("period").get<std::int64_t>();
            tally.object.dx = o.at("dx").get<std::int64_t>();
            tally.object.dy = o.at("dy").get<std::int64_t>();
            tally.object.population = o.at("population").get<std::int64_t>();
            tally.count = o.at("count").get<std::int64_t>();
            tally.exampleSeed = o.at("example").at("seed").get<std::uint64_t>();
            tally.exampleSoup = o.at("example").at("soup").get<std::uint64_t>();
            if (tally.count < 0) throw std::invalid_argument("a negative count");
            t.objects[tally.object.code] = tally;
        }
        for (const json& u : j.at("unsettled")) {
            t.unsettled.push_back({u.at("seed").get<std::uint64_t>(), u.at("soup").get<std::uint64_t>(),
                                   u.at("behaviour").get<std::string>(), u.at("generations").get<std::int64_t>()});
        }
    } catch (const json::exception& e) {
        throw std::invalid_argument(name + ": not a census file (" + e.what() + ")");
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(name + ": " + e.what());
    }
    return file;
}

CensusFile ReadCensusFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    json j;
    try {
        j = json::parse(in);
    } catch (const json::exception& e) {
        throw std::invalid_argument(path + ": not JSON (" + e.what() + ")");
    }
    return FromJson(j, path);
}

// names runs parallel to files and needs an entry for each, as the messages index it. The first
// file sets the options the rest must match.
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
                // Only the first file's keys are walked, so a key found just in the other file
                // leaves what empty and the message says "its options".
                if (files[i].options.value(key, json()) != value) what += (what.empty() ? "" : ", ") + key;
            }
            throw std::invalid_argument(names[i] + " differs from " + names[0] + " in " +
                                        (what.empty() ? std::string("its options") : what) + "; only censuses of the "
                                        "same rule and options merge");
        }
        // Files of different seeds merge to seed 0; done still keeps each soup under its own seed.
        if (files[i].seed != merged.seed) merged.seed = 0;
        try {
            merged.result.tallies.Merge(files[i].result.tallies);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(names[i] + ": " + e.what() + " (the files overlap)");
        }
        // Times add up, so the sum is running time over all files, not elapsed time.
        merged.result.seconds += files[i].result.seconds;
        // One unfinished file makes the whole unfinished.
        merged.result.complete = merged.result.complete && files[i].result.complete;
        merged.soups += files[i].soups;
    }
    return merged;
}

}  // namespace grove::census
