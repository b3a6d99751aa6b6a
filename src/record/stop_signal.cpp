#include "record/stop_signal.h"

#include <atomic>
#include <csignal>

namespace kantrel::record {

namespace {

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void OnStopSignal(int signal) {
    int none = 0;
    stopSignal.compare_exchange_strong(none, signal);
}

} // namespace

void InstallStopSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the next signal of the kind takes its default course.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the parent chose to ignore stays ignored: nohup's SIGHUP, a background
        // job's SIGINT.
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
        sigaddset(&handled, signal);
    }
    // One that was blocked when the program started (a controller that starts it from a
    // thread that blocks them) still stops the run, also when it arrived before this.
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

int StopSignalReceived() {
    return stopSignal.load();
}

} // namespace kantrel::record
