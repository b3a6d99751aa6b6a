// The console's events as the signals of the Linux build: Ctrl+C and Ctrl+Break are SIGINT;
// closing the console window, logging off and shutting down are SIGTERM. The first one is
// noted and the run stops at its next tick; a second Ctrl+C or Ctrl+Break takes the
// default course (the process ends at once).
#include "record/stop_signal.h"

#include <atomic>
#include <csignal>
#include <windows.h>

namespace kantrel::record {

namespace {

std::atomic<int> stopSignal{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    int none = 0;
    if (!stopSignal.compare_exchange_strong(none, interrupt ? SIGINT : SIGTERM) && interrupt)
        return FALSE; // the second one: the default handler ends the process
    if (!interrupt) {
        // Windows ends the process once this returns (or after five seconds): wait here
        // while the run writes what it recorded and the program returns from main.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

} // namespace

void InstallStopSignalHandlers() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int StopSignalReceived() {
    return stopSignal.load();
}

} // namespace kantrel::record
