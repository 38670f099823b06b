// Census files as --resume, merge and the MPI ranks read them: what reads
// must write back a file that reads to the same census.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "census/census.h"
#include "fuzz_support.h"

namespace {

using namespace grove::census;
using nlohmann::json;

json WrittenBack(const CensusFile& file) {
    CensusOptions options = OptionsFromJson(file.options);
    options.seed = file.seed.value_or("");
    options.soups = file.soups;
    json j = ToJson(options, file.result);
    if (!file.seed) j["seed"] = nullptr;  // tallies of several seeds
    return j;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const json j = json::parse(grove::fuzz::Bytes(data, size), nullptr, false);
    if (j.is_discarded()) return 0;
    CensusFile file;
    try {
        file = FromJson(j, "input.json");
    } catch (const CensusFileError&) {
        return 0;  // refused, as a damaged file must be
    }
    const json once = WrittenBack(file);
    CensusFile again;
    try {
        again = FromJson(json::parse(once.dump()), "written");
    } catch (const CensusFileError&) {
        grove::fuzz::Mismatch("a census file read and written back is refused");
    }
    if (WrittenBack(again) != once) grove::fuzz::Mismatch("a census file written back reads differently");
    return 0;
}
