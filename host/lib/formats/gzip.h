// Files compressed with gzip (.rle.gz, .mc.gz): read whole, plain or
// compressed alike, and compressed for writing.
#pragma once

#include <string>
#include <string_view>

namespace grove {

// The content of path ("-": standard input), uncompressed when it is gzip
// data; throws std::runtime_error when it cannot be read.
std::string ReadMaybeCompressed(const std::string& path);

// text as a gzip stream.
std::string Gzip(std::string_view text);

// Whether a file name asks for gzip (".gz").
bool IsGzipPath(const std::string& path);
// The name without its ".gz".
std::string WithoutGzip(const std::string& path);

}  // namespace grove
