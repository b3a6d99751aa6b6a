// The real kantrel731-record on the simulated instrument (record_program.h): what it
// records, and how the instrument's failures end a run.

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>

#include "recording/recording_file.h"
#include "recording/recording_state.h"
#include "record/record_program.h"
#include "support/file_owners.h"
#include "support/workbook_reader.h"

namespace kantrel::record {
namespace {

using namespace program;
using test::ReadFileBytes;
using test::WriteFileBytes;

// With neither --auto nor --key, a run at --rate 100 is expected to record exactly one data set
// into single.txt. Because --out names the file, standard output must stay empty.
TEST(RecordProgram, SingleShotIsTheDataFileOfTheWindow) {
    const std::string simulate = WriteScenario("quiet.ini");
    const Finished f = RunProgram({simulate, "--fast-clock", "--rate", "100", "--out", "single.txt"});
    ASSERT_EQ(f.exitCode, kExitDone) << f.err;
    EXPECT_EQ(f.out, "");

    const std::string bytes = ReadFileBytes("single.txt");
    // Split drops the empty piece after the final "\r\n", so a file holding a header and one data
    // line gives exactly two pieces. The final line end is checked separately on the next lines.
    const std::vector<std::string> lines = Split(bytes, "\r\n");
    ASSERT_EQ(lines.size(), 2u) << bytes;
    EXPECT_TRUE(bytes.ends_with("\r\n"));
    // The header's last column carries the averaging time, so "--rate 100" shows as "(100ms)".
    EXPECT_EQ(lines[0],
              "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t[MinFilt] = N\t"
              "[MaxFilt] = N\t(100ms)");
    // There are nine tab fields: number, date, time, the three-character Diff, then Value, Min,
    // Max, MinFilt and MaxFilt. For a noiseless constant level those last five share one text.
    const std::vector<std::string> fields = Split(lines[1], "\t");
    ASSERT_EQ(fields.size(), 9u);
    EXPECT_EQ(fields[0], "1");
    EXPECT_EQ(fields[3].size(), 3u);
    // The expected text is computed through the same calibration and formatting the recorder uses,
    // and then pinned. Level 250 on the segment 0:0 to 500:510 gives 250 × 510 / 500 = 255.0,
    // which FormatValue writes with a leading space.
    const std::string value = ExpectedValueText("quiet.ini", 250.0);
    EXPECT_EQ(value, " 255.0");
    for (int i = 4; i < 9; ++i)
        EXPECT_EQ(fields[static_cast<std::size_t>(i)], value) << i;

    // LOAD reads the same row back, with the captions of the header.
    const Loaded loaded = Load(bytes);
    ASSERT_TRUE(loaded.content.Completed());
    ASSERT_EQ(loaded.rows.size(), 1u);
    EXPECT_EQ(loaded.rows[0].numberText, "1");
    // LOAD returns the five values without the padding space (" 255.0" comes back as "255.0"),
    // while date, time and Diff come back exactly as written.
    EXPECT_EQ(loaded.rows[0].subItems, (std::vector<std::string>{fields[1], fields[2], fields[3], "255.0",
                                                                 "255.0", "255.0", "255.0", "255.0"}));
    // Captions lose the spaces around "=", so the header's "[Value] = N" reads as "[Value]=N".
    // Index 4 counts Number as 0, then Date, Time and Diff.
    EXPECT_EQ(loaded.content.captions[4], "[Value]=N");
    // The summary on standard error gives the count and the mean with its unit; one data set of
    // 255.0 has mean 255.
    EXPECT_NE(f.err.find("1 data set recorded"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("n 1, mean 255 N"), std::string::npos) << f.err;
}

TEST(RecordProgram, CountAndDurationEndTheRunOnTheSimulatedClock) {
    const std::string simulate =
        WriteScenario("ramp.ini", "shape = ramp\nlevel = 0\namplitude = 500\nperiodMs = 100000\n");
    // stepMs is the expected gap between consecutive timestamps, equal to the averaging time.
    // dataSets follows from count or duration: 2 s at 10 ms gives 2000 / 10 = 200, and 1.55 s at
    // 100 ms gives 15 whole averages. --rate-index 6 is expected to step by 100 ms.
    const struct {
        std::vector<std::string> args;
        std::size_t dataSets;
        std::int64_t stepMs;
    } cases[] = {
        {{"--auto", "--rate", "1", "--count", "250"}, 250, 1},
        {{"--auto", "--rate", "10", "--duration", "2"}, 200, 10},
        {{"--auto", "--rate-index", "6", "--duration", "1.55"}, 15, 100},
        {{"--auto", "--rate", "500", "--count", "3"}, 3, 500},
        // Longer than the table of 10240 data sets: none is lost in the wrap-around.
        {{"--auto", "--rate", "1", "--duration", "12"}, 12000, 1},
    };
    for (const auto& c : cases) {
        // The trace shows the rate or rate index and the count or duration, e.g. "10 2".
        SCOPED_TRACE(c.args[2] + " " + c.args.back());
        // --quiet keeps standard error empty so that it can be required below. jsonl puts each
        // data set on a line of its own for JsonLines.
        std::vector<std::string> args = {simulate, "--fast-clock", "--format", "jsonl", "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished f = RunProgram(args);
        ASSERT_EQ(f.exitCode, kExitDone) << f.err;
        EXPECT_EQ(f.err, "");
        const std::vector<std::string> lines = JsonLines(f.out, "dataset");
        ASSERT_EQ(lines.size(), c.dataSets);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Numbers must run 1, 2, 3 … without a gap. In the 12000-set case this shows that
            // nothing is dropped or repeated when the table of 10240 wraps.
            ASSERT_EQ(JsonField(lines[i], "number"), std::to_string(i + 1));
            if (i > 0) {
                // TimeOfDayMs reads hours, minutes, seconds and milliseconds after the 'T'. For
                // example, "T00:00:01.010" minus "T00:00:01.000" is 10, the step at --rate 10. On
                // the fast clock the gap must be exact, so the check is equality, not a tolerance.
                ASSERT_EQ(TimeOfDayMs(lines[i]) - TimeOfDayMs(lines[i - 1]), c.stepMs) << lines[i];
            }
        }
    }
}

TEST(RecordProgram, InstrumentKeyPressesFromTheScenario) {
    const struct {
        const char* presses;
        std::vector<std::string> args;
        // gapsMs are the expected differences between data-set timestamps: presses at 1500, 2500
        // and 4000 ms give 1000 and 1500.
        std::vector<std::int64_t> gapsMs;
    } cases[] = {
        {"1500, 2500, 4000", {"--duration", "5"}, {1000, 1500}},
        // 1530 follows 1500 closer than the debounce time (70 ms): one data set.
        {"1500, 1530, 2500", {"--duration", "5"}, {1000}},
        {"1500, 2500, 4000", {"--count", "2"}, {1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.presses);
        // keys.ini is rewritten for each case, so each run reads only its own press times.
        // keyPressEveryMs stays 0, so no other presses occur.
        const std::string simulate = WriteScenario("keys.ini", "shape = constant\nlevel = 250\n",
                                                   std::string("keyPressAtMs = ") + c.presses + "\n");
        std::vector<std::string> args = {simulate, "--fast-clock", "--key", "--rate",
                                         "1",      "--format",     "jsonl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished f = RunProgram(args);
        ASSERT_EQ(f.exitCode, kExitDone) << f.err;
        const std::vector<std::string> lines = JsonLines(f.out, "dataset");
        // Three presses give three data sets, unless a press falls within the debounce of the one
        // before (1530 after 1500) or --count 2 ends the run after the second.
        ASSERT_EQ(lines.size(), c.gapsMs.size() + 1) << f.out;
        for (std::size_t i = 1; i < lines.size(); ++i)
            EXPECT_EQ(TimeOfDayMs(lines[i]) - TimeOfDayMs(lines[i - 1]), c.gapsMs[i - 1]);
        // In jsonl the constant level 250 shows as 255.0, without the padding space the tsv file
        // uses.
        EXPECT_EQ(JsonField(lines[0], "value"), "255.0");
    }
}

TEST(RecordProgram, DataSetOutsideTheLimitsFailsTheRun) {
    // Half a second at 250 (value 255.0), half a second at 270 (value 275.4).
    const std::string simulate =
        WriteScenario("steps.ini", "shape = steps\nlevel = 250\namplitude = 20\nperiodMs = 1000\n");
    // Twenty averages of 100 ms cover 2000 ms, two periods of the 1000 ms steps, so both halves of
    // a period are recorded.
    const Finished f = RunProgram({simulate, "--fast-clock", "--auto", "--rate", "100", "--count", "20",
                                   "--format", "csv", "--limits", "250:260"});
    // Data sets above the upper limit make the exit code kExitOutsideLimits, even though the run
    // reaches its count normally.
    EXPECT_EQ(f.exitCode, kExitOutsideLimits) << f.err;
    const std::vector<std::string> lines = Split(f.out, "\r\n");
    // The csv holds a header plus 20 data lines, ended by "\r\n" like the tsv file.
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "number,timestamp,value,min,max,min_avr,max_avr,unit,verdict,overload");
    int passed = 0, high = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = Split(lines[i], ",");
        ASSERT_EQ(fields.size(), 10u) << lines[i];
        EXPECT_EQ(fields[9], "0");
        const double value = std::stod(fields[2]);
        // The bound 260 splits the two levels: 255.0 passes, and 275.4 (270 × 510 / 500) is HIGH.
        // Counting the verdicts from the rows means the test need not know where in the run the
        // step falls.
        EXPECT_EQ(fields[8], value > 260.0 ? "HIGH" : "PASS") << lines[i];
        (value > 260.0 ? high : passed)++;
    }
    EXPECT_GT(passed, 0);
    EXPECT_GT(high, 0);
    // The summary must agree with the per-row verdicts. No row can be low, because both levels are
    // at least the lower bound 250.
    EXPECT_NE(f.err.find("limits 250:260: " + std::to_string(passed) + " passed, 0 low, " +
                         std::to_string(high) + " high"),
              std::string::npos)
        << f.err;
}

// The workbook as a spreadsheet reads it: the csv's rows with numbers as numbers, and the
// run and its summary on the second sheet.
TEST(RecordProgram, WorkbookHoldsTheDataSetsAndTheRun) {
    const std::string simulate = WriteScenario("quiet.ini");
    const Finished f = RunProgram({simulate, "--fast-clock", "--auto", "--rate", "100", "--count", "3", "--format",
                                   "xlsx", "--limits", "250:260", "--out", "run.xlsx"});
    ASSERT_EQ(f.exitCode, kExitDone) << f.err;
    EXPECT_EQ(f.out, "");
    // ReadWorkbookText gives one line per sheet heading and per row, with each cell tagged by type
    // (s: text, n: number, t: time, b: boolean). An empty optional fails the test.
    const std::optional<std::string> text = test::ReadWorkbookText("run.xlsx");
    ASSERT_TRUE(text);
    const std::vector<std::string> lines = Split(*text, "\n");
    ASSERT_GE(lines.size(), 6u) << *text;
    // The data sheet is expected to keep its header row in view, frozen at A2.
    EXPECT_EQ(lines[0], "sheet Data sets frozen=A2");
    EXPECT_EQ(lines[1],
              "s:number\ts:timestamp_utc\ts:value\ts:min\ts:max\ts:min_avr\ts:max_avr\ts:unit\ts:verdict\t"
              "s:overload\ts:utc_offset");
    for (int i = 1; i <= 3; ++i) {
        const std::vector<std::string> cells = Split(lines[static_cast<std::size_t>(i + 1)], "\t");
        ASSERT_EQ(cells.size(), 11u) << lines[static_cast<std::size_t>(i + 1)];
        EXPECT_EQ(cells[0], "n:" + std::to_string(i));
        EXPECT_EQ(cells[1].substr(0, 2), "t:");
        EXPECT_EQ(cells[2], "n:255");
        EXPECT_EQ(cells[8], "s:PASS");
        EXPECT_EQ(cells[9], "b:FALSE");
        // utc_offset follows TZ=UTC, which RunProgram sets by default.
        EXPECT_EQ(cells[10], "s:+00:00"); // TZ=UTC
    }
    EXPECT_EQ(lines[5], "sheet Instrument frozen=None");
    // Matching with "\n" on both sides makes each pair a whole row: a key cell then its value. For
    // three passing data sets that gives n 3, pass 3 and exit code 0.
    for (const char* line : {"s:program\ts:kantrel731-record", "s:mode\ts:auto", "s:n\tn:3", "s:pass\tn:3",
                             "s:exit_code\tn:0"})
        EXPECT_NE(text->find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << *text;
}

TEST(RecordProgram, WorkbookIsRefusedForATestRun) {
    // The options are refused at argument checking, so neither a scenario file nor --fast-clock is
    // needed. The message says xlsx takes data sets, which this --test run with --start-above does
    // not give.
    const Finished test = RunProgram({"--simulate", "--test", "--start-above", "5", "--format", "xlsx"});
    EXPECT_EQ(test.exitCode, kExitUsage);
    EXPECT_NE(test.err.find("--format xlsx takes data sets"), std::string::npos) << test.err;
}

TEST(RecordProgram, VerdictOfAConstantValueGivesTheExitCode) {
    const std::string simulate = WriteScenario("quiet.ini");
    // The constant 255.0 is checked against each limit form: "a:b" gives both bounds, ":b" an
    // upper bound only, and "a:" a lower bound only. ":255" and "255:" passing shows that a value
    // equal to a bound passes.
    const struct {
        const char* limits;
        const char* verdict;
        int exitCode;
    } cases[] = {
        {"250:260", "PASS", kExitDone},      {":255", "PASS", kExitDone},
        {"255:", "PASS", kExitDone},         {":200", "HIGH", kExitOutsideLimits},
        {"300:", "LOW", kExitOutsideLimits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limits);
        const Finished f = RunProgram(
            {simulate, "--fast-clock", "--rate", "100", "--format", "jsonl", "--limits", c.limits});
        EXPECT_EQ(f.exitCode, c.exitCode) << f.err;
        // JsonField takes the first "verdict": key in the whole output, quotes included, so the
        // expected text is quoted too.
        EXPECT_EQ(JsonField(f.out, "verdict"), std::string("\"") + c.verdict + "\"") << f.out;
    }
}

TEST(RecordProgram, LostConnectionEndsWithFourAndKeepsWhatWasRecorded) {
    // connectionLostAtMs cuts the instrument off 3000 ms into the simulated run.
    const std::string simulate =
        WriteScenario("lost.ini", "shape = constant\nlevel = 250\n", "connectionLostAtMs = 3000\n");
    const Finished f = RunProgram({simulate, "--fast-clock", "--auto", "--rate", "100", "--out", "lost.txt"});
    // The run must end on its own with kExitInstrumentFailed, not by a signal. It still completes
    // lost.txt.
    EXPECT_EQ(f.exitCode, kExitInstrumentFailed);
    EXPECT_NE(f.err.find("the connection to the instrument was lost"), std::string::npos) << f.err;
    const Loaded loaded = Load(ReadFileBytes("lost.txt"));
    ASSERT_TRUE(loaded.content.Completed());
    // Every mean up to the loss at 3 s: about 30 of them.
    EXPECT_GE(loaded.rows.size(), 28u);
    EXPECT_LE(loaded.rows.size(), 31u);
    // Numbers stay consecutive from 1, so no data set recorded before the loss is missing.
    for (std::size_t i = 0; i < loaded.rows.size(); ++i)
        EXPECT_EQ(loaded.rows[i].number, static_cast<int>(i + 1));
}

TEST(RecordProgram, StalledMeasurementStreamIsADataError) {
    // The measurement stream stops at 2000 ms for 60000 ms. The run has to detect the stall and
    // end as an instrument failure, not wait it out.
    const std::string simulate = WriteScenario("stall.ini", "shape = constant\nlevel = 250\n",
                                               "r2StallAtMs = 2000\nr2StallMs = 60000\n");
    const Finished f =
        RunProgram({simulate, "--fast-clock", "--auto", "--rate", "100", "--out", "stall.txt"});
    EXPECT_EQ(f.exitCode, kExitInstrumentFailed);
    // One line in the recorder's words; the window's box text would only stand beside it.
    EXPECT_EQ(f.err.find("Data error, save data and repower device"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("kantrel731-record: the instrument stopped sending measurements (data error)\n"),
              std::string::npos)
        << f.err;
    const Loaded loaded = Load(ReadFileBytes("stall.txt"));
    ASSERT_TRUE(loaded.content.Completed());
    // Means up to the stall: 2000 / 100 = 20, with a little room below.
    EXPECT_GE(loaded.rows.size(), 18u);
    EXPECT_LE(loaded.rows.size(), 20u);
}

// Ctrl+C is the normal end of a run that has no end of its own; SIGTERM, what timeout and
// CI runners send, says the run was cut short.
TEST(RecordProgram, StopSignalEndsTheRunAndWritesWhatWasRecorded) {
    const struct {
        int signal;
        int exitCode;
        const char* stopped;
    } cases[] = {
        {SIGINT, kExitDone, "(stopped by SIGINT)"},
        {SIGTERM, kExitTerminated, "(stopped by SIGTERM)"},
    };
    // SIGINT must end with kExitDone and SIGTERM with kExitTerminated. In both cases the file is
    // completed and the signal is named on standard error.
    for (const auto& c : cases) {
        const int signal = c.signal;
        SCOPED_TRACE(strsignal(signal));
        const std::string simulate = WriteScenario("quiet.ini");
        // The output name carries the signal number, so the two cases write separate files.
        const std::string out = std::string("stopped-") + std::to_string(signal) + ".txt";
        // Program is used instead of RunProgram because the test must signal while the run is
        // going. Without a count or duration the run has no end of its own; Program's destructor
        // would SIGKILL it.
        Program program({simulate, "--fast-clock", "--auto", "--rate", "100", "--out", out});
        // Six line ends mean the header and five data lines are on disk. The signal therefore
        // arrives mid-run with at least five data sets written. A false return after kPatience
        // fails the test.
        ASSERT_TRUE(program.WaitForLines(out, 6));
        program.Signal(signal);
        const Finished f = program.Wait();
        EXPECT_EQ(f.exitCode, c.exitCode) << f.err;
        EXPECT_NE(f.err.find(c.stopped), std::string::npos) << f.err;
        const std::string bytes = ReadFileBytes(out);
        // Even when stopped mid-way, the file must end with a whole line.
        EXPECT_TRUE(bytes.ends_with("\r\n"));
        const Loaded loaded = Load(bytes);
        ASSERT_TRUE(loaded.content.Completed());
        ASSERT_GE(loaded.rows.size(), 5u);
        for (std::size_t i = 0; i < loaded.rows.size(); ++i)
            EXPECT_EQ(loaded.rows[i].number, static_cast<int>(i + 1));
        // The count in the summary must equal the rows LOAD found, so everything counted reached
        // the file.
        EXPECT_NE(f.err.find(std::to_string(loaded.rows.size()) + " data sets recorded"), std::string::npos);
    }
}

TEST(RecordProgram, FailuresOfTheInstrumentAndTheOutputGiveTheirExitCodes) {
    const struct {
        const char* name;
        const char* events;
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        // clang-format off
        {"an answer that never comes", "silentCommands = #Z63\n", {},
         kExitInstrumentFailed, "did not complete its start-up readout within 10 s"},
        {"no calibration segment", "faultyCalibration = 1\n", {"--auto"},
         kExitInstrumentFailed, "kantrel731-record: the sensor's calibration table cannot convert the readings\n"},
        {"a full disk", "", {"--out", "/dev/full"},
         kExitOutputFailed, "cannot write to \"/dev/full\": No space left on device; 0 of 0 data sets reached it"},
        {"a missing folder", "", {"--out", "missing/data.txt"},
         kExitOutputFailed, "kantrel731-record: cannot write to \"missing/data.txt\": No such file or directory\n"},
        // The output is checked before the instrument is opened, not after its readout.
        {"a missing folder and an instrument that never answers", "silentCommands = #Z63\n",
         {"--out", "missing/data.txt"},
         kExitOutputFailed, "cannot write to \"missing/data.txt\""},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites failing.ini with its own events and adds only its own arguments.
        // Without --out the data would go to standard output.
        std::vector<std::string> args = {
            WriteScenario("failing.ini", "shape = constant\nlevel = 250\n", c.events), "--fast-clock"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished f = RunProgram(args);
        EXPECT_EQ(f.exitCode, c.exitCode) << f.err;
        // The last two cases differ only in the silent instrument. Getting kExitOutputFailed there
        // too shows the output is checked before the instrument is opened; otherwise the readout
        // timeout would come first.
        EXPECT_NE(f.err.find(c.message), std::string::npos) << f.err;
        // No box text of the window beside the recorder's own line.
        EXPECT_EQ(f.err.find("Error: "), std::string::npos) << f.err;
    }
}

// A file size limit (ulimit -f) makes the write fail like a full disk: the run says so and
// ends with its exit code, instead of being ended by the limit's signal.
TEST(RecordProgram, AFileSizeLimitIsAFailedWriteNotTheEndOfTheProgram) {
    // The launcher list comes before the recorder, so prlimit starts it with a file size limit of
    // 2048 bytes. Each data line has at least eight tabs and a line end, so 300 of them exceed
    // 3000 bytes.
    const Finished f =
        Program({WriteScenario("limited.ini", "shape = constant\nlevel = 250\n"), "--fast-clock", "--auto",
                 "--count", "300", "--quiet", "--out", "limited.txt"},
                {"LC_ALL=C", "TZ=UTC"}, -1, {"/usr/bin/prlimit", "--fsize=2048", "--"})
            .Wait();
    // A run ended by the limit's signal would leave exitCode -1 in Wait. The recorder must instead
    // report the failed write with kExitOutputFailed.
    EXPECT_EQ(f.exitCode, kExitOutputFailed) << f.err;
    // As in the /dev/full case, the message continues after ';' with how many data sets reached
    // the file.
    EXPECT_NE(f.err.find("cannot write to \"limited.txt\": File too large;"), std::string::npos) << f.err;
}

TEST(RecordProgram, InstrumentNotFoundExitsWithThree) {
    // present = 0 goes into the [Instrument] section, after the calibration line, and makes the
    // instrument absent.
    const std::string simulate =
        WriteScenario("absent.ini", "shape = constant\nlevel = 250\n", "", "present = 0\n");
    const Finished f = RunProgram({simulate, "--fast-clock", "--out", "absent.txt"});
    EXPECT_EQ(f.exitCode, kExitNoInstrument);
    // Standard error is compared whole: it must hold exactly this one line and nothing else. The
    // output file is then expected to exist and hold no data set.
    EXPECT_EQ(f.err, "kantrel731-record: Tensolog not found\n");
    // The output says that nothing was recorded, in place of an earlier run's data sets.
    EXPECT_EQ(Load(ReadFileBytes("absent.txt")).rows.size(), 0u);
}

TEST(RecordProgram, UsageErrorsExitWithTwoAndHelpListsTheExitCodes) {
    // 3 ms is not one of the averaging times --rate accepts, so the arguments are refused with
    // kExitUsage.
    Finished f = RunProgram({"--rate", "3"});
    EXPECT_EQ(f.exitCode, kExitUsage);
    EXPECT_NE(f.err.find("--rate takes one of the averaging times"), std::string::npos) << f.err;
    // A scenario file that does not exist is a usage error, not a missing instrument.
    f = RunProgram({"--simulate=missing.ini"});
    EXPECT_EQ(f.exitCode, kExitUsage);
    EXPECT_NE(f.err.find("cannot use the scenario missing.ini"), std::string::npos) << f.err;
    // --help prints RecordUsageText to standard output and ends with kExitDone.
    f = RunProgram({"--help"});
    EXPECT_EQ(f.exitCode, kExitDone);
    EXPECT_EQ(f.out, RecordUsageText());
}

TEST(RecordProgram, ZeroAndPeakClearComeBeforeTheDataSet) {
    const std::string simulate = WriteScenario("quiet.ini");
    // --zero and --clear-peak act before the single data set is taken. So value, min, max and both
    // averaged extremes read zero instead of 255.0.
    const Finished f = RunProgram(
        {simulate, "--fast-clock", "--rate", "100", "--zero", "--clear-peak", "--format", "jsonl"});
    ASSERT_EQ(f.exitCode, kExitDone) << f.err;
    // JsonField searches for the quoted name followed by a colon, so "min" does not match inside
    // "min_avr".
    for (const char* field : {"value", "min", "max", "min_avr", "max_avr"}) {
        const std::string text = JsonField(f.out, field);
        // Either sign of zero is accepted.
        EXPECT_TRUE(text == "0.0" || text == "-0.0") << field << " " << f.out;
    }
}

TEST(RecordProgram, RegionalCommaStaysInTheDataFileOnly) {
    const std::string simulate = WriteScenario("quiet.ini");
    const struct {
        const char* format;
        const char* value;
    } cases[] = {{"tsv", "\t 255,0\t"}, {"csv", ",255.0,"}, {"jsonl", "\"value\":255.0,"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // Program first drops every inherited LC_, LANG and TZ entry, so only the locale given
        // here reaches the recorder.
        const Finished f = RunProgram({simulate, "--fast-clock", "--rate", "100", "--format", c.format},
                                      {"LC_ALL=de_DE.UTF-8", "TZ=UTC"});
        ASSERT_EQ(f.exitCode, kExitDone) << f.err;
        EXPECT_NE(f.out.find(c.value), std::string::npos) << f.out;
    }
}

TEST(RecordProgram, TerminalShowsIdentificationAndProgressUnlessQuiet) {
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "talking");
        // A pseudo-terminal on standard error lets the recorder see a terminal, where it shows
        // identification and progress.
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        const std::string simulate = WriteScenario("quiet.ini");
        std::vector<std::string> args = {simulate, "--fast-clock", "--auto",   "--rate", "100", "--duration",
                                         "3",      "--out",        "/dev/null"};
        if (quiet)
            args.push_back("--quiet");
        // The slave descriptor is duplicated onto the child's standard error. The parent closes
        // its own copy at once; otherwise the read loop below would block after the child ends
        // instead of stopping.
        Program program(args, {"LC_ALL=C", "TZ=UTC"}, slave);
        ::close(slave);
        std::string terminal;
        char buffer[512];
        // read returns 0 or -1 once no slave end is open. That ends the loop, so all terminal
        // output is collected before Wait.
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            terminal.append(buffer, static_cast<std::size_t>(n));
        ::close(master);
        EXPECT_EQ(program.Wait().exitCode, kExitDone) << terminal;
        if (quiet) {
            // With --quiet nothing at all reaches the terminal, not even the identification.
            EXPECT_EQ(terminal, "");
            continue;
        }
        EXPECT_NE(
            terminal.find("Tensolog: device D731-0001, sensor S1000N-0001, nominal value 1000.0 N, firmware "
                          "Tensolog SIM 1.0"),
            std::string::npos)
            << terminal;
        // The progress line shows the count, the live value and the elapsed time. The final line
        // must report 3000 / 100 = 30 data sets.
        EXPECT_NE(terminal.find(" data sets, live 255.0 N, 0:00:0"), std::string::npos) << terminal;
        EXPECT_NE(terminal.find("30 data sets recorded"), std::string::npos) << terminal;
    }
}

// The flight recorder of kantrel731-record: its recording holds what its output holds, the
// notice of unsaved data sets of earlier runs follows --quiet and survives a failed start,
// a failure to record is said on standard error, and --no-flight-recorder turns it off.
class RecordFlightRecorderTest : public testing::Test {
protected:
    // Each test starts from an empty data home with only the recordings folder made, so recordings
    // from earlier tests cannot be counted.
    RecordFlightRecorderTest() {
        std::filesystem::remove_all(dataHome);
        std::filesystem::create_directories(folder);
    }
    // Unlike RunProgram's default of one folder per run, all runs of a test share this data home,
    // so a later run sees what an earlier one recorded.
    Finished Run(std::vector<std::string> args) {
        return RunProgram(std::move(args), {"LC_ALL=C", "TZ=UTC", "XDG_DATA_HOME=" + dataHome});
    }
    // Only names that IsRecordingFileName accepts are returned, so state files are skipped. The
    // names are sorted to give a stable order.
    std::vector<std::string> Recordings() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (IsRecordingFileName(entry.path().filename().string()))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // An ended run's recording with three data sets, none saved.
    void PutUnsavedRecording() {
        // The name follows the recording pattern, so IsRecordingFileName and FindUnsavedRecordings
        // accept it.
        const std::string name = "recording-2025-12-09_11-00-00-000Z.txt";
        std::string bytes = "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t"
                            "[MinFilt] = N\t[MaxFilt] = N\t(1ms)\r\n";
        for (int i = 1; i <= 3; ++i)
            bytes += std::to_string(i) + "\t09.12.2025\t12:00:00\t000\t 1.0\t 1.0\t 1.0\t 1.0\t 1.0\r\n";
        WriteFileBytes(folder + "/" + name, bytes);
        // An empty SavedLines marks none of the three data lines as saved, so
        // FindUnsavedRecordings reports a count of 3.
        WriteFileBytes(folder + "/" + StateFileName(name), "[Recording]\nSavedLines=\n");
    }

    // dataHome is declared before folder, so it is initialized first and folder's initializer can
    // use it.
    std::string dataHome = std::filesystem::current_path().string() + "/flight-data";
    std::string folder = dataHome + "/kantrel731/recordings";
};

TEST_F(RecordFlightRecorderTest, RecordingHoldsWhatTheOutputHolds) {
    const std::string simulate =
        WriteScenario("ramp.ini", "shape = ramp\nlevel = 0\namplitude = 500\nperiodMs = 100000\n");
    const struct {
        std::vector<std::string> args;
        // --count 50 gives 50 data sets, 1 s at 10 ms gives 1000 / 10 = 100, and --single gives
        // one.
        std::size_t dataSets;
    } cases[] = {
        {{"--auto", "--rate", "1", "--count", "50"}, 50},
        {{"--auto", "--rate", "10", "--duration", "1"}, 100},
        {{"--single", "--rate", "1"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // The previous case's recording is removed, so exactly one recording exists after this
        // run.
        for (const std::string& name : Recordings())
            std::filesystem::remove(folder + "/" + name);
        std::vector<std::string> args = {simulate, "--fast-clock", "--quiet", "--out", "run.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished f = Run(args);
        ASSERT_EQ(f.exitCode, kExitDone) << f.err;
        const std::vector<std::string> output = Split(ReadFileBytes("run.txt"), "\r\n");
        // Header plus one line per data set.
        ASSERT_EQ(output.size(), c.dataSets + 1);
        ASSERT_EQ(Recordings().size(), 1u);
        std::vector<std::string> recorded = Split(ReadFileBytes(folder + "/" + Recordings()[0]), "\r\n");
        // Each data line of the recording keeps its instant behind its number.
        for (std::size_t i = 1; i < recorded.size(); ++i) {
            const std::size_t tab = recorded[i].find('\t');
            // In the recording, the number field holds the number and an instant. SplitNumberField
            // separates them, and the line is rebuilt with the bare number so it can be compared
            // with the output line for line.
            const NumberField number = SplitNumberField(std::string_view(recorded[i]).substr(0, tab));
            EXPECT_FALSE(number.instant.empty()) << recorded[i];
            recorded[i] = std::string(number.number) + recorded[i].substr(tab);
        }
        // The whole file is compared, header included.
        EXPECT_EQ(recorded, output);
        // Writing the output counts as saving, so no unsaved recording may remain.
        EXPECT_TRUE(FindUnsavedRecordings(folder).empty()) << "the output was written: they are saved";
    }
}

TEST_F(RecordFlightRecorderTest, NoticeOfUnsavedDataSetsFollowsQuietAndSurvivesAFailedStart) {
    // The unsaved recording is put once and stays in place for all four cases.
    PutUnsavedRecording();
    const std::string absent = WriteScenario("absent.ini", "shape = constant\nlevel = 250\n", "", "present = 0\n");
    const std::string quiet = WriteScenario("quiet.ini");
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        bool notice;
    } cases[] = {
        {"no instrument", {absent, "--fast-clock"}, kExitNoInstrument, true},
        {"bad scenario", {"--simulate=missing.ini"}, kExitUsage, true},
        {"quiet", {quiet, "--fast-clock", "--quiet", "--out", "q.txt"}, kExitDone, false},
        {"told", {quiet, "--fast-clock", "--out", "t.txt"}, kExitDone, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished f = Run(c.args);
        EXPECT_EQ(f.exitCode, c.exitCode) << f.err;
        // The notice must appear on standard error even when the run fails early, and must not
        // appear with --quiet.
        EXPECT_EQ(f.err.find("An earlier run ended with 3 data sets not saved") != std::string::npos, c.notice)
            << f.err;
        const std::vector<UnsavedRecording> unsaved = FindUnsavedRecordings(folder);
        // No run marks the earlier recording saved, so it stays for the window to offer.
        ASSERT_EQ(unsaved.size(), 1u) << "the offer is kept for the window";
        EXPECT_EQ(unsaved[0].Count(), 3);
    }
}

TEST_F(RecordFlightRecorderTest, FailureToRecordIsSaidOnceAndTheRunGoesOn) {
    // The recordings folder cannot be made: a file is in its way.
    std::filesystem::remove_all(dataHome);
    // A regular file at dataHome makes creating the recordings folder beneath it fail with "Not a
    // directory".
    WriteFileBytes(dataHome, "x");
    const std::string simulate = WriteScenario("quiet.ini");
    const Finished f = Run({simulate, "--fast-clock", "--quiet", "--auto", "--rate", "1", "--count", "300", "--out",
                            "kept.txt"});
    EXPECT_EQ(f.exitCode, kExitDone) << f.err;
    // Failing to record does not stop the run: the output still holds the header plus 300 data
    // lines.
    EXPECT_EQ(Split(ReadFileBytes("kept.txt"), "\r\n").size(), 301u);
    const std::string said = "kantrel731-record: Recording to disk failed: Not a directory";
    EXPECT_NE(f.err.find(said), std::string::npos) << f.err;
    // find and rfind land on the same position only when the text occurs exactly once.
    EXPECT_EQ(f.err.find(said), f.err.rfind(said)) << "said more than once:\n" << f.err;
}

TEST_F(RecordFlightRecorderTest, NoFlightRecorderRecordsNothing) {
    const std::string simulate = WriteScenario("quiet.ini");
    const Finished f = Run({simulate, "--fast-clock", "--quiet", "--no-flight-recorder", "--auto", "--rate", "1",
                            "--count", "20", "--out", "off.txt"});
    EXPECT_EQ(f.exitCode, kExitDone) << f.err;
    // The fixture made the folder, and without the flight recorder it must stay free of
    // recordings.
    EXPECT_TRUE(Recordings().empty());
    EXPECT_NE(RecordUsageText().find("--no-flight-recorder"), std::string::npos);
}

} // namespace
// The settings come from the per-user folder wherever the program is started, or from
// the folder named with --config-dir; a "731config.ini" in the working directory (a shared
// folder: anybody's) is never read. The averaging time in the header tells which was read.
TEST(RecordProgram, SettingsComeFromThePerUserFolderOrTheNamedOne) {
    const std::string simulate = WriteScenario("settings.ini");
    const std::string planted = (std::filesystem::current_path() / "731config.ini").string();
    const std::string perUser = test::IsolatedEnvironment::PerUserConfigFile("731config.ini");
    const std::string named = test::IsolatedEnvironment::Root() + "/bench settings";
    // The planted file is the nearest one to the working directory, yet it must be ignored.
    WriteFileBytes(planted, "[Config]\nSampleRate=0\nRecordingsKeepDays=1\n");
    WriteFileBytes(perUser, "[Config]\nSampleRate=4\n");
    WriteFileBytes(named + "/731config.ini", "[Config]\nSampleRate=8\n");
    struct Case {
        std::vector<std::string> extra;
        std::string averaging;
    } cases[] = {{{}, "(20ms)"}, {{"--config-dir", named}, "(500ms)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.averaging);
        std::vector<std::string> args{simulate, "--fast-clock", "--out", "settings.txt"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Finished f = RunProgram(args);
        ASSERT_EQ(f.exitCode, kExitDone) << f.err;
        const std::string header = Split(ReadFileBytes("settings.txt"), "\r\n")[0];
        EXPECT_TRUE(header.ends_with(c.averaging)) << header;
    }
    // Both files are removed so that later tests do not read them.
    std::filesystem::remove(planted);
    std::filesystem::remove(perUser);
}

// Settings that another user could have chosen end the run before it starts, with exit
// code 2 and what makes them foreign: a settings file or folder that others may write, or
// one of another user (--config-dir, or a link to it). Nothing is recorded.
TEST(RecordProgram, SettingsNotTheUsersOwnExitWithTwo) {
    const std::string simulate = WriteScenario("foreign.ini");
    const std::string root = test::IsolatedEnvironment::Root() + "/foreign settings";
    struct Case {
        const char* name;
        std::string configDir; // empty: the per-user folder
        mode_t folderMode;
        mode_t fileMode;
        bool otherUser; // a folder of the user nobody: only root can make one
        bool link;      // configDir is an own link to the folder
        const char* said;
    } cases[] = {
        {"per-user file others may write", "", 0700, 0666, false, false, "(owner "},
        {"named folder others may write", root + "/shared", 0777, 0644, false, false, "mode 0777"},
        {"named folder of another user", root + "/other", 0755, 0644, true, false, "belongs to the user"},
        {"link to a folder of another user", root + "/link", 0755, 0644, true, true, "belongs to the user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a folder to another user needs root, so without it these cases are skipped.
        if (c.otherUser && ::geteuid() != 0)
            continue; // only root can give a folder to another user
        // In the link case the real folder is root + "/linked", and configDir becomes a symlink to
        // it only after the folder has been set up.
        const std::string folder = c.configDir.empty()
                                       ? std::filesystem::path(test::IsolatedEnvironment::PerUserConfigFile("x"))
                                             .parent_path()
                                             .string()
                                       : c.link ? root + "/linked" : c.configDir;
        const std::string file = folder + "/731config.ini";
        WriteFileBytes(file, "[Config]\nSampleRate=8\n");
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        if (c.otherUser) {
            // gid -1 leaves the group unchanged, so only the owner changes, to the other user.
            ASSERT_EQ(::chown(folder.c_str(), test::FileOwners::OtherUid(), static_cast<gid_t>(-1)), 0);
        }
        std::vector<std::string> args{simulate, "--fast-clock", "--out", "foreign.txt"};
        if (!c.configDir.empty()) {
            if (c.link)
                std::filesystem::create_directory_symlink(folder, c.configDir);
            args.insert(args.end(), {"--config-dir", c.configDir});
        }
        const Finished f = RunProgram(args);
        EXPECT_EQ(f.exitCode, kExitUsage) << f.err;
        EXPECT_NE(f.err.find("The settings are not used: "), std::string::npos) << f.err;
        EXPECT_NE(f.err.find(c.said), std::string::npos) << f.err;
        // The run is refused before the output is opened, so foreign.txt never appears.
        EXPECT_FALSE(std::filesystem::exists("foreign.txt"));
        // Only the per-user file is removed here; the named folders go with root at the end.
        if (c.configDir.empty())
            std::filesystem::remove(file);
    }
    std::filesystem::remove_all(root);
}

// The broker's password and certificate files are read as regular files only: a pipe
// without a writer or a device ends the run at once with exit code 2, naming the file.
TEST(RecordProgram, WhatIsNoPasswordOrCertificateFileExitsWithTwo) {
    const std::string simulate = WriteScenario("mqtt files.ini");
    // Opening a FIFO with no writer for reading would block, so the run has to refuse it by its
    // file type.
    const std::string fifo = test::TestFolder() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> options;
        std::string said;
    } cases[] = {
        {{"--mqtt", "mqtt://127.0.0.1:1", "--mqtt-password-file", fifo},
         "cannot read the password file " + fifo + ": it is not a regular file"},
        {{"--mqtt", "mqtts://127.0.0.1:1", "--mqtt-ca", fifo},
         "cannot read the certificate authorities file " + fifo + ": it is not a regular file"},
        {{"--mqtt", "mqtts://127.0.0.1:1", "--mqtt-ca", "/dev/zero"},
         "cannot read the certificate authorities file /dev/zero: it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        // The scenario name contains a space. It arrives as one argument because posix_spawn
        // passes argv without a shell.
        std::vector<std::string> args{simulate, "--fast-clock", "--out", "mqtt.txt"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Finished f = RunProgram(args);
        EXPECT_EQ(f.exitCode, kExitUsage) << f.err;
        EXPECT_NE(f.err.find(c.said), std::string::npos) << f.err;
    }
}

// What is no scenario file ends the program at once with exit code 2 and its cause: a
// folder or a file of binary data is not taken for the built-in scenario, a device is not
// read without end, a pipe is not waited on.
TEST(RecordProgram, WhatIsNoScenarioFileExitsWithTwo) {
    const std::string folder = test::IsolatedEnvironment::Root() + "/scenarios";
    std::filesystem::create_directories(folder);
    const std::string fifo = folder + "/fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The file is written with an explicit length of 10 bytes, because the bytes include zeros
    // that would otherwise end the literal early.
    WriteFileBytes(folder + "/binary.ini", std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00", 10));
    struct Case {
        std::string file;
        std::string cause;
    } cases[] = {
        {folder, "it is a folder, not a file"},
        {"/dev/zero", "it is not a regular file"},
        {fifo, "it is not a regular file"},
        {folder + "/binary.ini", "is not a scenario file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // --fast-clock and --out are given so that an accepted scenario would start a run. Each
        // case must instead end with kExitUsage and name its cause.
        const Finished f = RunProgram({"--simulate=" + c.file, "--fast-clock", "--out", "none.txt"});
        EXPECT_EQ(f.exitCode, kExitUsage);
        EXPECT_NE(f.err.find(c.cause), std::string::npos) << f.err;
        // The output none.txt must hold no data set.
        EXPECT_EQ(Load(ReadFileBytes("none.txt")).rows.size(), 0u);
    }
    std::filesystem::remove_all(folder);
}

} // namespace kantrel::record
