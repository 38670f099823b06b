// The page's files, built into the program from host/web/ so that the view
// works offline and serves nothing from the disk.
#pragma once

#include <cstddef>
#include <span>

namespace grove {

struct WebAsset {
    const char* path;  // file name, e.g. "app.js"
    const char* contentType;
    const unsigned char* data;
    std::size_t size;
};

std::span<const WebAsset> WebAssets();

}  // namespace grove
