// Calls the functions of a 32-bit Windows DLL in an emulated x86-32 CPU the
// way a host would: arguments pushed last to first, return address on top.
// The image is mapped at its preferred base (so no relocation is needed),
// readable and executable but not writable, without running its entry point
// or resolving its imports: a jump into an import stops the call and says
// which one it was.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pe_image.h"

struct uc_struct;

namespace grove::test {

struct CallOutcome {
    std::string fault;  // empty when the function returned to its caller
    std::uint32_t result = 0;                 // EAX
    std::int64_t argumentBytesRemoved = 0;    // by the callee, beyond the return address
    bool calleeSavedKept = true;              // EBX, ESI, EDI, EBP as before
};

class DllEmulator {
public:
    // A small area of host memory for pointer arguments, readable and writable.
    static constexpr std::uint32_t kScratchSize = 0x1000;

    explicit DllEmulator(const PeImage& image);  // throws PeError
    ~DllEmulator();
    DllEmulator(const DllEmulator&) = delete;
    DllEmulator& operator=(const DllEmulator&) = delete;

    CallOutcome Call(std::uint32_t rva, std::span<const std::uint32_t> args);

    std::uint32_t ScratchAddress() const;
    std::vector<std::uint8_t> ReadScratch() const;
    void WriteScratch(const std::vector<std::uint8_t>& bytes);

    // The first bad memory access of a call, filled in by the emulator.
    struct Fault {
        std::uint64_t address = 0;
        int type = 0;
        bool seen = false;
    };

private:
    std::string Describe(int error) const;

    const PeImage& image_;
    uc_struct* uc_ = nullptr;
    std::vector<std::string> importNames_;  // by trap slot
    Fault fault_;
};

}  // namespace grove::test
