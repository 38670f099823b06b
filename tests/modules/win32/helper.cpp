// A DLL that is not a system library, for a module that imports from it.
#include <cstdint>

extern "C" __declspec(dllexport) std::int32_t __attribute__((stdcall)) HelperZero() { return 0; }
