/*
 * Reads a whole file or standard input into memory under a size limit, inflates it when its first
 * two bytes are gzip's, and compresses text for writing. The limit is applied twice, to the bytes
 * as they are read and then to the inflated text, so a small compressed file cannot grow past it.
 * Both refusals share one message that names the memory budget. The path helpers look at the name
 * alone and play no part in reading.
 */
#include "formats/gzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "codec/codecs.h"
#include "memory_budget.h"

namespace grove {

namespace {

[[noreturn]] void RefuseText(const std::string& name, const char* how, std::uint64_t limit) {
    throw MemoryBudgetError("cannot read " + name + ": " + how + " more than " + MemoryText(limit) +
                            ", the share of the memory budget of " + MemoryText(MemoryBudget()) +
                            " that a pattern's text may take (--max-memory)");
}

std::string ReadAll(int fd, const std::string& name, std::uint64_t limit) {
    std::string text;
    struct stat about {};
    if (fstat(fd, &about) == 0 && S_ISREG(about.st_mode)) {
        // A regular file is refused by its declared size before anything is allocated for it;
        // otherwise its space is reserved in one piece.
        if (static_cast<std::uint64_t>(about.st_size) > limit) RefuseText(name, "it holds", limit);
        text.reserve(static_cast<std::size_t>(about.st_size));
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
        if (n == 0) return text;
        // A pipe or a growing file declares no size.
        if (static_cast<std::uint64_t>(n) > limit - text.size()) RefuseText(name, "it holds", limit);
        // text.size() stays at or below limit, so the subtraction in the check above cannot wrap
        // around.
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

bool IsGzip(std::string_view bytes) { return bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b'; }

}  // namespace

std::uint64_t PatternTextLimit() { return MemoryBudget() / 4; }

std::string ReadMaybeCompressed(const std::string& path, std::uint64_t limit) {
    const int fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string name = path == "-" ? "standard input" : path;
    if (fd < 0) throw std::runtime_error("cannot open pattern file " + name + ": " + std::strerror(errno));
    std::string text;
    try {
        text = ReadAll(fd, name, limit);
    } catch (...) {
        // The refusals and read errors of ReadAll are exceptions, so the descriptor has to be
        // closed on this path too.
        close(fd);
        throw;
    }
    close(fd);
    // Told apart by content: a file named .gz may hold plain text.
    if (!IsGzip(text)) return text;
    GroveCodecBytes plain{};
    CodecError error;
    const int result = GzipCodec().gunzip(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                          static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX)), &plain,
                                          error.text(), error.size());
    // Tested before the general failure, so that a text over the limit raises MemoryBudgetError.
    if (result == kGroveCodecTooLarge) RefuseText(name, "its gzip'd data inflates to", limit);
    if (result != 0) error.Throw("cannot read " + name);
    return TakeBytes(plain);
}

std::string Gzip(std::string_view text) {
    GroveCodecBytes packed{};
    CodecError error;
    if (GzipCodec().gzip(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &packed, error.text(),
                      error.size()) != 0) {
        error.Throw("cannot compress with gzip");
    }
    return TakeBytes(packed);
}

// A file named just ".gz" does not count, so WithoutGzip does not cut such a name down to nothing.
bool IsGzipPath(const std::string& path) { return path.size() > 3 && path.ends_with(".gz"); }

std::string WithoutGzip(const std::string& path) { return IsGzipPath(path) ? path.substr(0, path.size() - 3) : path; }

}  // namespace grove
