/*
 * Stores compiled rule trees on disk and loads them back after checking them. ParseRuleFileCached
 * asks ReadCachedTree first and, on a miss, compiles and calls WriteCachedTree. A hash of the text
 * and kind names the entry. Serialise and Deserialise share one byte layout and must change
 * together, along with kCacheVersion. Any doubt about an entry gives nullopt, which the caller
 * treats as a miss.
 */
#include "rule/rule_cache.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "atomic_file.h"
#include "memory_budget.h"

namespace grove {

namespace fs = std::filesystem;

namespace {

// Bumped whenever the layout of an entry or the compile's output changes.
constexpr std::uint32_t kCacheVersion = 1;
// Stands in front of the body and outside the checksum; Deserialise compares it before anything
// else.
constexpr char kMagic[8] = {'g', 'r', 'o', 'v', 'e', 'R', 'T', '\n'};
// An entry larger than this is not one grove wrote.
constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{1} << 30;

// 64 bits of a fast mix over the bytes, eight at a time: names an entry and
// checks it whole. Not for adversaries: the entry repeats the text it is for.
std::uint64_t HashBytes(std::string_view bytes, std::uint64_t seed) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    // The length goes into the start value because the tail is padded with zeros: without it, "a"
    // and "a" followed by a zero byte would hash alike.
    std::uint64_t h = seed ^ (bytes.size() * kMul);
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        // memcpy because the text may not be aligned for a 64-bit read. Words are taken in the
        // host's byte order, as are the fields that Put writes.
        std::memcpy(&word, bytes.data() + i, 8);
        h = (h ^ word) * kMul;
        h ^= h >> 32;
    }
    std::uint64_t tail = 0;
    if (i < bytes.size()) std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    h = (h ^ tail) * kMul;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

std::uint64_t KeyOf(std::string_view text, RuleFileKind kind) {
    // Version and kind share the seed: version 1 with kind 0 gives 0x100, with kind 1 gives 0x101.
    // A new version therefore also changes the file names, and older entries stay behind under
    // theirs.
    return HashBytes(text, kCacheVersion * 0x100 + static_cast<std::uint64_t>(kind));
}

std::string EntryPath(const std::string& dir, std::uint64_t key) {
    char name[32];
    // Sixteen hex digits padded with zeros, ".tree" and the terminator take 22 of the 32 bytes.
    std::snprintf(name, sizeof name, "%016llx.tree", static_cast<unsigned long long>(key));
    return (fs::path(dir) / name).string();
}

// Appends the value's raw bytes with no padding between fields. The size follows the argument's
// type, so each call in Serialise must match the type that Deserialise passes to Get.
template <typename T>
void Put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads fields in order; any read past the end leaves it failed.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    template <typename T>
    T Get() {
        T value{};
        // at_ never passes the end, so the subtraction can't wrap. Comparing with what is left,
        // here and in Take, also avoids an overflow in at_ + n when a corrupt length is huge.
        if (!failed_ && bytes_.size() - at_ >= sizeof value) {
            std::memcpy(&value, bytes_.data() + at_, sizeof value);
            at_ += sizeof value;
        } else {
            failed_ = true;
        }
        // Zero after a failure. Failure sticks, so a caller can read several fields and ask
        // failed() once.
        return value;
    }
    std::string_view Take(std::uint64_t n) {
        if (failed_ || bytes_.size() - at_ < n) {
            failed_ = true;
            return {};
        }
        const std::string_view part = bytes_.substr(at_, static_cast<std::size_t>(n));
        at_ += static_cast<std::size_t>(n);
        return part;
    }
    bool failed() const { return failed_; }
    bool atEnd() const { return !failed_ && at_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

std::string Serialise(std::string_view text, RuleFileKind kind, const RuleTree& tree) {
    std::string body;
    Put(body, kCacheVersion);
    Put(body, static_cast<std::uint32_t>(kind));
    Put(body, static_cast<std::uint64_t>(text.size()));
    body.append(text);
    Put(body, static_cast<std::uint32_t>(tree.states));
    Put(body, static_cast<std::uint32_t>(tree.neighbours));
    Put(body, tree.width);
    Put(body, tree.root);
    Put(body, static_cast<std::uint64_t>(tree.entries.size()));
    body.append(reinterpret_cast<const char*>(tree.entries.data()), tree.entries.size() * sizeof(std::uint32_t));
    std::string out(kMagic, sizeof kMagic);
    out += body;
    Put(out, HashBytes(body, 0));
    return out;
}

std::optional<RuleTree> Deserialise(std::string_view bytes, std::string_view text, RuleFileKind kind) {
    // The 16 bytes for magic and checksum must be there before the subtraction below, which would
    // wrap on a shorter file.
    if (bytes.size() < sizeof kMagic + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    const std::string_view body = bytes.substr(sizeof kMagic, bytes.size() - sizeof kMagic - 8);
    std::uint64_t sum;
    std::memcpy(&sum, bytes.data() + bytes.size() - 8, 8);
    if (sum != HashBytes(body, 0)) return std::nullopt;
    Reader in(body);
    if (in.Get<std::uint32_t>() != kCacheVersion || in.Get<std::uint32_t>() != static_cast<std::uint32_t>(kind)) {
        return std::nullopt;
    }
    // Comparing the full text rules out another text with the same hash. A failed Take returns an
    // empty view, which would equal an empty text, hence the check of failed().
    if (in.Take(in.Get<std::uint64_t>()) != text || in.failed()) return std::nullopt;
    RuleTree tree;
    // Declarators are evaluated from left to right, so states is read first, as Serialise wrote
    // it.
    const auto states = in.Get<std::uint32_t>(), neighbours = in.Get<std::uint32_t>();
    tree.width = in.Get<std::uint32_t>();
    tree.root = in.Get<std::uint32_t>();
    const auto count = in.Get<std::uint64_t>();
    if (in.failed() || states < 2 || states > 256 || (neighbours != 4 && neighbours != 8)) return std::nullopt;
    // Bounding count by the body's size keeps the multiplication below from overflowing and stops
    // a false count from asking for a huge allocation.
    if (count == 0 || count > body.size() / sizeof(std::uint32_t)) return std::nullopt;
    tree.states = static_cast<int>(states);
    tree.neighbours = static_cast<TreeNeighbours>(neighbours);
    const std::string_view raw = in.Take(count * sizeof(std::uint32_t));
    // Refuses bytes left over after the entries, and also a Take that ran short.
    if (!in.atEnd()) return std::nullopt;
    // Too large for the budget: the compile says so in its own words.
    if (raw.size() > MemoryBudget()) return std::nullopt;
    tree.entries.resize(static_cast<std::size_t>(count));
    std::memcpy(tree.entries.data(), raw.data(), raw.size());
    // The checksum shows that the bytes are as they were written, not that the entries form a tree
    // that can be walked.
    if (!IsWellFormed(tree)) return std::nullopt;
    return tree;
}

std::optional<std::string> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size > kMaxEntryBytes) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // The size was taken separately from the read, so a file that has since shrunk fails the read
    // and one that has grown fails the peek.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size)) || in.peek() != std::char_traits<char>::eof()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

// Without an absolute path in either variable the result is empty, and ReadCachedTree and
// WriteCachedTree then do nothing.
std::string RuleCacheDir() {
    // A relative XDG_CACHE_HOME is to be ignored, as the base-directory convention says.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') return (fs::path(xdg) / "grove" / "rules").string();
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return (fs::path(home) / ".cache" / "grove" / "rules").string();
    return "";
}

bool IsWellFormed(const RuleTree& tree) {
    const std::size_t size = tree.entries.size();
    if (tree.states < 2 || tree.states > 256) return false;
    // Width must be the smallest power of two that holds the states: 3 states need 4, since 2 is
    // too small and half of 8 already holds them.
    if (tree.width < static_cast<std::uint32_t>(tree.states) || (tree.width & (tree.width - 1)) != 0 || tree.width > 256 ||
        tree.width / 2 >= static_cast<std::uint32_t>(tree.states)) {
        return false;
    }
    // A node is width entries starting at a multiple of width: 12 entries of width 4 allow 0, 4
    // and 8. The size is tested before the subtraction, which would otherwise wrap.
    auto isNode = [&](std::uint32_t at) { return at % tree.width == 0 && size >= tree.width && at <= size - tree.width; };
    if (!isNode(tree.root)) return false;
    // The nodes of each level, once each.
    std::vector<std::uint32_t> level{tree.root}, next;
    // Holds, per node, the level it was last queued for. Nodes can have many parents, and without
    // this the list could multiply at each level. A plain flag would not do, as one node may be
    // reached at several levels.
    std::vector<int> seenAt(size / tree.width, -1);
    for (int depth = 0; depth < tree.Levels(); ++depth) {
        const bool last = depth + 1 == tree.Levels();
        next.clear();
        for (const std::uint32_t node : level) {
            for (std::uint32_t v = 0; v < tree.width; ++v) {
                const std::uint32_t entry = tree.entries[node + v];
                if (last) {
                    // Covers the unused slots as well: with 3 states and width 4, the fourth entry
                    // must also be below 3.
                    if (entry >= static_cast<std::uint32_t>(tree.states)) return false;
                    continue;
                }
                if (!isNode(entry)) return false;
                int& seen = seenAt[entry / tree.width];
                if (seen == depth + 1) continue;
                seen = depth + 1;
                next.push_back(entry);
            }
        }
        level.swap(next);
    }
    return true;
}

std::optional<RuleTree> ReadCachedTree(std::string_view text, RuleFileKind kind) {
    const std::string dir = RuleCacheDir();
    if (dir.empty()) return std::nullopt;
    const std::optional<std::string> bytes = ReadWhole(EntryPath(dir, KeyOf(text, kind)));
    if (!bytes) return std::nullopt;
    return Deserialise(*bytes, text, kind);
}

void WriteCachedTree(std::string_view text, RuleFileKind kind, const RuleTree& tree) {
    const std::string dir = RuleCacheDir();
    if (dir.empty()) return;
    try {
        std::error_code error;
        fs::create_directories(dir, error);
        if (error) return;
        AtomicFile out(EntryPath(dir, KeyOf(text, kind)), true);
        out.Write(Serialise(text, kind, tree));
        out.Commit();
    } catch (const std::exception&) {
        // A cache that cannot be written only means compiling next time too.
    }
}

RuleFile ParseRuleFileCached(std::string_view text, const std::string& source, RuleFileKind kind) {
    // The text is still parsed on a hit; the tree is what gets passed in. cached lives until the
    // end of this if statement, which covers the call.
    if (std::optional<RuleTree> cached = ReadCachedTree(text, kind)) return ParseRuleFile(text, source, kind, &*cached);
    RuleFile file = ParseRuleFile(text, source, kind);
    // Reached only when ParseRuleFile returned, so a text that makes it throw leaves no entry.
    WriteCachedTree(text, kind, file.tree);
    return file;
}

}  // namespace grove
