// What both codec modules do with their output and their failures.
#pragma once

#include <cstddef>

#include "codec/codec_table.h"

namespace grove::codec {

// Writes why into error and returns 1, the tables' failure.
int Fail(char* error, std::size_t errorSize, const char* why);

// Appends to a malloc'd buffer, doubling it; false when memory runs out.
bool Append(GroveCodecBytes& bytes, std::size_t& capacity, const unsigned char* data, std::size_t size);

void Release(GroveCodecBytes& bytes);

}  // namespace grove::codec
