// The one bound on memory that input may ask for: whatever a file, a code or
// a request declares (a header's size, a run's length, gzip'd bytes once
// inflated) is checked against it before anything is allocated for it.
// `--max-memory` sets it for the process; the hash engine's node store
// takes it as its bound.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace grove {

// Thrown when input would take more than the budget.
class MemoryBudgetError : public std::length_error {
public:
    using std::length_error::length_error;
};

// A quarter of the machine's memory, at most 4 GiB.
std::uint64_t DefaultMemoryBudget();

// The process's budget: the default until SetMemoryBudget.
std::uint64_t MemoryBudget();
// 0 restores the default.
void SetMemoryBudget(std::uint64_t bytes);

// Throws MemoryBudgetError, "<what> would take about N, more than the memory
// budget of M (--max-memory)", when bytes exceed the budget.
void CheckMemoryBudget(std::uint64_t bytes, const std::string& what);

// a * b, saturating: sizes from input multiply without wrapping.
std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b);

// "3.0 GiB", "512 MiB": a size for a message.
std::string MemoryText(std::uint64_t bytes);

// Sets the budget for a scope (tests), then restores the one before.
class ScopedMemoryBudget {
public:
    explicit ScopedMemoryBudget(std::uint64_t bytes) : before_(MemoryBudget()) { SetMemoryBudget(bytes); }
    ~ScopedMemoryBudget() { SetMemoryBudget(before_); }
    ScopedMemoryBudget(const ScopedMemoryBudget&) = delete;
    ScopedMemoryBudget& operator=(const ScopedMemoryBudget&) = delete;

private:
    std::uint64_t before_;
};

}  // namespace grove
