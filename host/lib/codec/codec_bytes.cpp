/*
 * Output helpers for the codecs: an error text copied for the caller, and a malloc'd buffer that
 * Append grows and Release frees.
 */
#include "codec/codec_bytes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace grove::codec {

int Fail(char* error, std::size_t errorSize, const char* why) {
    if (errorSize > 0) std::snprintf(error, errorSize, "%s", why != nullptr ? why : "unknown error");
    return 1;
}

bool Append(GroveCodecBytes& bytes, std::size_t& capacity, const unsigned char* data, std::size_t size) {
    // bytes.size never exceeds capacity, so this cannot wrap; comparing sums could.
    if (size > capacity - bytes.size) {
        std::size_t grown = capacity < 4096 ? 4096 : capacity;
        while (grown - bytes.size < size) {
            if (grown > SIZE_MAX / 2) return false;
            grown *= 2;
        }
        // When realloc fails the old block is still there and bytes still owns it, so the caller
        // must Release it.
        void* moved = std::realloc(bytes.data, grown);
        if (moved == nullptr) return false;
        bytes.data = static_cast<unsigned char*>(moved);
        capacity = grown;
    }
    if (size > 0) std::memcpy(bytes.data + bytes.size, data, size);
    bytes.size += size;
    return true;
}

void Release(GroveCodecBytes& bytes) {
    std::free(bytes.data);
    bytes = {nullptr, 0};
}

}  // namespace grove::codec
