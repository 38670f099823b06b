// Object codes as --pattern and the census read them: a code that decodes
// must encode and decode again to the same cells.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "census/code.h"
#include "fuzz_support.h"

namespace {

using namespace grove;
using namespace grove::census;

std::string Encoded(const Cells& cells) {
    unsigned states = 0;
    for (const Cell& c : cells) states |= c.state;
    const Box box = BoxOf(cells);
    std::string code = "xs0_";
    for (int bit = 0; bit < 8 && (states >> bit) != 0; ++bit) {
        if (bit > 0) code += '-';
        code += Wechsler(cells, box, bit);
    }
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string code(fuzz::Bytes(data, size));
    (void)LooksLikeCode(code);
    Cells cells;
    try {
        cells = DecodeCode(code);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    const Box box = BoxOf(cells);
    if (!EqualShifted(DecodeCode(Encoded(cells)), cells, -box.x0, -box.y0)) {
        fuzz::Mismatch("code encoded and decoded again differs");
    }
    return 0;
}
