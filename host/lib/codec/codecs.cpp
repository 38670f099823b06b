#include "codec/codecs.h"

#include <stdexcept>

namespace grove {

void CodecError::Throw(const std::string& doing) const {
    throw std::runtime_error(text_[0] != '\0' ? doing + ": " + text_ : doing);
}

std::string TakeBytes(GroveCodecBytes& bytes) {
    std::string out(reinterpret_cast<const char*>(bytes.data), bytes.size);
    Codecs().release(&bytes);
    return out;
}

}  // namespace grove
