#include "record/exit_code.h"

#include <csignal>

namespace kantrel::record {

namespace {

// Only Ctrl+C ends an endless recording normally; a test run is done when its tests are.
bool CutShort(const RunOutcome& o) {
    if (o.stopSignal == 0)
        return false;
    const bool normalEnd = o.stopSignal == SIGINT && o.endless && o.mode != RecordMode::Test;
    return !normalEnd;
}

} // namespace

int SignalExitCode(int signal) {
    switch (signal) {
    case SIGHUP:
        return kExitHangUp;
    case SIGTERM:
        return kExitTerminated;
    default:
        return kExitInterrupted;
    }
}

const char* StopSignalName(int signal) {
    switch (signal) {
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "";
    }
}

int ExitCodeFor(const RunOutcome& o) {
    if (o.outputFailed || o.workbookFull || o.publishingFailed)
        return kExitOutputFailed;
    if (o.usageError)
        return kExitUsage;
    if (o.noInstrument)
        return kExitNoInstrument;
    if (o.instrumentFailed)
        return kExitInstrumentFailed;
    if (CutShort(o))
        return SignalExitCode(o.stopSignal);
    if (o.recorded == 0 && !o.allowEmpty)
        return kExitNothingRecorded;
    if (o.outsideLimits || o.unjudged > 0 || o.overloaded > 0)
        return kExitOutsideLimits;
    return kExitDone;
}

} // namespace kantrel::record
