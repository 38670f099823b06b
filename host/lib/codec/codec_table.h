// The compressors and picture encoders behind tables of plain C functions:
// gzip (zlib), pictures (libpng, giflib) and SHA-256 (libcrypto). grove loads
// each as a module (grove-gzip.so, grove-picture.so, grove-digest.so) on first use, so that other runs start
// without those libraries, and reading a gzip'd pattern without the picture
// libraries; everything else links the tables directly (codecs.h).
#pragma once

#include <cstddef>

extern "C" {

// Bytes a codec allocated with malloc: the caller frees data.
struct GroveCodecBytes {
    unsigned char* data;
    std::size_t size;
};

// Each function returns 0 when done; otherwise it writes why into error
// (cut to errorSize, always terminated) and returns non-zero.
enum { kGroveCodecTooLarge = 2 };
struct GroveGzipTable {
    // gzip data (one member or several back to back) to its contents, at
    // most limit bytes of them: past that it stops and returns
    // kGroveCodecTooLarge, having kept nothing.
    int (*gunzip)(const unsigned char* in, std::size_t size, std::size_t limit, GroveCodecBytes* out, char* error,
                  std::size_t errorSize);
    int (*gzip)(const unsigned char* in, std::size_t size, GroveCodecBytes* out, char* error, std::size_t errorSize);
};

struct GrovePictureTable {
    // Rows of width RGB triples, top first.
    int (*png)(const unsigned char* rgb, int width, int height, GroveCodecBytes* out, char* error,
               std::size_t errorSize);
    // An animated GIF looping forever, written to a descriptor the encoder
    // closes; palette holds 256 RGB triples. Null on failure.
    void* (*gifOpen)(int fd, int width, int height, const unsigned char* palette, char* error, std::size_t errorSize);
    // Starts a frame; then give it height lines of width palette indices.
    int (*gifFrame)(void* gif, int delayCentiseconds, char* error, std::size_t errorSize);
    int (*gifLine)(void* gif, unsigned char* pixels, char* error, std::size_t errorSize);
    // Writes the trailer and frees the encoder, whatever it returns.
    int (*gifClose)(void* gif, char* error, std::size_t errorSize);
};

// SHA-256 (OpenSSL's libcrypto), for the census's soups.
struct GroveDigestTable {
    // The 32 bytes of the digest of in into out.
    int (*sha256)(const unsigned char* in, std::size_t size, unsigned char* out, char* error, std::size_t errorSize);
};

// The modules' entry points.
const GroveGzipTable* grove_gzip_table();
const GrovePictureTable* grove_picture_table();
const GroveDigestTable* grove_digest_table();

}  // extern "C"
