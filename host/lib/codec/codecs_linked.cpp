#include "codec/codecs.h"

namespace grove {

const GroveCodecTable& Codecs() { return *grove_codec_table(); }

}  // namespace grove
