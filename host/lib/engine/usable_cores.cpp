#include "engine/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace grove {
namespace {

std::optional<std::int64_t> ParseWhole(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return Trimmed(text.str());
}

int AffinityCores() {
    // Sized for machines past CPU_SETSIZE: the call fails with EINVAL while
    // the set is smaller than the kernel's.
    for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const bool ok = sched_getaffinity(0, size, set) == 0;
        const int count = ok ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (ok) return count;
        if (errno != EINVAL) break;
    }
    return static_cast<int>(std::thread::hardware_concurrency());
}

// The cgroup paths of this process, as /proc/self/cgroup lists them:
// "0::/a/b" for v2, "4:cpu,cpuacct:/a/b" for v1's cpu controller.
struct CgroupPaths {
    std::optional<std::string> unified;
    std::optional<std::string> cpu;
};

CgroupPaths ReadCgroupPaths() {
    CgroupPaths paths;
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty()) {
            paths.unified = path;
            continue;
        }
        std::istringstream list(controllers);
        for (std::string name; std::getline(list, name, ',');)
            if (name == "cpu") paths.cpu = path;
    }
    return paths;
}

// The parents of a cgroup may hold the tighter limit: every level counts.
std::vector<std::string> SelfAndAncestors(std::string path) {
    std::vector<std::string> levels;
    while (true) {
        levels.push_back(path);
        if (path.empty() || path == "/") break;
        const auto slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    }
    return levels;
}

std::optional<int> Tighter(std::optional<int> a, std::optional<int> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

std::optional<int> UnifiedQuotaCores(const std::string& path) {
    std::optional<int> cores;
    for (const std::string& level : SelfAndAncestors(path))
        if (const auto text = ReadSmallFile("/sys/fs/cgroup" + level + "/cpu.max"))
            cores = Tighter(cores, CoresFromCpuMax(*text));
    return cores;
}

std::optional<int> V1QuotaCores(const std::string& path) {
    // Inside a container the cgroup is often mounted at its own root.
    std::optional<int> cores;
    for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        for (const std::string& dir : {std::string(mount) + path, std::string(mount)}) {
            const auto quota = ReadSmallFile(dir + "/cpu.cfs_quota_us");
            const auto period = ReadSmallFile(dir + "/cpu.cfs_period_us");
            if (!quota || !period) continue;
            const auto q = ParseWhole(*quota);
            const auto p = ParseWhole(*period);
            if (q && p) cores = Tighter(cores, CoresFromQuota(*q, *p));
        }
    }
    return cores;
}

}  // namespace

std::optional<int> CoresFromQuota(std::int64_t quotaMicros, std::int64_t periodMicros) {
    if (quotaMicros <= 0 || periodMicros <= 0) return std::nullopt;
    const std::int64_t cores = quotaMicros / periodMicros + (quotaMicros % periodMicros != 0 ? 1 : 0);
    return static_cast<int>(std::min<std::int64_t>(cores, 1 << 20));
}

std::optional<int> CoresFromCpuMax(std::string_view text) {
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view quota = text.substr(0, space);
    if (quota == "max") return std::nullopt;
    const auto q = ParseWhole(quota);
    const auto p = ParseWhole(text.substr(space + 1));
    if (!q || !p) return std::nullopt;
    return CoresFromQuota(*q, *p);
}

namespace {

std::optional<int> QuotaCores() {
    const CgroupPaths paths = ReadCgroupPaths();
    std::optional<int> quota;
    if (paths.unified) quota = Tighter(quota, UnifiedQuotaCores(*paths.unified));
    if (paths.cpu) quota = Tighter(quota, V1QuotaCores(*paths.cpu));
    return quota;
}

}  // namespace

int UsableThreads() {
    int cores = AffinityCores();
    // Read once: some twenty files under /proc and /sys are a measurable part
    // of a small run, and a process is not moved between cgroups midway. The
    // affinity mask is asked each time (taskset may change it).
    static const std::optional<int> quota = QuotaCores();
    if (quota && *quota < cores) cores = *quota;
    return std::max(1, cores);
}

}  // namespace grove
