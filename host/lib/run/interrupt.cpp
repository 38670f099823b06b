#include "run/interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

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

}  // namespace

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int InterruptSignal() { return g_signal.load(); }

}  // namespace grove
