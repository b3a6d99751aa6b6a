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
//   3  no instrument
//   4  the instrument failed during the run
//   129, 130, 143  a signal cut the run short (SIGHUP, SIGINT, SIGTERM); Ctrl+C is the
//      normal end of --auto or --key without --count or --duration, which goes on below
//   6  nothing was recorded (unless --allow-empty)
//   1  a data set or test was outside the limits, a test could not be judged against them
//      (the figure they are on is missing), or a data set was overloaded (with or without
//      limits: an overloaded value is never a pass)
//   0  done

#include <cstdint>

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
    bool noInstrument = false;
    bool instrumentFailed = false;
    std::int64_t recorded = 0; // data sets, or tests with --test
    bool allowEmpty = false;
    bool outsideLimits = false; // a verdict other than PASS
    std::int64_t unjudged = 0;  // tests without a verdict although limits were given
    std::int64_t overloaded = 0;
};

int ExitCodeFor(const RunOutcome& outcome);

// The exit code of a run ended by that signal before it was done.
int SignalExitCode(int signal);

// "SIGINT", "SIGTERM", "SIGHUP"; empty for 0 or another signal.
const char* StopSignalName(int signal);

} // namespace kantrel::record
