/*
 * Finds which states occur among the pixels, numbers them in ascending order and writes those
 * numbers at 1, 2 or 4 bits each, or copies the states unchanged when more than 16 occur.
 */
#include "view/pixel_packing.h"

#include <cstring>

namespace grove {

PixelPacking ChoosePacking(const std::uint8_t* pixels, std::size_t count) {
    std::array<bool, 256> seen{};
    for (std::size_t i = 0; i < count; ++i) seen[pixels[i]] = true;
    PixelPacking packing;
    for (int s = 0; s < 256; ++s) {
        if (!seen[static_cast<std::size_t>(s)]) continue;
        packing.index[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(packing.palette.size());
        packing.palette.push_back(static_cast<std::uint8_t>(s));
    }
    const std::size_t states = packing.palette.size();
    packing.bits = states <= 2 ? 1 : states <= 4 ? 2 : states <= 16 ? 4 : 8;
    // At 8 bits the stream carries the states themselves, so no palette is needed.
    if (packing.bits == 8) packing.palette.clear();
    return packing;
}

// Adding 7 rounds up to whole bytes: 9 pixels at 1 bit take 2.
std::size_t PackedSize(std::size_t count, int bits) { return (count * static_cast<std::size_t>(bits) + 7) / 8; }

void PackPixels(const std::uint8_t* pixels, std::size_t count, const PixelPacking& packing, std::uint8_t* out) {
    if (count == 0) return;  // an unchanged frame: no pixels, and maybe no buffers at all
    const int bits = packing.bits;
    if (bits == 8) {
        std::memcpy(out, pixels, count);
        return;
    }
    const int perByte = 8 / bits;
    const std::size_t bytes = PackedSize(count, bits);
    std::size_t i = 0;
    for (std::size_t b = 0; b < bytes; ++b) {
        unsigned byte = 0;
        for (int k = 0; k < perByte && i < count; ++k, ++i) {
            // At 2 bits, indices 1, 2, 3 give 1 + 8 + 48 = 57; unused high bits of the last byte
            // stay 0.
            byte |= static_cast<unsigned>(packing.index[pixels[i]]) << (k * bits);
        }
        out[b] = static_cast<std::uint8_t>(byte);
    }
}

}  // namespace grove
