#include "run/interrupt.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "atomic_file.h"

namespace grove {

namespace {

std::atomic<int> g_signal{0};

extern "C" void OnSignal(int signal) {
    int none = 0;
    if (g_signal.compare_exchange_strong(none, signal)) return;
    RemoveTemporariesNow();
    _exit(128 + signal);
}

std::atomic<bool> g_fatal{false};

// A rule that crashes takes grove with it; its temporaries go first, then the
// signal runs its course. Threads that fault at the same moment wait for the
// first to finish (the default action would end grove before it reports).
extern "C" void OnFatalSignal(int signal) {
    if (g_fatal.exchange(true)) {
        for (;;) pause();
    }
    RemoveTemporariesNow();
    const char* name = signal == SIGFPE ? "an arithmetic fault (SIGFPE)"
                       : signal == SIGSEGV ? "a memory fault (SIGSEGV)"
                       : signal == SIGBUS  ? "a bus error (SIGBUS)"
                       : signal == SIGILL  ? "an illegal instruction (SIGILL)"
                                           : "a fatal signal";
    const char* before = "grove: stopped by ";
    const char* after = "; no output written\n";
    [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, before, std::strlen(before));
    ignored = write(STDERR_FILENO, name, std::strlen(name));
    ignored = write(STDERR_FILENO, after, std::strlen(after));
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

}  // namespace

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void CleanUpOnFatalSignals() {
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    action.sa_flags = SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGFPE, SIGSEGV, SIGBUS, SIGILL, SIGABRT}) {
#if defined(__SANITIZE_ADDRESS__)
        if (signal == SIGSEGV || signal == SIGBUS) continue;  // the sanitizer reports these itself
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        if (signal == SIGSEGV || signal == SIGBUS) continue;
#endif
#endif
        sigaction(signal, &action, nullptr);
    }
}

int InterruptSignal() { return g_signal.load(); }

const std::atomic<int>& InterruptFlag() { return g_signal; }

}  // namespace grove
