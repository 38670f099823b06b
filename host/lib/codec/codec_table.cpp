// The codec table's functions. Plain C on purpose: the module needs no C++
// runtime of its own (grove links its own, statically) and throws nothing.
#include "codec/codec_table.h"

#include <gif_lib.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Returns 1 so that callers can fail in one statement. With errorSize 0 the error pointer is not
// touched.
int Fail(char* error, std::size_t errorSize, const char* why) {
    if (errorSize > 0) std::snprintf(error, errorSize, "%s", why != nullptr ? why : "unknown error");
    return 1;
}

// Appends to a malloc'd buffer, doubling it; false when memory runs out.
bool Append(GroveCodecBytes& bytes, std::size_t& capacity, const unsigned char* data, std::size_t size) {
    // Written as a subtraction because bytes.size + size could overflow; capacity is never below
    // bytes.size. An empty append to an empty buffer allocates nothing and leaves data null.
    if (size > capacity - bytes.size) {
        std::size_t grown = capacity < 4096 ? 4096 : capacity;
        while (grown - bytes.size < size) {
            // Another doubling would overflow, so this counts as running out of memory. A first
            // append of 65536 bytes goes from 4096 to 65536 in four doublings.
            if (grown > SIZE_MAX / 2) return false;
            grown *= 2;
        }
        // Kept apart from bytes.data: if realloc fails, the old block stays valid and the caller
        // can still release it.
        void* moved = std::realloc(bytes.data, grown);
        if (moved == nullptr) return false;
        bytes.data = static_cast<unsigned char*>(moved);
        capacity = grown;
    }
    if (size > 0) std::memcpy(bytes.data + bytes.size, data, size);
    bytes.size += size;
    return true;
}

// Takes a pointer because it is also the table's own entry for callers. Resetting the fields makes
// a second call harmless.
void Release(GroveCodecBytes* bytes) {
    std::free(bytes->data);
    *bytes = {nullptr, 0};
}

// zlib counts input in unsigned ints: large inputs go in pieces.
void Feed(z_stream& z, const unsigned char* in, std::size_t size, std::size_t& fed) {
    // Does nothing until zlib has used up the last piece, so it can be called before every step.
    // 2.5 GiB go in as 1, 1 and 0.5 GiB.
    if (z.avail_in != 0 || fed == size) return;
    const std::size_t piece = size - fed < (std::size_t{1} << 30) ? size - fed : std::size_t{1} << 30;
    z.next_in = const_cast<unsigned char*>(in + fed);
    z.avail_in = static_cast<uInt>(piece);
    fed += piece;
}

// Inflates through a fixed chunk into a growing buffer. On failure the partial output is freed and
// out is left empty.
int Gunzip(const unsigned char* in, std::size_t size, GroveCodecBytes* out, char* error, std::size_t errorSize) {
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
        // Comes before any look at result, since the call that ends a member or fails may also
        // have written bytes.
        if (!Append(*out, capacity, chunk, sizeof chunk - z.avail_out)) {
            why = "out of memory";
            break;
        }
        if (result == Z_STREAM_END) {
            // Members back to back make one file; anything else after one is ignored.
            const unsigned char* next = z.avail_in != 0 ? z.next_in : in + fed;
            // Counts what zlib has not read of this piece and what was not yet fed. The input is
            // one block, so next can be read across a piece boundary.
            const std::size_t rest = z.avail_in + (size - fed);
            if (rest >= 2 && next[0] == 0x1f && next[1] == 0x8b) {
                // Keeps the gzip setting and the input position, so the next turn starts on the
                // next member and appends to the same output.
                inflateReset(&z);
                continue;
            }
            break;
        }
        // No progress with all input used means the end never came; empty input lands here too.
        // Otherwise Z_BUF_ERROR is no failure, as the next turn brings more input or a fresh
        // chunk.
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
        // Before inflateEnd, because why may point to text held by the stream.
        Fail(error, errorSize, why);
        inflateEnd(&z);
        Release(out);
        return 1;
    }
    inflateEnd(&z);
    return 0;
}

// Mirrors Gunzip's loop. Empty input still gives a valid gzip member with no contents.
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
        // Z_FINISH once the last piece is handed over, and on every call after that, as zlib
        // requires. Up to 1 GiB that is from the first call on.
        result = deflate(&z, fed == size ? Z_FINISH : Z_NO_FLUSH);
        if (result == Z_STREAM_ERROR || !Append(*out, capacity, chunk, sizeof chunk - z.avail_out)) {
            deflateEnd(&z);
            Release(out);
            return Fail(error, errorSize, result == Z_STREAM_ERROR ? "compression failed" : "out of memory");
        }
    }
    deflateEnd(&z);
    return 0;
}

// Serves libpng both as output target and as error context, so PngWrite and PngError reach the
// same object.
struct PngSink {
    GroveCodecBytes bytes{nullptr, 0};
    std::size_t capacity = 0;
    char why[200] = {};
};

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    // png_error does not return: it ends in PngError and from there in Png's setjmp branch.
    if (!Append(sink->bytes, sink->capacity, data, length)) png_error(png, "out of memory");
}

// Memory needs no flushing, but a null here would make libpng fall back to its stdio flush on the
// sink.
void PngFlush(png_structp) {}

// libpng's own handler would print; keep the reason for the caller instead.
[[noreturn]] void PngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    std::snprintf(sink->why, sizeof sink->why, "%s", message);
    // An error handler may not return to libpng, so this jumps to the setjmp in Png.
    png_longjmp(png, 1);
}

// Warnings are dropped; libpng's default would print them.
void PngWarning(png_structp, png_const_charp) {}

int Png(const unsigned char* rgb, int width, int height, GroveCodecBytes* out, char* error, std::size_t errorSize) {
    *out = {nullptr, 0};
    PngSink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, PngError, PngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Covers both creations failing; destroying a null png does nothing.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return Fail(error, errorSize, "cannot start the encoder");
    }
    // Errors in the libpng calls below arrive here, for example a width of 0 refused by
    // png_set_IHDR, or memory running out in PngWrite.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        Release(&sink.bytes);
        return Fail(error, errorSize, sink.why);
    }
    png_set_write_fn(png, &sink, PngWrite, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Widened before multiplying: 30000 by 30000 pixels take 2.7 billion bytes, more than an int
    // holds.
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) png_write_row(png, rgb + static_cast<std::size_t>(y) * stride);
    png_write_end(png, nullptr);
    // Frees libpng's state but not the sink's buffer, which passes to the caller through out.
    png_destroy_write_struct(&png, &info);
    *out = sink.bytes;
    return 0;
}

// What the caller holds as a void pointer between GifOpen and GifClose; the size is kept because
// later calls do not pass it.
struct Gif {
    GifFileType* file;
    int width;
    int height;
};

int GifFail(char* error, std::size_t errorSize, int code) {
    const char* why = GifErrorString(code);
    return Fail(error, errorSize, why != nullptr ? why : "unknown GIF error");
}

void* GifOpen(int fd, int width, int height, const unsigned char* palette, char* error, std::size_t errorSize) {
    int code = 0;
    GifFileType* file = EGifOpenFileHandle(fd, &code);
    if (file == nullptr) {
        // The descriptor belongs to the encoder even when opening fails. On later failures
        // EGifCloseFile closes it.
        close(fd);
        GifFail(error, errorSize, code);
        return nullptr;
    }
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    if (map == nullptr) {
        EGifCloseFile(file, &code);
        Fail(error, errorSize, "out of memory");
        return nullptr;
    }
    for (int i = 0; i < 256; ++i) map->Colors[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    // Must come before the screen description, which writes the version header; the extensions
    // used here need the newer version.
    EGifSetGifVersion(file, true);
    const int described = EGifPutScreenDesc(file, width, height, 8, 0, map);
    // giflib keeps its own copy of the map, so this one can go whether or not the call succeeded.
    GifFreeMapObject(map);
    static const GifByteType kLoop[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType kForever[] = {1, 0, 0};
    auto* gif = static_cast<Gif*>(std::malloc(sizeof(Gif)));
    // The loop extension goes ahead of the first frame: leader, two blocks, trailer, in this
    // order. The first failure skips the rest.
    if (described == GIF_ERROR || gif == nullptr || EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(file, sizeof kLoop, kLoop) == GIF_ERROR ||
        EGifPutExtensionBlock(file, sizeof kForever, kForever) == GIF_ERROR ||
        EGifPutExtensionTrailer(file) == GIF_ERROR) {
        if (gif == nullptr) {
            Fail(error, errorSize, "out of memory");
        } else {
            // Read before EGifCloseFile, which frees file.
            GifFail(error, errorSize, file->Error);
        }
        std::free(gif);
        EGifCloseFile(file, &code);
        return nullptr;
    }
    *gif = {file, width, height};
    return gif;
}

int GifFrame(void* handle, int delayCentiseconds, char* error, std::size_t errorSize) {
    auto* gif = static_cast<Gif*>(handle);
    GraphicsControlBlock gcb{};
    gcb.DelayTime = delayCentiseconds;
    // Set explicitly, since the zero from gcb{} would make palette index 0 transparent.
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&gcb, extension);
    // The control block applies to the image that follows it, so it goes first. With no map of its
    // own the frame uses the palette from GifOpen.
    if (EGifPutExtension(gif->file, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR ||
        EGifPutImageDesc(gif->file, 0, 0, gif->width, gif->height, false, nullptr) == GIF_ERROR) {
        return GifFail(error, errorSize, gif->file->Error);
    }
    return 0;
}

int GifLine(void* handle, unsigned char* pixels, char* error, std::size_t errorSize) {
    auto* gif = static_cast<Gif*>(handle);
    if (EGifPutLine(gif->file, pixels, gif->width) == GIF_ERROR) return GifFail(error, errorSize, gif->file->Error);
    return 0;
}

int GifClose(void* handle, char* error, std::size_t errorSize) {
    auto* gif = static_cast<Gif*>(handle);
    int code = 0;
    // The error comes back through code because file is gone after this call.
    const int closed = EGifCloseFile(gif->file, &code);
    std::free(gif);
    return closed == GIF_ERROR ? GifFail(error, errorSize, code) : 0;
}

// Filled by position: Gunzip and Gzip have the same signature, so swapping them would still
// compile.
constexpr GroveCodecTable kTable = {Gunzip, Gzip, Png, GifOpen, GifFrame, GifLine, GifClose, Release};

}  // namespace

// C linkage and default visibility keep the name plain and exported for lookup in a loaded module.
extern "C" __attribute__((visibility("default"))) const GroveCodecTable* grove_codec_table() { return &kTable; }
