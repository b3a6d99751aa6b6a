#include "record/exit_code.h"

#include <csignal>
#include <fmt/format.h>

namespace kantrel::record {

namespace {

// Only Ctrl+C ends an endless recording normally; a test run is done when its tests are.
bool CutShort(const RunOutcome& o) {
    if (o.stopSignal == 0)
        return false;
    const bool normalEnd = o.stopSignal == SIGINT && o.endless && o.mode != RecordMode::Test;
    return !normalEnd;
}

// Something was measured: a data set, a test that ended by itself, or one that an overload
// ended (the part was pulled beyond the sensor's range: a result, and not a pass). A test
// cut short by hand or by the end of the run measured nothing of the part.
bool MeasuredSomething(const RunOutcome& o) {
    const std::int64_t overloadedTests = o.mode == RecordMode::Test ? o.overloaded : 0;
    return o.recorded - o.cut + overloadedTests > 0;
}

constexpr ExitCodeMeaning kMeanings[] = {
    {kExitDone, "done", "done", "done, and every data set (test) within the limits (or no limits given)"},
    {kExitOutsideLimits, "a data set was outside the limits or overloaded",
     "a test was outside the limits, could not be judged, was cut short or overloaded",
     "at least one data set outside the limits, or overloaded (also without limits);\n"
     "     with --test a test outside the limits, one that the limits could not judge,\n"
     "     one cut short (by the end of the run) or one ended by an overload"},
    {kExitUsage, "the command line is wrong", "the command line is wrong",
     "usage error, or settings (731config.ini or its folder) of another user or\n"
     "     writable by others, or one file named for two outputs, or another run writes\n"
     "     one of the files (the message names it; nothing of them is touched)"},
    {kExitNoInstrument, "instrument not found or not openable", "instrument not found or not openable",
     "instrument not found or not openable"},
    {kExitInstrumentFailed, "the instrument failed during the run", "the instrument failed during the run",
     "the instrument failed during the run (data error, lost connection);\n"
     "     what was recorded is written"},
    {kExitOutputFailed, "the output could not be written", "the output could not be written",
     "the output, the summary, a curve or the JUnit file could not be written (also\n"
     "     standard output closed, or a reader that stopped reading when stopped), or\n"
     "     the workbook reached its row limit; with --mqtt also: the broker refused a\n"
     "     publish, a line can never be sent, or data sets missed the flight recording"},
    {kExitNothingRecorded, "no data set was recorded", "no test was completed",
     "no data set was recorded, with --test no test completed (unless --allow-empty)"},
    {kExitNoResources, "the program could not get the resources it needs",
     "the program could not get the resources it needs",
     "the program could not get what it needs to run: a thread could not be\n"
     "     started (address space, thread limit) or memory could not be had"},
    {kExitHangUp, "SIGHUP ended the run before it was done", "SIGHUP ended the run before it was done",
#ifdef _WIN32
     "ended by SIGHUP, which Windows never raises"},
#else
     "ended by SIGHUP (a closed terminal or a dropped ssh session)"},
#endif
    {kExitInterrupted, "SIGINT ended the run before it was done", "SIGINT ended the run before it was done",
     "ended by SIGINT before the run was done (a --test run always)"},
    {kExitTerminated, "SIGTERM ended the run before it was done", "SIGTERM ended the run before it was done",
     "ended by SIGTERM"},
};

} // namespace

std::span<const ExitCodeMeaning> ExitCodeMeanings() {
    return kMeanings;
}

std::string ExitCodeReason(int code, bool testing) {
    for (const ExitCodeMeaning& m : kMeanings)
        if (m.code == code)
            return std::string(testing ? m.testReason : m.reason);
    return fmt::format("the run ended with exit code {}", code);
}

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
    if (o.resourcesFailed)
        return kExitNoResources;
    if (o.noInstrument)
        return kExitNoInstrument;
    if (o.instrumentFailed)
        return kExitInstrumentFailed;
    if (CutShort(o))
        return SignalExitCode(o.stopSignal);
    if (!MeasuredSomething(o) && !o.allowEmpty)
        return kExitNothingRecorded;
    if (o.outsideLimits || o.unjudged > 0 || o.cut > 0 || o.overloaded > 0)
        return kExitOutsideLimits;
    return kExitDone;
}

} // namespace kantrel::record
