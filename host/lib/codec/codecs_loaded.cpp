// grove's own: the codecs come from grove-codec.so, loaded on first use.
#include "codec/codecs.h"
#include "host_module.h"

namespace grove {

const GroveCodecTable& Codecs() {
    using Entry = const GroveCodecTable* (*)();
    static const GroveCodecTable* table =
        reinterpret_cast<Entry>(HostModuleEntry("grove-codec.so", "grove_codec_table", "gzip, PNG and GIF"))();
    return *table;
}

}  // namespace grove
