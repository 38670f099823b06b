// The codec table as C++: its failures as std::runtime_error.
#pragma once

#include <string>
#include <string_view>

#include "codec/codec_table.h"

namespace grove {

// Linked in (codecs_linked.cpp) everywhere but in grove itself, which loads
// grove-gzip.so, grove-picture.so or grove-digest.so on first use (codecs_loaded.cpp). Throw
// std::runtime_error when the module cannot be loaded.
const GroveGzipTable& GzipCodec();
const GrovePictureTable& PictureCodecs();
const GroveDigestTable& DigestCodec();

// The C table's error text for what was being done, e.g. "cannot encode PNG".
class CodecError {
public:
    char* text() { return text_; }
    static constexpr std::size_t size() { return sizeof text_; }
    [[noreturn]] void Throw(const std::string& doing) const;

private:
    char text_[256] = {};
};

// Takes the bytes out of a table call's result and frees them.
std::string TakeBytes(GroveCodecBytes& bytes);

}  // namespace grove
