// Tallies: what a census has counted so far (objects by code with the first
// soup that made each, soups that did not settle with their growth codes,
// and which soups are done), added soup by soup and merged between threads,
// processes and files without counting a soup twice.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "census/settle.h"

namespace grove::census {

struct ObjectTally {
    FoundObject object;
    std::int64_t count = 0;
    std::string exampleSeed;  // the first soup that made it
    std::uint64_t exampleSoup = 0;
    // The first kSampleSoups soups that made it, the example first.
    std::vector<std::pair<std::string, std::uint64_t>> samples;
};
inline constexpr std::size_t kSampleSoups = 10;

struct UnsettledSoup {
    std::string seed;
    std::uint64_t soup = 0;
    std::string behaviour;
    std::int64_t generations = 0;
};

// Half-open ranges of soup indices, sorted, apart.
using SoupRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
// Adds [first, last); returns false when it overlaps what is there.
bool AddRange(SoupRanges& ranges, std::uint64_t first, std::uint64_t last);
std::uint64_t CountSoups(const SoupRanges& ranges);
bool Contains(const SoupRanges& ranges, std::uint64_t soup);

// a + b; throws std::overflow_error naming what when it does not fit.
template <typename T>
T CheckedSum(T a, T b, const char* what) {
    T sum{};
    if (__builtin_add_overflow(a, b, &sum)) {
        throw std::overflow_error("the " + std::string(what) + " would pass " +
                                  std::to_string(std::numeric_limits<T>::max()));
    }
    return sum;
}

struct Tallies {
    std::map<std::string, ObjectTally> objects;
    std::vector<UnsettledSoup> unsettled;
    std::int64_t settled = 0;
    std::int64_t generations = 0;
    std::map<std::string, SoupRanges> done;  // by seed

    // Both throw std::overflow_error where the sum does not fit (only
    // tallies read from a damaged file can get there).
    std::uint64_t Soups() const;
    std::int64_t Objects() const;
    void Add(const std::string& seed, std::uint64_t index, const SoupOutcome& outcome);
    // Adds other's counts; throws std::invalid_argument when a soup is in
    // both and std::overflow_error when a sum would not fit. Either way
    // nothing is changed.
    void Merge(const Tallies& other);
    // By count, most first, then by code.
    std::vector<const ObjectTally*> Sorted() const;
};

}  // namespace grove::census
