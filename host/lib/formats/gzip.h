// Files compressed with gzip (.rle.gz, .mc.gz): read whole, plain or
// compressed alike, and compressed for writing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace grove {

// The most a pattern's text may take, read plain or inflated: a quarter of
// the memory budget, as what is read from it takes more besides.
std::uint64_t PatternTextLimit();

// The content of path ("-": standard input), uncompressed when it is gzip
// data; throws std::runtime_error when it cannot be read, and
// MemoryBudgetError when the text, plain or inflated, passes limit.
std::string ReadMaybeCompressed(const std::string& path, std::uint64_t limit = PatternTextLimit());

// text as a gzip stream.
std::string Gzip(std::string_view text);

// Whether a file name asks for gzip (".gz").
bool IsGzipPath(const std::string& path);
// The name without its ".gz".
std::string WithoutGzip(const std::string& path);

}  // namespace grove
