// gzip through zlib, as a plain C table: the module needs no C++ runtime of
// its own (grove links its own, statically) and throws nothing.
#include <zlib.h>

#include <cstddef>

#include "codec/codec_bytes.h"
#include "codec/codec_table.h"

namespace {

using grove::codec::Append;
using grove::codec::Fail;
using grove::codec::Release;

// zlib counts input in unsigned ints: large inputs go in pieces.
void Feed(z_stream& z, const unsigned char* in, std::size_t size, std::size_t& fed) {
    // Safe to call before every step: nothing happens while zlib still has input or once all of it
    // is handed over.
    if (z.avail_in != 0 || fed == size) return;
    const std::size_t piece = size - fed < (std::size_t{1} << 30) ? size - fed : std::size_t{1} << 30;
    z.next_in = const_cast<unsigned char*>(in + fed);
    z.avail_in = static_cast<uInt>(piece);
    fed += piece;
}

int Gunzip(const unsigned char* in, std::size_t size, std::size_t limit, GroveCodecBytes* out, char* error,
           std::size_t errorSize) {
    *out = {nullptr, 0};
    std::size_t capacity = 0, fed = 0;
    z_stream z{};
    // 16 + window bits: a gzip header and trailer rather than zlib's.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return Fail(error, errorSize, "cannot start decompression");
    const char* why = nullptr;
    unsigned char chunk[1 << 16];
    for (;;) {
        Feed(z, in, size, fed);
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        const int result = inflate(&z, Z_NO_FLUSH);
        const std::size_t made = sizeof chunk - z.avail_out;
        // Checked as it comes: a few megabytes may inflate to gigabytes.
        if (made > limit - out->size) {
            inflateEnd(&z);
            Release(*out);
            Fail(error, errorSize, "the data inflates past the limit");
            return kGroveCodecTooLarge;
        }
        if (!Append(*out, capacity, chunk, made)) {
            why = "out of memory";
            break;
        }
        if (result == Z_STREAM_END) {
            // Members back to back make one file; anything else after one is ignored.
            const unsigned char* next = z.avail_in != 0 ? z.next_in : in + fed;
            const std::size_t rest = z.avail_in + (size - fed);
            if (rest >= 2 && next[0] == 0x1f && next[1] == 0x8b) {
                inflateReset(&z);
                continue;
            }
            break;
        }
        if (result == Z_BUF_ERROR && z.avail_in == 0 && fed == size) {
            why = "the compressed data is cut short";
            break;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) {
            why = z.msg != nullptr ? z.msg : "the compressed data is corrupt";
            break;
        }
    }
    if (why != nullptr) {
        Fail(error, errorSize, why);
        inflateEnd(&z);
        Release(*out);
        return 1;
    }
    inflateEnd(&z);
    return 0;
}

int Gzip(const unsigned char* in, std::size_t size, GroveCodecBytes* out, char* error, std::size_t errorSize) {
    *out = {nullptr, 0};
    std::size_t capacity = 0, fed = 0;
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return Fail(error, errorSize, "cannot start compression");
    }
    unsigned char chunk[1 << 16];
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        Feed(z, in, size, fed);
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        // Once fed reaches size it stays there, so every call from then on is Z_FINISH, until the
        // trailer is out and Z_STREAM_END ends the loop.
        result = deflate(&z, fed == size ? Z_FINISH : Z_NO_FLUSH);
        // The stream error is tested first, so a failed Append is the only other way in and the
        // message below can tell them apart.
        if (result == Z_STREAM_ERROR || !Append(*out, capacity, chunk, sizeof chunk - z.avail_out)) {
            deflateEnd(&z);
            Release(*out);
            return Fail(error, errorSize, result == Z_STREAM_ERROR ? "compression failed" : "out of memory");
        }
    }
    deflateEnd(&z);
    return 0;
}

// Positional: both functions share one signature, so the compiler would not notice them swapped.
constexpr GroveGzipTable kTable = {Gunzip, Gzip};

}  // namespace

// codecs_loaded.cpp looks this up by its plain name, so it needs C linkage and must stay exported.
// The table is static; callers do not free it.
extern "C" __attribute__((visibility("default"))) const GroveGzipTable* grove_gzip_table() { return &kTable; }
