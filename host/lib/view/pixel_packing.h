// Frames packed into as few bits per pixel as the states they show need: a
// two-state view travels at one bit a pixel, an eighth of the bytes, and
// browsers spend far longer receiving a frame than drawing it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace grove {

struct PixelPacking {
    int bits = 8;  // 1, 2, 4 or 8
    // Below 8 bits: the states shown, by their index in the packed stream.
    std::vector<std::uint8_t> palette;
    std::array<std::uint8_t, 256> index{};  // state -> its place in palette
};

// The fewest bits that tell apart the states among count pixels.
PixelPacking ChoosePacking(const std::uint8_t* pixels, std::size_t count);

std::size_t PackedSize(std::size_t count, int bits);

// Pixel i's index in packing.palette (or its state, at 8 bits) goes to bits
// i * bits .. i * bits + bits - 1 of out, lowest bits of each byte first;
// out holds PackedSize bytes.
void PackPixels(const std::uint8_t* pixels, std::size_t count, const PixelPacking& packing, std::uint8_t* out);

}  // namespace grove
