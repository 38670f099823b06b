/*
 * Holds one byte limit for the whole process and turns a request above it into a MemoryBudgetError
 * that names the request and both sizes. Sizes multiplied through SaturatingProduct reach the
 * check as UINT64_MAX when they overflow, so they compare as huge rather than as a small wrapped
 * number.
 */
#include "memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace grove {

namespace {

// 0 means that no budget is set. The value orders no other data, so relaxed access is enough.
std::atomic<std::uint64_t> budget{0};

}  // namespace

std::uint64_t DefaultMemoryBudget() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    constexpr std::uint64_t kCap = std::uint64_t{4} << 30;
    // sysconf gives -1 for a value it can't tell; the default is then 1 GiB.
    if (pages <= 0 || pageSize <= 0) return std::uint64_t{1} << 30;
    // 8 GiB of memory gives 2 GiB; from 16 GiB up the quarter reaches the cap.
    return std::min(kCap, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 4);
}

std::uint64_t MemoryBudget() {
    const std::uint64_t set = budget.load(std::memory_order_relaxed);
    return set != 0 ? set : DefaultMemoryBudget();
}

void SetMemoryBudget(std::uint64_t bytes) { budget.store(bytes, std::memory_order_relaxed); }

void CheckMemoryBudget(std::uint64_t bytes, const std::string& what) {
    const std::uint64_t limit = MemoryBudget();
    // A request of exactly the limit passes.
    if (bytes <= limit) return;
    // A saturated product stands for anything past 2^64 bytes.
    const std::string size = bytes == UINT64_MAX ? "more than 16 EiB" : "about " + MemoryText(bytes);
    throw MemoryBudgetError(what + " would take " + size + ", more than the memory budget of " + MemoryText(limit) +
                            " (--max-memory)");
}

std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

std::string MemoryText(std::uint64_t bytes) {
    char text[48];
    const double b = static_cast<double>(bytes);
    if (bytes >= (std::uint64_t{1} << 60)) {
        std::snprintf(text, sizeof text, "%.3g EiB", b / static_cast<double>(std::uint64_t{1} << 60));
    } else if (bytes >= (std::uint64_t{1} << 30)) {
        std::snprintf(text, sizeof text, "%.1f GiB", b / static_cast<double>(std::uint64_t{1} << 30));
    } else if (bytes >= (std::uint64_t{1} << 20)) {
        std::snprintf(text, sizeof text, "%.0f MiB", b / static_cast<double>(std::uint64_t{1} << 20));
    } else {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    }
    return text;
}

}  // namespace grove
