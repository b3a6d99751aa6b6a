#pragma once

// The exit code of a run of kantrel731-record, decided in one place from what happened.
//
// Where several causes meet, the first of these decides:
//   5  an output failed: the data file, the summary, a curve, the JUnit file, or the
//      workbook (also one that reached its row limit and so holds fewer data sets); with
//      --mqtt also the broker as an output: a publish it refused, a line that can never
//      be sent, or a data set that could not enter the flight recording it is sent from
//   2  a usage error found after the options were read (a scenario that cannot be read,
//      test levels that do not fit the sensor, publishing that cannot start, one file
//      named for two outputs). A run refused because another run owns its files exits 2
//      before it has an outcome.
//   7  the program could not get what it needs to run: a thread could not be started
//      (too little address space, too many threads), memory could not be had
//   3  no instrument
//   4  the instrument failed during the run
//   129, 130, 143  a signal cut the run short (SIGHUP, SIGINT, SIGTERM); Ctrl+C is the
//      normal end of --auto or --key without --count or --duration, which goes on below
//   6  nothing was recorded: no data set, with --test no test that ended by itself and
//      none ended by an overload (unless --allow-empty)
//   1  a data set or test was outside the limits, a test could not be judged against them
//      (the figure they are on is missing), a test was cut short (it has no verdict), or a
//      data set or test was overloaded (with or without limits: an overloaded value is
//      never a pass)
//   0  done
//
// The meaning of each code (ExitCodeMeanings) is written once, here, for --help and the
// JUnit report; the README and the man page list the same codes.

#include <cstdint>
#include <span>
#include <string_view>

#include "record/record_options.h"

namespace kantrel::record {

struct RunOutcome {
    RecordMode mode = RecordMode::Single;
    bool endless = false; // --auto or --key with neither --count nor --duration
    int stopSignal = 0;   // the signal that ended the run, or 0
    bool outputFailed = false;
    bool workbookFull = false;
    bool publishingFailed = false; // --mqtt: refused, rejected or not recorded data sets
    bool usageError = false;
    bool resourcesFailed = false; // a thread could not be started, memory could not be had
    bool noInstrument = false;
    bool instrumentFailed = false;
    std::int64_t recorded = 0; // data sets, or tests with --test (the cut ones included)
    bool allowEmpty = false;
    bool outsideLimits = false;  // a verdict other than PASS
    std::int64_t unjudged = 0;   // tests without a verdict although limits were given
    std::int64_t cut = 0;        // tests cut short (not ended by themselves), of `recorded`
    std::int64_t overloaded = 0; // data sets marked overload; tests an overload ended (of `cut`)
};

int ExitCodeFor(const RunOutcome& outcome);

// What an exit code means: `help` as --help lists it, `reason` as one line that a report
// of a failed run gives (with --test, `testReason` where it differs).
struct ExitCodeMeaning {
    int code;
    std::string_view reason;
    std::string_view testReason;
    std::string_view help;
};
std::span<const ExitCodeMeaning> ExitCodeMeanings();
// The reason of that code; "the run ended with exit code N" for an unknown one.
std::string ExitCodeReason(int code, bool testing);

// The exit code of a run ended by that signal before it was done.
int SignalExitCode(int signal);

// "SIGINT", "SIGTERM", "SIGHUP"; empty for 0 or another signal.
const char* StopSignalName(int signal);

} // namespace kantrel::record
