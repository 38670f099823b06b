// Running programs from tests: a shell line with its exit status and output.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace grove::test {

struct ShellResult {
    int status;
    std::string output;
};

// Runs a shell command line, standard error with standard output.
inline ShellResult RunShell(const std::string& line) {
    const std::string command = "{ " + line + "; } 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer;
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The exit status of a shell command, its output left as it goes.
inline int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// CPU seconds a child has used, every thread's; nullopt once it has ended
// (a zombie counts as ended). Waiting on work done rather than on the clock
// keeps a test's timing the same on a fast machine and a loaded one.
inline std::optional<double> CpuSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t name = stat.rfind(')');  // the command name may hold spaces
    if (name == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X") return std::nullopt;
    std::string skip;
    for (int field = 4; field < 14; ++field) fields >> skip;
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits until a child has used `seconds` of CPU time: it is past its start
// and into its work. False if it ended first, or never got that far in
// `limit` (a hung child must not hang the test).
inline bool WaitForCpuSeconds(pid_t pid, double seconds, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::optional<double> used = CpuSecondsOf(pid);
        if (!used) return false;
        if (*used >= seconds) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Waits until ready() holds, woken by each change of a file in dir (a
// checkpoint renamed into place, a temporary made) and by the child's end,
// never by a clock: a slow machine only makes the wait longer. False if the
// child ended without ready() holding.
inline bool WaitUntil(pid_t child, const std::filesystem::path& dir, const std::function<bool()>& ready) {
    const int changes = inotify_init1(IN_CLOEXEC);
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (changes < 0 || ended < 0 ||
        inotify_add_watch(changes, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY) < 0) {
        if (changes >= 0) close(changes);
        if (ended >= 0) close(ended);
        return false;
    }
    bool held = false;
    for (;;) {
        if ((held = ready())) break;
        pollfd fds[2] = {{changes, POLLIN, 0}, {ended, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) break;
        if ((fds[1].revents & POLLIN) != 0) {
            held = ready();
            break;
        }
        std::array<char, 4096> events;
        if (read(changes, events.data(), events.size()) < 0) break;
    }
    close(changes);
    close(ended);
    return held;
}

// Kills and reaps a child, as a test gives up on it.
inline void EndChild(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace grove::test
