// PNG and GIF through libpng and giflib, as a plain C table: the module
// needs no C++ runtime of its own (grove links its own, statically) and
// throws nothing.
#include <gif_lib.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/codec_bytes.h"
#include "codec/codec_table.h"

namespace {

using grove::codec::Append;
using grove::codec::Fail;
using grove::codec::Release;

// Shared by libpng's write and error callbacks, which both get its address from Png.
struct PngSink {
    GroveCodecBytes bytes{nullptr, 0};
    std::size_t capacity = 0;
    char why[200] = {};
};

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    // png_error does not return: it goes through PngError to the setjmp in Png, which releases
    // what was gathered.
    if (!Append(sink->bytes, sink->capacity, data, length)) png_error(png, "out of memory");
}

// Must exist though there is nothing to flush: given a null pointer, libpng would use its own
// stdio flush, and the io pointer here is no FILE.
void PngFlush(png_structp) {}

// libpng's own handler would print; keep the reason for the caller instead.
[[noreturn]] void PngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    std::snprintf(sink->why, sizeof sink->why, "%s", message);
    // The jump runs no destructors, so nothing between here and the setjmp in Png may rely on one.
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

int Png(const unsigned char* rgb, int width, int height, GroveCodecBytes* out, char* error, std::size_t errorSize) {
    *out = {nullptr, 0};
    PngSink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, PngError, PngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // info is also null when png could not be made, so one test covers both failures.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return Fail(error, errorSize, "cannot start the encoder");
    }
    // libpng errors from here on land in this branch. png and info are set before it and not
    // reassigned until the clean-up, so they still hold after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        Release(sink.bytes);
        return Fail(error, errorSize, sink.why);
    }
    png_set_write_fn(png, &sink, PngWrite, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed without padding. Widening before the multiplication keeps large pictures
    // from overflowing int.
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) png_write_row(png, rgb + static_cast<std::size_t>(y) * stride);
    png_write_end(png, nullptr);
    // Frees only libpng's structures; the bytes pass to out, and the caller frees them.
    png_destroy_write_struct(&png, &info);
    *out = sink.bytes;
    return 0;
}

// What the opaque gif handle of the table points to: allocated in GifOpen, freed in GifClose.
struct Gif {
    GifFileType* file;
    int width;
    int height;
};

int GifFail(char* error, std::size_t errorSize, int code) {
    // Read before any other call can overwrite it, and used only for the two write errors, since
    // for others it may be left over from something else.
    const int cause = errno;  // a write's own reason, which giflib's text guesses at
    const char* why = GifErrorString(code);
    if ((code == E_GIF_ERR_WRITE_FAILED || code == E_GIF_ERR_DISK_IS_FULL) && cause != 0) {
        return Fail(error, errorSize, std::strerror(cause));
    }
    return Fail(error, errorSize, why != nullptr ? why : "unknown GIF error");
}

void* GifOpen(int fd, int width, int height, const unsigned char* palette, char* error, std::size_t errorSize) {
    int code = 0;
    GifFileType* file = EGifOpenFileHandle(fd, &code);
    if (file == nullptr) {
        // The descriptor is the encoder's from the call on, so a failed start closes it too.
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
    // Extensions need the GIF89 version, and giflib writes the version along with the screen
    // description, so this comes first.
    EGifSetGifVersion(file, true);
    const int described = EGifPutScreenDesc(file, width, height, 8, 0, map);
    // giflib keeps its own copy of the map, so this one is freed whether or not the description
    // was written.
    GifFreeMapObject(map);
    static const GifByteType kLoop[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // Sub-block 1, then a 16-bit loop count, low byte first; 0 means without end.
    static const GifByteType kForever[] = {1, 0, 0};
    auto* gif = static_cast<Gif*>(std::malloc(sizeof(Gif)));
    // Each step runs only if those before it succeeded, so the blocks reach the file in order and
    // a failed malloc stops before the extension.
    if (described == GIF_ERROR || gif == nullptr || EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(file, sizeof kLoop, kLoop) == GIF_ERROR ||
        EGifPutExtensionBlock(file, sizeof kForever, kForever) == GIF_ERROR ||
        EGifPutExtensionTrailer(file) == GIF_ERROR) {
        if (gif == nullptr) {
            Fail(error, errorSize, "out of memory");
        } else {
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
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&gcb, extension);
    // The control block applies to the image that follows it, so it is written first. With no
    // colour map of its own, the frame uses the palette given to GifOpen.
    if (EGifPutExtension(gif->file, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR ||
        EGifPutImageDesc(gif->file, 0, 0, gif->width, gif->height, false, nullptr) == GIF_ERROR) {
        return GifFail(error, errorSize, gif->file->Error);
    }
    return 0;
}

int GifLine(void* handle, unsigned char* pixels, char* error, std::size_t errorSize) {
    auto* gif = static_cast<Gif*>(handle);
    // Takes width pixels from the caller's line; giflib counts down the frame's pixels and reports
    // a line too many as an error.
    if (EGifPutLine(gif->file, pixels, gif->width) == GIF_ERROR) return GifFail(error, errorSize, gif->file->Error);
    return 0;
}

int GifClose(void* handle, char* error, std::size_t errorSize) {
    auto* gif = static_cast<Gif*>(handle);
    int code = 0;
    // Closing frees giflib's file, so the error comes back through code rather than file->Error,
    // and the handle must not be used again.
    const int closed = EGifCloseFile(gif->file, &code);
    std::free(gif);
    return closed == GIF_ERROR ? GifFail(error, errorSize, code) : 0;
}

// Filled by position, so the order must follow the members in codec_table.h.
constexpr GrovePictureTable kTable = {Png, GifOpen, GifFrame, GifLine, GifClose};

}  // namespace

// The C name and default visibility let the loader find this entry by the string in
// codecs_loaded.cpp.
extern "C" __attribute__((visibility("default"))) const GrovePictureTable* grove_picture_table() { return &kTable; }
