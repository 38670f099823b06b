/*
 * Carries the codecs' C results into C++: error text becomes an exception, a malloc'd buffer
 * becomes a string.
 */
#include "codec/codecs.h"

#include <cstdlib>
#include <stdexcept>

namespace grove {

void CodecError::Throw(const std::string& doing) const {
    throw std::runtime_error(text_[0] != '\0' ? doing + ": " + text_ : doing);
}

std::string TakeBytes(GroveCodecBytes& bytes) {
    std::string out(reinterpret_cast<const char*>(bytes.data), bytes.size);
    std::free(bytes.data);
    bytes = {nullptr, 0};
    return out;
}

}  // namespace grove
