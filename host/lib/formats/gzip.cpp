/*
 * Reads a whole file or standard input into memory and unpacks it when its first two bytes are the
 * gzip signature; Gzip goes the other way, from text to a packed stream. Both directions hand the
 * codec an empty GroveCodecBytes and a CodecError's buffer. A nonzero result becomes an exception
 * that carries the buffer's text, and otherwise TakeBytes makes the returned string.
 */
#include "formats/gzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "codec/codecs.h"

namespace grove {

namespace {

std::string ReadAll(int fd, const std::string& name) {
    std::string text;
    struct stat about {};
    // The size only saves regrowth. A pipe has none, and a file may change, so the loop still
    // reads until read() returns 0.
    if (fstat(fd, &about) == 0 && S_ISREG(about.st_mode)) text.reserve(static_cast<std::size_t>(about.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

bool IsGzip(std::string_view bytes) { return bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b'; }

}  // namespace

std::string ReadMaybeCompressed(const std::string& path) {
    // Standard input is duplicated so that the close() calls below end only the copy.
    const int fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string name = path == "-" ? "standard input" : path;
    if (fd < 0) throw std::runtime_error("cannot open pattern file " + name + ": " + std::strerror(errno));
    std::string text;
    try {
        text = ReadAll(fd, name);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    // Told apart by content: a file named .gz may hold plain text.
    if (!IsGzip(text)) return text;
    GroveCodecBytes plain{};
    CodecError error;
    if (GzipCodec().gunzip(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &plain, error.text(),
                        error.size()) != 0) {
        error.Throw("cannot read " + name);
    }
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

// A file named just ".gz" does not count, so WithoutGzip never returns an empty name for it.
bool IsGzipPath(const std::string& path) { return path.size() > 3 && path.ends_with(".gz"); }

std::string WithoutGzip(const std::string& path) { return IsGzipPath(path) ? path.substr(0, path.size() - 3) : path; }

}  // namespace grove
