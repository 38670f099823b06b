// Maps a 32-bit Windows DLL into an emulated x86-32 CPU and calls its
// exports without running its entry first.
#include "dll_emulator.h"

#include <unicorn/unicorn.h>

#include <array>
#include <cstdio>

namespace grove::test {

namespace {

// The harness lives below any image base a linker picks for a DLL.
constexpr std::uint32_t kReturnPage = 0x00100000;  // executable, never entered: the call's return address
constexpr std::uint32_t kStackBottom = 0x00110000;
constexpr std::uint32_t kStackSize = 0x00020000;
constexpr std::uint32_t kStackTop = kStackBottom + kStackSize;
constexpr std::uint32_t kScratch = 0x00140000;
// An import's slot in the image holds its trap address, so calling the import fetches from
// unmapped memory and stops the run with a fault that Describe can name.
constexpr std::uint32_t kImportTraps = 0x00200000;  // unmapped: one slot per import
// Slot i starts at kImportTraps + 16 * i, so import 2 gets 0x00200020. There is room for 65536
// slots before kHarnessEnd.
constexpr std::uint32_t kImportTrapSize = 16;
constexpr std::uint32_t kHarnessEnd = 0x00300000;
constexpr std::uint32_t kPage = 0x1000;
// A rule runs some hundreds of instructions; a call that runs away ends here.
// Generous: the exact paths of some rules run long loops for invalid states.
constexpr std::size_t kMaxInstructions = 5'000'000;

// Values that the callee must hand back unchanged in the callee-saved registers.
constexpr std::array<std::pair<int, std::uint32_t>, 4> kCalleeSaved = {{
    {UC_X86_REG_EBX, 0x1b1b1b1bU},
    {UC_X86_REG_ESI, 0x5e5e5e5eU},
    {UC_X86_REG_EDI, 0xd1d1d1d1U},
    {UC_X86_REG_EBP, 0xb0b0b0b0U},
}};

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

void Check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw PeError(std::string(what) + ": " + uc_strerror(err));
}

// Unicorn calls this on an access to unmapped or protected memory, with user pointing at the
// emulator's fault_. Only the first access is kept, since that is the one that explains the stop.
// Returning false leaves the access unhandled, so uc_emu_start ends with an error.
bool OnInvalidAccess(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t, void* user) {
    auto* fault = static_cast<DllEmulator::Fault*>(user);
    if (!fault->seen) *fault = {address, static_cast<int>(type), true};
    return false;
}

// Rounds up to whole pages: 0x1001 becomes 0x2000, while 0x1000 stays as it is.
std::uint32_t RoundUp(std::uint32_t value) { return (value + kPage - 1) & ~(kPage - 1); }

}  // namespace

// Only a reference to the image is kept, and Call and Describe read it later, so the PeImage must
// outlive the emulator.
DllEmulator::DllEmulator(const PeImage& image) : image_(image) {
    // The end is computed in 64 bits, so an image that ends exactly at 4 GiB gives 0x100000000 and
    // is accepted instead of wrapping to 0.
    const std::uint64_t imageEnd = static_cast<std::uint64_t>(image.imageBase) + RoundUp(
        static_cast<std::uint32_t>(image.mapped.size()));
    // The last condition is an overlap test of half-open ranges: a base of 0x00200000 is refused,
    // 0x00400000 passes.
    if (image.imageBase % kPage != 0 || imageEnd > 0x100000000ULL ||
        (image.imageBase < kHarnessEnd && imageEnd > kReturnPage)) {
        throw PeError("image base " + Hex(image.imageBase) + " cannot be mapped beside the harness");
    }
    Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "uc_open");

    // Every import slot points at its own unmapped trap address.
    std::vector<std::uint8_t> bytes = image.mapped;
    // The traps are written into a copy, so image.mapped keeps the contents read from the file.
    for (std::uint32_t i = 0; i < image.imports.size(); ++i) {
        const std::uint32_t trap = kImportTraps + i * kImportTrapSize;
        const std::uint32_t slot = image.imports[i].iatRva;
        if (slot + 4ULL > bytes.size()) throw PeError("import slot outside the image");
        for (std::uint32_t b = 0; b < 4; ++b) bytes[slot + b] = static_cast<std::uint8_t>(trap >> (8 * b));
        const auto& import = image.imports[i];
        // Names are appended in slot order, because Describe turns a trap address back into an
        // index into this list.
        importNames_.push_back(import.library + "!" + (import.function.empty() ? "(ordinal)" : import.function));
    }
    // Unicorn maps whole pages only, so the copy is padded with zeros to a page boundary.
    bytes.resize(RoundUp(static_cast<std::uint32_t>(bytes.size())), 0);
    Check(uc_mem_map(uc_, image.imageBase, bytes.size(), UC_PROT_READ | UC_PROT_EXEC), "map image");
    Check(uc_mem_write(uc_, image.imageBase, bytes.data(), bytes.size()), "write image");

    // 0xf4 is HLT. The run stops on reaching the page's first byte, before executing it; a stray
    // jump further into the page halts instead of running on.
    const std::vector<std::uint8_t> halt(kPage, 0xf4);
    Check(uc_mem_map(uc_, kReturnPage, kPage, UC_PROT_READ | UC_PROT_EXEC), "map return page");
    Check(uc_mem_write(uc_, kReturnPage, halt.data(), halt.size()), "write return page");
    Check(uc_mem_map(uc_, kStackBottom, kStackSize, UC_PROT_READ | UC_PROT_WRITE), "map stack");
    Check(uc_mem_map(uc_, kScratch, kScratchSize, UC_PROT_READ | UC_PROT_WRITE), "map scratch");

    // A begin of 1 with an end of 0 makes the hook cover all addresses. It holds a pointer to
    // fault_, so the object must stay where it is, which the deleted copy operations ensure.
    uc_hook hook = 0;
    Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&OnInvalidAccess), &fault_, 1, 0),
          "hook");
}

DllEmulator::~DllEmulator() { uc_close(uc_); }

CallOutcome DllEmulator::Call(std::uint32_t rva, std::span<const std::uint32_t> args) {
    // Stack at the call: return address, then the arguments, first argument lowest.
    const std::uint32_t esp = kStackTop - 0x100;
    // The frame starts 0x100 bytes below the stack top, which leaves room for the return address
    // and up to 63 argument words.
    std::vector<std::uint32_t> frame = {kReturnPage};
    frame.insert(frame.end(), args.begin(), args.end());
    Check(uc_mem_write(uc_, esp, frame.data(), frame.size() * 4), "write stack");

    std::uint32_t value = esp;
    uc_reg_write(uc_, UC_X86_REG_ESP, &value);
    for (const auto& [reg, sentinel] : kCalleeSaved) uc_reg_write(uc_, reg, &sentinel);
    // The caller-saved registers get a fixed value, so a callee that never sets EAX cannot hand
    // back the result of the previous call.
    value = 0x0badf00dU;
    uc_reg_write(uc_, UC_X86_REG_EAX, &value);
    uc_reg_write(uc_, UC_X86_REG_ECX, &value);
    uc_reg_write(uc_, UC_X86_REG_EDX, &value);
    value = 0x202;  // interrupts on, direction flag clear, as on entry to any call
    uc_reg_write(uc_, UC_X86_REG_EFLAGS, &value);

    // OnInvalidAccess keeps an already seen fault, so without this reset an earlier call's address
    // would be reported for this one.
    fault_ = {};
    const std::uint32_t start = image_.imageBase + rva;
    const uc_err err = uc_emu_start(uc_, start, kReturnPage, 0, kMaxInstructions);

    CallOutcome out;
    std::uint32_t eip = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    // Running out of instructions is not an error to Unicorn, so EIP has to show whether the
    // function really returned.
    if (err != UC_ERR_OK || eip != kReturnPage) {
        out.fault = err != UC_ERR_OK ? Describe(err)
                                     : "did not return within " + std::to_string(kMaxInstructions) +
                                           " instructions (at " + Hex(eip) + ")";
        // The other fields keep their defaults here, calleeSavedKept being true, so a caller must
        // look at fault before it trusts them.
        return out;
    }
    std::uint32_t espAfter = 0;
    uc_reg_read(uc_, UC_X86_REG_ESP, &espAfter);
    uc_reg_read(uc_, UC_X86_REG_EAX, &out.result);
    // The 4 bytes are the return address that RET pops. After "ret 48" ESP is 52 higher and this
    // gives 48; after a plain RET it gives 0.
    out.argumentBytesRemoved = static_cast<std::int64_t>(espAfter) - esp - 4;
    for (const auto& [reg, sentinel] : kCalleeSaved) {
        std::uint32_t now = 0;
        uc_reg_read(uc_, reg, &now);
        if (now != sentinel) out.calleeSavedKept = false;
    }
    return out;
}

std::string DllEmulator::Describe(int error) const {
    const std::string what = uc_strerror(static_cast<uc_err>(error));
    if (!fault_.seen) return what;
    const std::uint64_t at = fault_.address;
    // Only an instruction fetch at the exact start of a slot counts as a call of an import:
    // 0x00200020 gives index 2. A data access there, or a jump into the middle of a slot, gets the
    // general message.
    if (fault_.type == UC_MEM_FETCH_UNMAPPED && at >= kImportTraps &&
        at < kImportTraps + importNames_.size() * kImportTrapSize && (at - kImportTraps) % kImportTrapSize == 0) {
        return "called the import " + importNames_[(at - kImportTraps) / kImportTrapSize];
    }
    const bool inImage = at >= image_.imageBase && at < image_.imageBase + image_.mapped.size();
    return what + " at " + Hex(at) + (inImage ? " (in the image)" : "");
}

std::uint32_t DllEmulator::ScratchAddress() const { return kScratch; }

std::vector<std::uint8_t> DllEmulator::ReadScratch() const {
    std::vector<std::uint8_t> bytes(kScratchSize);
    Check(uc_mem_read(uc_, kScratch, bytes.data(), bytes.size()), "read scratch");
    return bytes;
}

// A shorter vector replaces only the start of the area; the bytes after it keep what earlier calls
// left.
void DllEmulator::WriteScratch(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() > kScratchSize) throw PeError("scratch overflow");
    Check(uc_mem_write(uc_, kScratch, bytes.data(), bytes.size()), "write scratch");
}

}  // namespace grove::test
