/*
 * Hands out the codec tables linked into the program itself, with nothing to load.
 */
#include "codec/codecs.h"

namespace grove {

const GroveGzipTable& GzipCodec() { return *grove_gzip_table(); }
const GrovePictureTable& PictureCodecs() { return *grove_picture_table(); }
const GroveDigestTable& DigestCodec() { return *grove_digest_table(); }

}  // namespace grove
