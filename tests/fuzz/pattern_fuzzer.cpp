// Pattern files as the command line and the view read them: RLE, plaintext,
// Life 1.05/1.06 and macrocell, plain or gzip'd. What reads must also write
// and read back to the same cells.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "formats/macrocell.h"
#include "formats/pattern_file.h"
#include "fuzz_support.h"

namespace {

using namespace grove;

// Small enough to write out and read again within the fuzzer's memory limit.
constexpr std::size_t kMostRunsToRewrite = std::size_t{1} << 14;
constexpr std::int64_t kMostCellsAsGrid = std::int64_t{1} << 22;
constexpr std::int64_t kMostCellsAsTree = std::int64_t{1} << 14;

std::vector<CellRun> Moved(std::vector<CellRun> runs, std::int64_t dx, std::int64_t dy) {
    for (CellRun& r : runs) {
        r.x += dx;
        r.y += dy;
    }
    return runs;
}

void RewriteAsRle(const SparsePattern& pattern) {
    const CellRect box = pattern.LiveBox();
    const SparsePattern again = ReadRle(WriteRle(pattern, box, pattern.rule), "rewritten");
    if (again.Runs() != Moved(pattern.Runs(), -box.x, -box.y)) fuzz::Mismatch("RLE written and read again differs");
}

void RewriteAsMacrocell(const SparsePattern& pattern) {
    const SparsePattern again(ParseMacrocell(FormatMacrocell(pattern.Tree()), "rewritten"));
    if (again.Runs() != pattern.Runs()) fuzz::Mismatch("macrocell written and read again differs");
}

// A tree's file written again holds the same cells; written once more, the
// same text (the first writing may choose leaves other than the file's).
void RewriteTree(const PatternSource& source, const SparsePattern& pattern) {
    const std::string once = FormatMacrocell(ParseMacrocell(source.text, source.name));
    const std::string twice = FormatMacrocell(ParseMacrocell(once, "rewritten"));
    if (FormatMacrocell(ParseMacrocell(twice, "rewritten")) != twice) fuzz::Mismatch("macrocell rewritten differs");
    if (pattern.Population() <= kMostCellsAsTree &&
        SparsePattern(ParseMacrocell(once, "rewritten")).Runs() != pattern.Runs()) {
        fuzz::Mismatch("macrocell written and read again differs");
    }
}

void GridOf(const SparsePattern& pattern) {
    const CellRect frame = pattern.frame.Empty() ? pattern.LiveBox() : pattern.frame;
    if (frame.width > 0 && frame.height > 0 && frame.width <= kMostCellsAsGrid / frame.height) {
        try {
            (void)GridPattern(pattern);
        } catch (const std::length_error&) {
        }
    }
}

PatternSource SourceOf(std::string_view bytes) {
    // gzip only from a file, as grove reads it.
    if (bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b') {
        return ReadPatternSource(fuzz::Scratch().Write("input.rle.gz", bytes));
    }
    return {std::string(bytes), "input.rle"};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SparsePattern pattern;
    PatternSource source;
    try {
        source = SourceOf(fuzz::Bytes(data, size));
        pattern = ParsePatternSource(source);
    } catch (const std::exception&) {
        return 0;  // refused with a message: what a reader should do
    }
    if (source.IsMacrocell()) {
        // What every command asks of a pattern first; a tree answers from its nodes.
        (void)pattern.LiveBox();
        RewriteTree(source, pattern);
        return 0;
    }
    if (pattern.Runs().size() <= kMostRunsToRewrite) {
        RewriteAsRle(pattern);
        if (pattern.Population() <= kMostCellsAsTree) RewriteAsMacrocell(pattern);
    }
    GridOf(pattern);
    return 0;
}
