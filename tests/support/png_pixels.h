// Pictures as tests read them back: a PNG's RGB pixels, a GIF's global
// colour table, base64 as HTML inlines pictures.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/image.h"

namespace grove::test {

// Turns PNG, GIF and base64 bytes into values a test can compare. PngPixels decodes a whole PNG
// into an RgbPixels, whose At picks single pixels out of the packed rows, and FromBase64 can
// supply the bytes of an inlined picture. Input that PngPixels or GifColour rejects throws, so a
// bad picture is not mistaken for wrong colours.
struct RgbPixels {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    Rgb At(int x, int y) const {
        // Three bytes a pixel, rows without padding: at width 10, pixel (2, 1) starts at 3 * (1 *
        // 10 + 2) = 36.
        const std::size_t i = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x));
        return {rgb.at(i), rgb.at(i + 1), rgb.at(i + 2)};
    }
};

// "#rrggbb", for messages that show what differs.
inline std::string Hex(Rgb c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

inline RgbPixels PngPixels(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        throw std::runtime_error(std::string("not a PNG: ") + image.message);
    }
    // Set between the two libpng calls: the buffer size and the conversion to RGB both follow from
    // it.
    image.format = PNG_FORMAT_RGB;
    RgbPixels pixels{static_cast<int>(image.width), static_cast<int>(image.height),
                     std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    // A stride of 0 means tightly packed rows, as At expects.
    if (png_image_finish_read(&image, nullptr, pixels.rgb.data(), 0, nullptr) == 0) {
        throw std::runtime_error(std::string("cannot read the PNG: ") + image.message);
    }
    return pixels;
}

// Colour index of a GIF's global table (after the 13-byte header).
inline Rgb GifColour(const std::string& gif, int index) {
    if (gif.size() < 13 || gif.compare(0, 3, "GIF") != 0 || (static_cast<std::uint8_t>(gif[10]) & 0x80) == 0) {
        throw std::runtime_error("not a GIF with a global colour table");
    }
    const std::size_t at = 13 + 3 * static_cast<std::size_t>(index);
    return {static_cast<std::uint8_t>(gif.at(at)), static_cast<std::uint8_t>(gif.at(at + 1)),
            static_cast<std::uint8_t>(gif.at(at + 2))};
}

inline std::string FromBase64(const std::string& text) {
    static const std::string kTable = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const std::size_t v = kTable.find(c);
        if (v == std::string::npos) break;  // '=' or the end of the data
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        // Six bits arrive per character: after two there are 12, so one byte goes out and 4 bits
        // wait.
        if ((count += 6) >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

}  // namespace grove::test
