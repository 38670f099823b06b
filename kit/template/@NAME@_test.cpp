// Examples of the @NAME@ rule: a block and the state it must give.
#include <cstdio>

#include "grove/rule.h"

namespace {

struct Example {
    const char* what;
    grove::Neighbourhood block;
    grove::CellState expected;
};

// Fields a block leaves out are 0, so {} is an all-zero neighbourhood. The survivor has two live
// neighbours and goes from 5 to 6; at 255 the same neighbours leave the state as it is.
constexpr Example kExamples[] = {
    {"empty stays empty", {}, 0},
    {"birth on three", {.nw = 1, .n = 1, .ne = 1}, 1},
    {"no birth on two", {.nw = 1, .n = 1}, 0},
    {"a lone cell dies", {.c = 5}, 0},
    {"a survivor grows older", {.n = 1, .c = 5, .s = 1}, 6},
    {"the oldest state stays", {.n = 1, .c = 255, .s = 1}, 255},
    {"a crowded cell dies", {.nw = 1, .n = 1, .ne = 1, .w = 1, .c = 5}, 0},
};

}  // namespace

int main() {
    int failures = 0;
    for (const Example& e : kExamples) {
        const grove::CellState got = grove::NextState(0, e.block);
        if (got != e.expected) {
            std::printf("%s: got %d, expected %d\n", e.what, got, e.expected);
            // The count goes on past a mismatch, so one run prints them all. The exit status is 0
            // or 1 and not the count, since common platforms keep only its low eight bits and 256
            // failures would read as success.
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
