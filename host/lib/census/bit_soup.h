// The census's fast path for rules of two states that ignore the generation
// and position and leave empty space empty: a soup run as bits on a fixed
// plane, only words near a change computed, eight rows at a time; settling
// judged by its population and then by comparing the plane with itself a
// period later; spaceships that fly clear taken out whole (ships flying
// together apart); what stays cut into parts that cannot touch (cells ever
// live within two of each other). Each part is named once per bit pattern
// by the generic runner, so both paths name objects alike; a soup this path
// cannot finish (it reaches the plane's edge or a cap) is run again by the
// generic runner from its start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "census/settle.h"
#include "census/soups.h"
#include "engine/rule_ref.h"
#include "grid.h"

namespace grove::census {

// The widest instructions a bit soup may step with, in order; each is used
// only where the processor has it.
enum class BitKernel { Portable, Avx2, Avx512 };

class BitSoupRunner {
public:
    // The rule's 0/1 blocks all give 0 or 1, it reads neither the generation
    // nor the position, it is quiescent, and the soup has states 0 and 1
    // and fits the plane.
    static bool Suits(const RuleRef& rule, const SoupOptions& soup);

    BitSoupRunner(const RuleRef& rule, const RuleSymmetry& symmetry, const SoupLimits& limits,
                  BitKernel widest = BitKernel::Avx512);
    ~BitSoupRunner();
    // What it steps with: widest or less, as the rule and processor allow.
    BitKernel Kernel() const;

    template <typename Stop>
    SoupOutcome Run(const Grid& soup, Stop stop) {
        stopFlag_ = [&stop]() { return stop(); };
        SoupOutcome out = RunImpl(soup);
        stopFlag_ = nullptr;
        return out;
    }
    SoupOutcome Run(const Grid& soup) {
        return Run(soup, [] { return false; });
    }

private:
    struct State;
    SoupOutcome RunImpl(const Grid& soup);
    SoupOutcome RunGeneric(const Grid& soup);

    SoupRunner generic_;
    SoupLimits limits_;
    std::function<bool()> stopFlag_;
    std::unique_ptr<State> state_;
};

// What a census worker runs each soup with: the fast path where the rule
// and soup allow it, else the generic runner.
class CensusSoupRunner {
public:
    CensusSoupRunner(const RuleRef& rule, const RuleSymmetry& symmetry, const SoupLimits& limits,
                     const SoupOptions& soup);

    template <typename Stop>
    SoupOutcome Run(const Grid& soup, Stop stop) {
        if (fast_) return fast_->Run(soup, stop);
        return generic_->Run(FromGrid(soup), stop);
    }

private:
    std::unique_ptr<BitSoupRunner> fast_;
    std::unique_ptr<SoupRunner> generic_;
};

}  // namespace grove::census
