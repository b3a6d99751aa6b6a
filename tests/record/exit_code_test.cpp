// Every way a run can end, and the exit code a script or a CI job sees for it.

#include <gtest/gtest.h>

#include <csignal>
#include <fmt/format.h>

#include "record/exit_code.h"

namespace kantrel::record {
namespace {

// Builds a run of the given mode that recorded n data sets or tests; each case then changes only
// the fields it names.
RunOutcome Recorded(RecordMode mode, std::int64_t n = 5) {
    RunOutcome o;
    o.mode = mode;
    o.recorded = n;
    return o;
}

// A run with no count of its own, which goes on until stopped; for it SIGINT is the normal end,
// exit code 0.
RunOutcome Endless(RecordMode mode) {
    RunOutcome o = Recorded(mode);
    o.endless = true;
    return o;
}

// Takes the outcome by value, applies one change and returns the changed copy, so With calls nest
// to combine several causes.
template <typename Change> RunOutcome With(RunOutcome o, Change change) {
    change(o);
    return o;
}

// Each lambda below sets one cause; signal and cut return a change bound to their argument, so
// they are called with it first.
TEST(ExitCode, EveryOutcomeAndEachPairOfCauses) {
    const auto signal = [](int s) { return [s](RunOutcome& o) { o.stopSignal = s; }; };
    const auto outside = [](RunOutcome& o) { o.outsideLimits = true; };
    // overloaded is a count; a single overloaded data set fails the run with 1 even when no limits
    // apply.
    const auto overloaded = [](RunOutcome& o) { o.overloaded = 1; };
    const auto outputFailed = [](RunOutcome& o) { o.outputFailed = true; };
    const auto instrumentFailed = [](RunOutcome& o) { o.instrumentFailed = true; };
    // Zero recorded gives 6 unless allowEmpty is set. An endless run that SIGINT ends before any
    // data set also gives 6, not 0.
    const auto nothing = [](RunOutcome& o) { o.recorded = 0; };
    const auto publishingFailed = [](RunOutcome& o) { o.publishingFailed = true; };
    // cut counts tests cut short among those recorded. With 3 recorded and 1 cut the run fails
    // with 1, but when the only recorded test is cut the run counts as having none, 6. That
    // becomes 1 when empty runs are allowed or an overload ended it, and a signal's code replaces
    // it.
    const auto cut = [](std::int64_t n) { return [n](RunOutcome& o) { o.cut = n; }; };
    const auto resources = [](RunOutcome& o) { o.resourcesFailed = true; };
    // Codes seen here: 0 done, 1 outside limits, overload, unjudged or cut test, 2 usage, 3 no
    // instrument, 4 instrument failed, 5 output, workbook or publishing failed, 6 nothing
    // recorded, 7 no resources. Signals give 128 plus their number: SIGHUP 129, SIGINT 130,
    // SIGTERM 143.
    const struct Case {
        const char* what;
        RunOutcome outcome;
        int expected;
    } cases[] = {
        {"single shot done", Recorded(RecordMode::Single), 0},
        {"auto with a count done", Recorded(RecordMode::Auto), 0},
        {"tests done", Recorded(RecordMode::Test), 0},
        {"outside the limits", With(Recorded(RecordMode::Auto), outside), 1},
        {"overloaded without limits", With(Recorded(RecordMode::Auto), overloaded), 1},
        {"a test that the limits could not judge", With(Recorded(RecordMode::Test), [](RunOutcome& o) {
             // A test the limits could not judge fails the run with 1, just as a value outside
             // them does.
             o.unjudged = 1;
         }), 1},
        {"overloaded within the limits", With(With(Recorded(RecordMode::Key), overloaded), outside), 1},
        {"nothing recorded", With(Recorded(RecordMode::Auto), nothing), 6},
        {"nothing recorded, allowed", With(With(Recorded(RecordMode::Auto), nothing),
                                           [](RunOutcome& o) { o.allowEmpty = true; }), 0},
        {"no test completed", With(Recorded(RecordMode::Test), nothing), 6},
        // A test cut short (by hand, by the end of the run) measured nothing of the part.
        {"a test cut short among completed ones", With(Recorded(RecordMode::Test, 3), cut(1)), 1},
        {"the only test cut short", With(Recorded(RecordMode::Test, 1), cut(1)), 6},
        {"the only test cut short, empty allowed",
         With(With(Recorded(RecordMode::Test, 1), cut(1)), [](RunOutcome& o) { o.allowEmpty = true; }), 1},
        {"the only test ended by an overload", With(With(Recorded(RecordMode::Test, 1), cut(1)), overloaded),
         1},
        {"the only test cut short, then SIGTERM",
         With(With(Recorded(RecordMode::Test, 1), cut(1)), signal(SIGTERM)), 143},
        {"no thread could be started", With(Recorded(RecordMode::Auto, 0), resources), 7},
        {"usage error after the options",
         With(Recorded(RecordMode::Auto, 0), [](RunOutcome& o) { o.usageError = true; }), 2},
        {"no instrument", With(Recorded(RecordMode::Auto, 0), [](RunOutcome& o) { o.noInstrument = true; }),
         3},
        {"instrument failed", With(Recorded(RecordMode::Auto), instrumentFailed), 4},
        {"output failed", With(Recorded(RecordMode::Auto), outputFailed), 5},
        {"workbook full", With(Recorded(RecordMode::Auto), [](RunOutcome& o) { o.workbookFull = true; }), 5},
        {"publishing failed", With(Recorded(RecordMode::Auto), publishingFailed), 5},
        // Signals in each mode.
        {"single shot, SIGINT", With(Recorded(RecordMode::Single, 0), signal(SIGINT)), 130},
        {"single shot, SIGTERM", With(Recorded(RecordMode::Single, 0), signal(SIGTERM)), 143},
        {"single shot, SIGHUP", With(Recorded(RecordMode::Single, 0), signal(SIGHUP)), 129},
        {"auto with a count, SIGINT", With(Recorded(RecordMode::Auto), signal(SIGINT)), 130},
        {"endless auto, SIGINT is its end", With(Endless(RecordMode::Auto), signal(SIGINT)), 0},
        {"endless key, SIGINT is its end", With(Endless(RecordMode::Key), signal(SIGINT)), 0},
        {"endless auto, SIGINT before any data set", With(With(Endless(RecordMode::Auto), signal(SIGINT)), nothing),
         6},
        {"endless auto, SIGTERM", With(Endless(RecordMode::Auto), signal(SIGTERM)), 143},
        {"endless auto, SIGHUP", With(Endless(RecordMode::Auto), signal(SIGHUP)), 129},
        {"endless key, SIGHUP", With(Endless(RecordMode::Key), signal(SIGHUP)), 129},
        {"a cut test run, SIGINT", With(Recorded(RecordMode::Test, 1), signal(SIGINT)), 130},
        {"a cut test run, SIGTERM", With(Recorded(RecordMode::Test, 1), signal(SIGTERM)), 143},
        {"a cut test run, SIGHUP", With(Recorded(RecordMode::Test, 1), signal(SIGHUP)), 129},
        // Pairs of causes: the more serious one decides.
        {"limits failed, then SIGTERM", With(With(Recorded(RecordMode::Auto), outside), signal(SIGTERM)), 143},
        {"limits failed, then Ctrl+C ends an endless run",
         With(With(Endless(RecordMode::Auto), outside), signal(SIGINT)), 1},
        {"overload, then SIGHUP", With(With(Endless(RecordMode::Auto), overloaded), signal(SIGHUP)), 129},
        {"lost connection and a failed output",
         With(With(Recorded(RecordMode::Auto), instrumentFailed), outputFailed), 5},
        {"lost connection, then SIGTERM",
         With(With(Recorded(RecordMode::Auto), instrumentFailed), signal(SIGTERM)), 4},
        {"a failed output, then SIGINT", With(With(Recorded(RecordMode::Auto), outputFailed), signal(SIGINT)),
         5},
        {"limits failed and the summary failed on close",
         With(With(Recorded(RecordMode::Auto), outside), outputFailed), 5},
        {"workbook full and outside the limits",
         With(With(Recorded(RecordMode::Auto), outside), [](RunOutcome& o) { o.workbookFull = true; }), 5},
        {"nothing recorded and the output failed",
         With(With(Recorded(RecordMode::Auto), nothing), outputFailed), 5},
        {"publishing failed, then SIGTERM",
         With(With(Recorded(RecordMode::Auto), publishingFailed), signal(SIGTERM)), 5},
        {"publishing failed and outside the limits",
         With(With(Recorded(RecordMode::Auto), publishingFailed), outside), 5},
        {"no thread and the output failed",
         With(With(Recorded(RecordMode::Auto, 0), resources), outputFailed), 5},
        {"no thread and a usage error",
         With(With(Recorded(RecordMode::Auto, 0), resources), [](RunOutcome& o) { o.usageError = true; }), 2},
        {"no thread, which left the instrument unopened",
         With(With(Recorded(RecordMode::Auto, 0), resources), [](RunOutcome& o) { o.noInstrument = true; }),
         7},
        {"no instrument and the output failed",
         With(With(Recorded(RecordMode::Auto, 0), outputFailed),
              [](RunOutcome& o) { o.noInstrument = true; }),
         5},
        {"publishing failed, then SIGTERM", With(With(Recorded(RecordMode::Auto), publishingFailed),
                                                 signal(SIGTERM)), 5},
        {"publishing failed and outside the limits", With(With(Recorded(RecordMode::Auto), publishingFailed),
                                                          outside), 5},
        {"no instrument and the output failed", With(With(Recorded(RecordMode::Auto, 0), outputFailed),
                                                     [](RunOutcome& o) { o.noInstrument = true; }), 5},
    };
    // The pairs fix the precedence. Usage 2 beats no resources 7, which beats no instrument 3.
    // Output, workbook and publishing failures 5 beat signals, nothing recorded, 7 and 3.
    // Instrument failure 4 beats SIGTERM. A signal beats limits 1, except that SIGINT ending an
    // endless run leaves the 1 standing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ExitCodeFor(c.outcome), c.expected);
    }
}

// --help and the JUnit report say what a code means from one table.
TEST(ExitCode, EveryCodeHasItsMeaning) {
    // Each named code must get a text of its own, different from the generic one that an unknown
    // code such as 42 receives.
    for (const int code : {kExitDone, kExitOutsideLimits, kExitUsage, kExitNoInstrument,
                           kExitInstrumentFailed, kExitOutputFailed, kExitNothingRecorded, kExitNoResources,
                           kExitHangUp, kExitInterrupted, kExitTerminated}) {
        SCOPED_TRACE(code);
        EXPECT_NE(ExitCodeReason(code, false), fmt::format("the run ended with exit code {}", code));
    }
    EXPECT_EQ(ExitCodeReason(kExitNothingRecorded, false), "no data set was recorded");
    // The second argument picks the wording for a test run: code 6 then means no test was
    // completed rather than no data set.
    EXPECT_EQ(ExitCodeReason(kExitNothingRecorded, true), "no test was completed");
    EXPECT_EQ(ExitCodeReason(42, true), "the run ended with exit code 42");
}

TEST(ExitCode, SignalNames) {
    EXPECT_STREQ(StopSignalName(SIGINT), "SIGINT");
    EXPECT_STREQ(StopSignalName(SIGTERM), "SIGTERM");
    EXPECT_STREQ(StopSignalName(SIGHUP), "SIGHUP");
    // No signal, 0, has an empty name rather than a null pointer, since EXPECT_STREQ treats null
    // and the empty text as different.
    EXPECT_STREQ(StopSignalName(0), "");
}

} // namespace
} // namespace kantrel::record
