// Running programs from tests: a shell line with its exit status and output.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// Kills and reaps a child, as a test gives up on it.
inline void EndChild(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Reaps a child, killing it once `limit` has passed: its wait status, or
// nullopt if it had to be killed.
inline std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            EndChild(pid);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

}  // namespace grove::test
