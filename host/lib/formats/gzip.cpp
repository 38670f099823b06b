#include "formats/gzip.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace grove {

std::string ReadMaybeCompressed(const std::string& path) {
    const int fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string name = path == "-" ? "standard input" : path;
    if (fd < 0) throw std::runtime_error("cannot open pattern file " + name + ": " + std::strerror(errno));
    // gzread passes data that is not gzip through unchanged.
    gzFile in = gzdopen(fd, "rb");
    if (in == nullptr) {
        close(fd);
        throw std::runtime_error("cannot read " + name);
    }
    gzbuffer(in, 1 << 17);
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const int n = gzread(in, buffer, sizeof buffer);
        if (n < 0) {
            int code = 0;
            const std::string why = gzerror(in, &code);
            gzclose(in);
            throw std::runtime_error("cannot read " + name + ": " + why);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    int code = Z_OK;
    gzerror(in, &code);
    const bool truncated = gzeof(in) == 0 || code == Z_BUF_ERROR;
    gzclose(in);
    if (truncated) throw std::runtime_error("cannot read " + name + ": the compressed data is cut short");
    return text;
}

std::string Gzip(std::string_view text) {
    if (text.size() > 0xFFFF0000u) throw std::runtime_error("the output is too large to compress in one piece");
    z_stream z{};
    // 16 + window bits: a gzip header and trailer rather than zlib's.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("cannot start gzip compression");
    }
    std::string out;
    out.resize(deflateBound(&z, static_cast<uLong>(text.size())) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (result != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
    return out;
}

bool IsGzipPath(const std::string& path) { return path.size() > 3 && path.ends_with(".gz"); }

std::string WithoutGzip(const std::string& path) { return IsGzipPath(path) ? path.substr(0, path.size() - 3) : path; }

}  // namespace grove
