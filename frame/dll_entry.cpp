// The library entry of a Windows plug-in. The plug-in holds nothing that
// needs setting up or tearing down, so every notification just succeeds;
// no run-time start-up code is linked in either.
#include <cstdint>

extern "C" __attribute__((stdcall)) std::int32_t GroveDllEntry(void* /*module*/, std::uint32_t /*reason*/,
                                                                void* /*reserved*/) {
    return 1;
}
