// grove's own: each codec table comes from its module, loaded on first use.
#include "codec/codecs.h"
#include "host_module.h"

namespace grove {

const GroveGzipTable& GzipCodec() {
    using Entry = const GroveGzipTable* (*)();
    // The static is set once, even with several threads calling. If the load throws, it stays
    // unset and the next call tries again.
    static const GroveGzipTable* table =
        reinterpret_cast<Entry>(HostModuleEntry("grove-gzip.so", "grove_gzip_table", "gzip"))();
    return *table;
}

const GrovePictureTable& PictureCodecs() {
    using Entry = const GrovePictureTable* (*)();
    // The cast is unchecked: Entry must match the signature codec_table.h declares for the name
    // given here.
    static const GrovePictureTable* table =
        reinterpret_cast<Entry>(HostModuleEntry("grove-picture.so", "grove_picture_table", "PNG and GIF"))();
    return *table;
}

const GroveDigestTable& DigestCodec() {
    using Entry = const GroveDigestTable* (*)();
    static const GroveDigestTable* table =
        reinterpret_cast<Entry>(HostModuleEntry("grove-digest.so", "grove_digest_table", "SHA-256"))();
    return *table;
}

}  // namespace grove
