// SHA-256 through libcrypto, as a plain C table: grove loads it only when a
// census's soups are made from their seed text.
#include <openssl/evp.h>

#include <cstddef>

#include "codec/codec_bytes.h"
#include "codec/codec_table.h"

namespace {

int Sha256(const unsigned char* in, std::size_t size, unsigned char* out, char* error, std::size_t errorSize) {
    unsigned int length = 0;
    if (EVP_Digest(in, size, out, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
        return grove::codec::Fail(error, errorSize, "libcrypto could not make a SHA-256 digest");
    }
    return 0;
}

const GroveDigestTable kTable{Sha256};

}  // namespace

extern "C" __attribute__((visibility("default"))) const GroveDigestTable* grove_digest_table() { return &kTable; }
