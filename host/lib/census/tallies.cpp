/*
 * Keeps the running totals of a census: which soups of each seed are done, and how often each
 * object turned up, with the earliest soups that hold it. Done soups are kept per seed as sorted,
 * disjoint, half-open ranges, and the searches here rely on that order. Add books one soup at a
 * time and Merge folds in another tally, both through AddRange, so a soup already counted is
 * refused rather than counted again.
 */
#include "census/tallies.h"

#include <algorithm>

namespace grove::census {

namespace {

// Only the range found and the one before it can overlap, since ranges are sorted and disjoint.
// Touching is no overlap: against [0,5) and [8,10), the query [5,8) gives false.
bool Overlaps(const SoupRanges& ranges, std::uint64_t first, std::uint64_t last) {
    if (first >= last) return false;
    const auto at = std::lower_bound(ranges.begin(), ranges.end(), std::pair(first, last));
    return (at != ranges.end() && at->first < last) || (at != ranges.begin() && std::prev(at)->second > first);
}


// The first kSampleSoups of both, the example first.
void AddSamples(ObjectTally& t, const std::vector<std::pair<std::string, std::uint64_t>>& more) {
    // A tally just made by Add has an example but no samples yet; the example goes in so that it
    // competes with the newcomers.
    if (t.samples.empty()) t.samples.emplace_back(t.exampleSeed, t.exampleSoup);
    t.samples.insert(t.samples.end(), more.begin(), more.end());
    std::sort(t.samples.begin(), t.samples.end());
    // A soup holding the same object several times is one sample.
    t.samples.erase(std::unique(t.samples.begin(), t.samples.end()), t.samples.end());
    if (t.samples.size() > kSampleSoups) t.samples.resize(kSampleSoups);
    std::tie(t.exampleSeed, t.exampleSoup) = t.samples.front();
}

}  // namespace

bool Contains(const SoupRanges& ranges, std::uint64_t soup) {
    // The largest possible end in the key steps past a range that starts at soup itself, so the
    // one before is the last that starts at or below soup.
    auto at = std::upper_bound(ranges.begin(), ranges.end(), std::pair(soup, ~std::uint64_t{0}));
    return at != ranges.begin() && std::prev(at)->first <= soup && soup < std::prev(at)->second;
}

// False, with ranges unchanged, on overlap; an empty range is accepted and not stored. Neighbours
// that touch are fused: adding [5,6) to [0,5) and [6,9) leaves [0,9).
bool AddRange(SoupRanges& ranges, std::uint64_t first, std::uint64_t last) {
    if (first >= last) return true;
    if (Overlaps(ranges, first, last)) return false;
    auto at = std::lower_bound(ranges.begin(), ranges.end(), std::pair(first, last));
    at = ranges.insert(at, {first, last});
    if (std::next(at) != ranges.end() && std::next(at)->first == last) {
        at->second = std::next(at)->second;
        ranges.erase(std::next(at));
    }
    // Comes after the join on the right, so the end handed to the left neighbour is already the
    // extended one.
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
    // Disjoint ranges of one seed cannot overflow the count, but the totals of several seeds can.
    for (const auto& [seed, ranges] : done) n = CheckedSum(n, CountSoups(ranges), "number of soups");
    return n;
}

std::int64_t Tallies::Objects() const {
    std::int64_t n = 0;
    for (const auto& [code, t] : objects) n = CheckedSum(n, t.count, "number of objects");
    return n;
}

void Tallies::Add(const std::string& seed, std::uint64_t index, const SoupOutcome& outcome) {
    if (!AddRange(done[seed], index, index + 1)) throw std::logic_error("a soup counted twice");
    generations += outcome.generations;
    if (!outcome.settled) {
        unsettled.push_back({seed, index, outcome.behaviour, outcome.generations});
    } else {
        ++settled;
    }
    for (const FoundObject& o : outcome.objects) {
        // Starts at 0 because the increment below counts the first find too.
        auto [it, fresh] = objects.try_emplace(o.code, ObjectTally{o, 0, seed, index, {}});
        ++it->second.count;
        // Once the samples are full, only a soup before the last of them can change the list, so
        // the sort is skipped for others.
        if (it->second.samples.size() < kSampleSoups || std::pair(seed, index) < it->second.samples.back()) {
            AddSamples(it->second, {{seed, index}});
        }
    }
}

void Tallies::Merge(const Tallies& other) {
    // All checked before anything changes. Counts are not negative, so
    // when the objects' total fits, so does each kind's.
    for (const auto& [seed, ranges] : other.done) {
        const auto mine = done.find(seed);
        if (mine == done.end()) continue;
        for (const auto& [a, b] : ranges) {
            if (Overlaps(mine->second, a, b)) {
                throw std::invalid_argument("soup " + std::to_string(a) + "-" + std::to_string(b - 1) + " of seed '" +
                                            seed + "' would be counted twice");
            }
        }
    }
    // These two sums are dropped; only the check matters.
    CheckedSum(Soups(), other.Soups(), "number of soups");
    CheckedSum(Objects(), other.Objects(), "number of objects");
    const std::int64_t allSettled = CheckedSum(settled, other.settled, "number of settled soups");
    const std::int64_t allGenerations = CheckedSum(generations, other.generations, "number of generations");
    for (const auto& [seed, ranges] : other.done) {
        SoupRanges& mine = done[seed];
        // The result can be ignored: overlaps were ruled out above.
        for (const auto& [a, b] : ranges) AddRange(mine, a, b);
    }
    settled = allSettled;
    generations = allGenerations;
    for (const auto& [code, t] : other.objects) {
        auto [it, fresh] = objects.try_emplace(code, t);
        // A new kind was copied with its count and samples; going on would double it, 3 becoming
        // 6.
        if (fresh) continue;
        it->second.count += t.count;
        AddSamples(it->second, t.samples);
    }
    unsettled.insert(unsettled.end(), other.unsettled.begin(), other.unsettled.end());
    // Sorted again so that the list does not depend on the order of merging.
    std::sort(unsettled.begin(), unsettled.end(),
              [](const auto& a, const auto& b) { return std::pair(a.seed, a.soup) < std::pair(b.seed, b.soup); });
}

// The pointers lead into objects, so they must not outlive this Tallies. Kinds with equal counts
// stay in the order objects gives them.
std::vector<const ObjectTally*> Tallies::Sorted() const {
    std::vector<const ObjectTally*> out;
    for (const auto& [code, t] : objects) out.push_back(&t);
    std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->count > b->count; });
    return out;
}

}  // namespace grove::census
