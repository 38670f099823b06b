// A rule's manifest, read from beside its plug-in as grove finds it.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "rule/manifest.h"
#include "rule/plugin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string plugin = grove::fuzz::Scratch().Write("rule.so", "");
    grove::fuzz::Scratch().Write("rule.json", grove::fuzz::Bytes(data, size));
    try {
        (void)grove::ReadManifest(plugin);
    } catch (const grove::PluginError&) {
    }
    return 0;
}
