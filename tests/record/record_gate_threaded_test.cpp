// kantrel731-record as the gate of a CI job (record_program.h): a run that measured
// nothing or was cut short never passes, an overloaded value never passes, and the output
// says what was measured with.

#include <gtest/gtest.h>

#include "core/host_identity.h"
#include "record/exit_code.h"
#include "record/record_program.h"

namespace kantrel::record {
namespace {

using namespace program;
using test::ReadFileBytes;
using test::WriteFileBytes;

// True when part occurs anywhere in text. An empty part is found at position 0, so it always
// counts as contained.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Polls every 5 ms until the file exists or kPatience has passed, then checks once more. A file
// that appears just at the deadline still counts, and the result is false only if the file never
// appeared.
bool WaitForFile(const std::string& path) {
    const auto giveUpAt = Clock::now() + kPatience;
    while (!std::filesystem::exists(path) && Clock::now() < giveUpAt)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::filesystem::exists(path);
}

// Only this prefix of the tab-separated header is compared, so whatever follows "[Value] = " goes
// unchecked. The cases that give no --format expect this header.
const char* const kTsvHeaderStart = "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = ";

// Every case must still leave an output file that starts with its header, and must say "0 data
// sets recorded" on standard error. The message "no data set was recorded" must appear exactly
// when the case expects kExitNothingRecorded.
TEST(RecordGate, RunWithoutDataSetsIsNoPassUnlessAllowed) {
    const std::string simulate = WriteScenario("quiet.ini");
    // In the first case, --rate 10000 asks for a mean over 10000 ms (the jsonl test further down
    // reports averaging_ms 100 for --rate 100), while --duration 0.05 ends the run after 50 ms, so
    // no mean can finish. --allow-empty turns that same run into kExitDone.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* outputStart;
    } cases[] = {
        {"a mean longer than the run",
         {"--single", "--duration", "0.05", "--rate", "10000"},
         kExitNothingRecorded,
         kTsvHeaderStart},
        {"the same, allowed",
         {"--single", "--duration", "0.05", "--rate", "10000", "--allow-empty"},
         kExitDone,
         kTsvHeaderStart},
        {"no key pressed, with limits",
         {"--key", "--duration", "1", "--limits", "0:1", "--format", "csv"},
         kExitNothingRecorded,
         "number,timestamp,"},
        {"jsonl",
         {"--auto", "--duration", "0.05", "--rate", "10000", "--format", "jsonl"},
         kExitNothingRecorded,
         "{\"type\":\"run\","},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scenario comes first, the shared options next and the case's own options last, so a
        // case can rely on which argument is its final one.
        std::vector<std::string> args = {simulate, "--fast-clock", "--out", "empty.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished f = RunProgram(args);
        EXPECT_EQ(f.exitCode, c.exitCode) << f.err;
        // The output exists in every case, with its header.
        const std::string bytes = ReadFileBytes("empty.txt");
        EXPECT_TRUE(bytes.starts_with(c.outputStart)) << bytes;
        EXPECT_TRUE(Contains(f.err, "0 data sets recorded")) << f.err;
        // Compares two booleans: the message must be present in every failing case and absent in
        // the allowed one.
        EXPECT_EQ(Contains(f.err, "no data set was recorded"), c.exitCode == kExitNothingRecorded) << f.err;
        // Picks the jsonl case by its last argument, which works only because "--format jsonl"
        // ends that case's list.
        if (c.args.back() == std::string("jsonl")) {
            ASSERT_EQ(JsonLines(bytes, "summary").size(), 1u) << bytes;
            // JsonField returns the raw JSON text of a field, so numbers come back bare, as "6",
            // and strings keep their quotes. This literal agrees with the exit code check above
            // only while kExitNothingRecorded is 6.
            EXPECT_EQ(JsonField(JsonLines(bytes, "summary")[0], "exit_code"), "6");
            EXPECT_EQ(JsonField(JsonLines(bytes, "summary")[0], "n"), "0");
        }
        // Removed after each case so that the next case reads only what its own run wrote, not a
        // header left by the previous case.
        std::filesystem::remove("empty.txt");
    }
}

// A run that was cut short is no pass: SIGHUP exits 129, SIGTERM 143 and SIGINT 130, in
// every mode, except that Ctrl+C is the normal end of a recording that has no end of its
// own. A --test run is done only when its tests are.
TEST(RecordGate, SignalEndsTheRunWithItsOwnExitCode) {
    const std::string simulate = WriteScenario("quiet.ini");
    // A single shot is taken at once: cut short, it waits for an instrument that never
    // completes its readout.
    const std::string silent =
        WriteScenario("silent.ini", "shape = constant\nlevel = 250\n", "silentCommands = #Z63\n");
    // The argument lists are named so that a case can be recognised below by comparing whole
    // vectors, for instance to choose the silent scenario for single shots.
    const std::vector<std::string> single = {"--single"};
    const std::vector<std::string> counted = {"--auto", "--count", "100000000"};
    const std::vector<std::string> timed = {"--auto", "--duration", "1000"};
    const std::vector<std::string> endlessAuto = {"--auto"};
    const std::vector<std::string> endlessKey = {"--key"};
    // The quiet instrument stays at 250: the test waits for its start.
    const std::vector<std::string> test = {"--test", "--start-above", "500", "--tests", "3"};
    const struct {
        const char* name;
        std::vector<std::string> args;
        int signal;
        int exitCode;
    } cases[] = {
        {"single shot, SIGINT", single, SIGINT, kExitInterrupted},
        {"single shot, SIGTERM", single, SIGTERM, kExitTerminated},
        {"single shot, SIGHUP", single, SIGHUP, kExitHangUp},
        {"SIGINT before the duration is over", timed, SIGINT, kExitInterrupted},
        {"SIGTERM before the count is reached", counted, SIGTERM, kExitTerminated},
        {"SIGHUP before the count is reached", counted, SIGHUP, kExitHangUp},
        {"SIGINT ends an endless automatic recording normally", endlessAuto, SIGINT, kExitDone},
        {"SIGTERM to an endless automatic recording", endlessAuto, SIGTERM, kExitTerminated},
        {"SIGHUP to an endless automatic recording", endlessAuto, SIGHUP, kExitHangUp},
        {"SIGTERM to an endless run", endlessKey, SIGTERM, kExitTerminated},
        {"SIGHUP to an endless run", endlessKey, SIGHUP, kExitHangUp},
        {"SIGINT ends an endless run normally: nothing was recorded", endlessKey, SIGINT, kExitNothingRecorded},
        {"a test run, SIGINT", test, SIGINT, kExitInterrupted},
        {"a test run, SIGTERM", test, SIGTERM, kExitTerminated},
        {"a test run, SIGHUP", test, SIGHUP, kExitHangUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The address difference gives the case's index, so each case writes its own file (the
        // third case writes "cut2.jsonl"), and a file from an earlier case cannot satisfy a later
        // wait.
        const std::string out = "cut" + std::to_string(&c - cases) + ".jsonl";
        const bool waitsForReadout = c.args == single;
        // Only single shots read the silent scenario; every other mode reads the quiet one.
        std::vector<std::string> args = {waitsForReadout ? silent : simulate, "--fast-clock", "--rate", "100",
                                         "--format", "jsonl", "--out", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Program program(args);
        // The run line, and for an automatic recording its first data set.
        if (waitsForReadout)
            ASSERT_TRUE(WaitForFile(out));
        else
            ASSERT_TRUE(program.WaitForLines(out, c.args == endlessAuto || c.args == counted ? 2 : 1));
        program.Signal(c.signal);
        const Finished f = program.Wait();
        EXPECT_EQ(f.exitCode, c.exitCode) << f.err;
        const std::vector<std::string> summary = JsonLines(ReadFileBytes(out), "summary");
        ASSERT_EQ(summary.size(), 1u);
        EXPECT_EQ(JsonField(summary[0], "exit_code"), std::to_string(c.exitCode));
        // stopped_by is a JSON string, so the expected value is the signal's name wrapped in
        // quotes; for SIGHUP that is "\"SIGHUP\"", as the hang-up test checks literally.
        EXPECT_EQ(JsonField(summary[0], "stopped_by"), "\"" + std::string(StopSignalName(c.signal)) + "\"");
    }
}

// A closed terminal or a dropped ssh session ends the run as SIGTERM does: what was
// recorded is written, the workbook and the summary too.
TEST(RecordGate, HangUpWritesTheWorkbookAndTheSummary) {
    const std::string simulate = WriteScenario("quiet.ini");
    // current_path makes the data directory absolute. The run's flight recordings are looked for
    // beneath it, in kantrel731/recordings.
    const std::string data = (std::filesystem::current_path() / "hup.data").string();
    Program program({simulate, "--fast-clock", "--auto", "--rate", "100", "--format", "xlsx", "--out",
                     "hup.xlsx", "--summary", "hup.json"},
                    {"LC_ALL=C", "TZ=UTC", "XDG_DATA_HOME=" + data});
    // The flight recording shows the data sets as they come.
    const auto giveUpAt = Clock::now() + kPatience;
    std::string recording;
    // Scans until a .txt recording with at least three rows turns up. The error_code overload
    // keeps a directory that does not exist yet from throwing; the loop simply tries again 5 ms
    // later.
    while (recording.empty() && Clock::now() < giveUpAt) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(data + "/kantrel731/recordings", error))
            if (entry.path().extension() == ".txt" && Load(ReadFileBytes(entry.path().string())).rows.size() >= 3)
                recording = entry.path().string();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(recording.empty());
    // The hang-up is sent only once three data sets are known to be recorded, which the n check
    // below relies on.
    program.Signal(SIGHUP);
    const Finished f = program.Wait();
    EXPECT_EQ(f.exitCode, kExitHangUp) << f.err;
    const std::string summary = ReadFileBytes("hup.json");
    EXPECT_EQ(JsonField(summary, "stopped_by"), "\"SIGHUP\"") << summary;
    EXPECT_EQ(JsonField(summary, "exit_code"), "129") << summary;
    const std::string n = JsonField(summary, "n");
    ASSERT_FALSE(n.empty());
    // At least 3, because the flight recording already held three rows before SIGHUP was sent.
    EXPECT_GE(std::stoll(n), 3);
    const std::string workbook = ReadFileBytes("hup.xlsx");
    // An xlsx workbook is a zip archive, which begins with the bytes "PK". On failure only the
    // size is printed, not the binary content.
    EXPECT_TRUE(workbook.starts_with("PK")) << workbook.size();
}

// No file keeps an earlier run's result: a run that ends before it records leaves an
// output, a summary and a JUnit report that say how it ended.
TEST(RecordGate, RunThatEndsBeforeRecordingReplacesTheLastResult) {
    const std::string simulate = WriteScenario("quiet.ini");
    const std::vector<std::string> files = {"--format", "jsonl", "--out", "last.jsonl", "--summary",
                                            "last.json", "--junit", "last.xml"};
    std::vector<std::string> pass = {simulate, "--fast-clock", "--auto", "--rate", "100", "--count", "3"};
    pass.insert(pass.end(), files.begin(), files.end());
    // This passing run first fills all three files with exit code 0, so each case below must show
    // that its own run replaced them.
    ASSERT_EQ(RunProgram(pass).exitCode, kExitDone);
    ASSERT_EQ(JsonField(ReadFileBytes("last.json"), "exit_code"), "0");
    // A regular file named curves-file makes "curves-file/x" impossible to create as a folder,
    // which gives the second case its output failure.
    WriteFileBytes("./curves-file", "not a folder");
    // The first case names a scenario file that does not exist and expects kExitUsage. The second
    // asks for curves beneath the plain file and expects kExitOutputFailed.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {"a scenario that cannot be read", {"--simulate=missing.ini", "--auto"}, kExitUsage},
        {"a curves folder that cannot be made",
         {simulate, "--test", "--start-above", "500", "--curves", "curves-file/x"},
         kExitOutputFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // --fast-clock follows the case's own arguments, and the same file options come last for
        // every case.
        args.push_back("--fast-clock");
        args.insert(args.end(), files.begin(), files.end());
        const Finished f = RunProgram(args);
        EXPECT_EQ(f.exitCode, c.exitCode) << f.err;
        const std::string code = std::to_string(c.exitCode);
        const std::string out = ReadFileBytes("last.jsonl");
        // No dataset line may remain from the passing run: the output holds only what this run
        // wrote, closed by exactly one summary line.
        EXPECT_TRUE(JsonLines(out, "dataset").empty()) << out;
        ASSERT_EQ(JsonLines(out, "summary").size(), 1u) << out;
        EXPECT_EQ(JsonField(JsonLines(out, "summary")[0], "exit_code"), code);
        EXPECT_EQ(JsonField(ReadFileBytes("last.json"), "exit_code"), code);
        const std::string junit = ReadFileBytes("last.xml");
        EXPECT_TRUE(Contains(junit, "<property name=\"exit_code\" value=\"" + code + "\"/>")) << junit;
        // The report must count one error and contain no text "data set 1", so nothing of the
        // three earlier data sets survives in it.
        EXPECT_TRUE(Contains(junit, "errors=\"1\"")) << junit;
        EXPECT_FALSE(Contains(junit, "data set 1")) << junit;
    }
}

// Without --fast-clock the run goes on real time. The test waits only until the output file exists
// and then interrupts, so the output must be created while the readout is still pending.
TEST(RecordGate, SignalDuringTheReadoutStillLeavesTheOutput) {
    // The instrument never completes its readout; the run is stopped on the wall clock
    // long before the readout's limit.
    const std::string simulate =
        WriteScenario("silent.ini", "shape = constant\nlevel = 250\n", "silentCommands = #Z63\n");
    // tsv is checked only for its header; jsonl is checked for its run line and its summary.
    for (const char* format : {"tsv", "jsonl"}) {
        SCOPED_TRACE(format);
        const std::string out = std::string("early.") + format;
        Program program({simulate, "--format", format, "--out", out});
        ASSERT_TRUE(WaitForFile(out));
        program.Signal(SIGINT);
        const Finished f = program.Wait();
        EXPECT_EQ(f.exitCode, kExitInterrupted) << f.err;
        const std::string bytes = ReadFileBytes(out);
        if (format == std::string("tsv")) {
            EXPECT_TRUE(bytes.starts_with(kTsvHeaderStart)) << bytes;
            continue;
        }
        const std::vector<std::string> run = JsonLines(bytes, "run");
        ASSERT_EQ(run.size(), 1u) << bytes;
        // The run line is written without a serial for the device, so device_serial is JSON null
        // rather than a quoted string.
        EXPECT_EQ(JsonField(run[0], "device_serial"), "null");
        // .at(0) throws instead of reading past the end when there is no summary line. 130 is the
        // code that the signal test expects for SIGINT.
        EXPECT_EQ(JsonField(JsonLines(bytes, "summary").at(0), "exit_code"), "130");
    }
}

// Each case writes its own overload.ini with a constant level, takes three data sets with limits
// 0:6000 and checks the verdict and overload columns of every row. Level 2000 lies inside those
// limits, so the kExitOutsideLimits of the overloaded cases can come only from the overload.
TEST(RecordGate, OverloadedDataSetIsMarkedAndNeverPasses) {
    const struct {
        const char* name;
        const char* level;
        const char* instrument;
        const char* verdict;
        const char* overload;
        int exitCode;
        const char* warning;
    } cases[] = {
        {"beyond the nominal value", "2000", "", "OVERLOAD", "1", kExitOutsideLimits,
         "data set 1 is overloaded"},
        {"converter at the end of its range", "2000", "nominalValue = 5000\n", "OVERLOAD", "1",
         kExitOutsideLimits, "data set 1 is overloaded"},
        {"device error", "250", "deviceError = Overload\n", "OVERLOAD", "1", kExitOutsideLimits,
         "the instrument reports the device error \"Overload\""},
        {"within the range", "250", "", "PASS", "0", kExitDone, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The third argument is left empty, and the fourth carries the case's instrument lines.
        const std::string simulate = WriteScenario(
            "overload.ini", std::string("shape = constant\nlevel = ") + c.level + "\n", "", c.instrument);
        const Finished f = RunProgram({simulate, "--fast-clock", "--auto", "--rate", "100", "--count", "3",
                                       "--format", "csv", "--limits", "0:6000"});
        EXPECT_EQ(f.exitCode, c.exitCode) << f.err;
        // CSV rows end in CRLF. The four lines are the header and the three data sets of --count
        // 3.
        const std::vector<std::string> lines = Split(f.out, "\r\n");
        ASSERT_EQ(lines.size(), 4u) << f.out;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::vector<std::string> fields = Split(lines[i], ",");
            // There are ten fields here, against the nine named in the plain csv header further
            // down. Index 8 holds the verdict and index 9 the overload flag.
            ASSERT_EQ(fields.size(), 10u) << lines[i];
            EXPECT_EQ(fields[8], c.verdict) << lines[i];
            EXPECT_EQ(fields[9], c.overload) << lines[i];
        }
        // An overloaded data set brings its warning and counts as neither passed, low nor high. An
        // empty warning means the run must print no warning at all.
        if (*c.warning != '\0') {
            EXPECT_TRUE(Contains(f.err, std::string("kantrel731-record: warning: ") + c.warning)) << f.err;
            EXPECT_TRUE(Contains(f.err, "0 passed, 0 low, 0 high")) << f.err;
        } else {
            EXPECT_FALSE(Contains(f.err, "warning")) << f.err;
        }
    }
}

TEST(RecordGate, JsonlNamesTheInstrumentAndEndsWithTheSummary) {
    const std::string simulate = WriteScenario("quiet.ini");
    const Finished f = RunProgram({simulate, "--fast-clock", "--auto", "--rate", "100", "--count", "3",
                                   "--format", "jsonl", "--limits", "250:260", "--summary", "summary.json"});
    ASSERT_EQ(f.exitCode, kExitDone) << f.err;
    const std::vector<std::string> lines = Split(f.out, "\n");
    // One run line, three dataset lines and the summary line, in that order.
    ASSERT_EQ(lines.size(), 5u) << f.out;
    const std::string& run = lines[0];
    // KANTREL_VERSION must expand to a string literal, because it is joined to the neighbouring
    // literals at compile time.
    EXPECT_TRUE(
        run.starts_with("{\"type\":\"run\",\"program\":\"kantrel731-record\",\"version\":\"" KANTREL_VERSION
                        "\",\"device_serial\":\"D731-0001\",\"sensor_serial\":\"S1000N-0001\","
                        "\"firmware\":\"Tensolog SIM 1.0\",\"device_error\":null,\"nominal_value\":1000,"
                        "\"unit\":\"N\",\"calibration\":[[0,0],[500,510],[1000,1000]],"
                        "\"averaging_ms\":100,\"mode\":\"auto\",\"limits\":{\"low\":250,\"high\":260},"
                        "\"start\":\""))
        << run;
    EXPECT_EQ(JsonLines(f.out, "dataset").size(), 3u);
    const std::string& summary = lines[4];
    // The quiet instrument's 250 is reported as 255, the value that linear interpolation between
    // the calibration points [0,0] and [500,510] gives: 250 × 510 / 500 = 255. Three equal values
    // give sd 0 and range 0, and all three lie inside 250:260.
    EXPECT_TRUE(
        summary.starts_with("{\"type\":\"summary\",\"n\":3,\"mean\":255,\"sd\":0,\"min\":255,"
                            "\"max\":255,\"range\":0,\"invalid\":0,\"overload\":0,\"low_limit\":250,"
                            "\"high_limit\":260,\"pass\":3,\"low\":0,\"high\":0,\"overload_verdicts\":0,"))
        << summary;
    EXPECT_TRUE(Contains(summary, ",\"stopped_by\":null,\"exit_code\":0,\"dut_serial\":null,\"station\":"))
        << summary;
    // The --summary file holds exactly the output's summary line, followed by a newline.
    EXPECT_EQ(ReadFileBytes("summary.json"), summary + "\n");
}

TEST(RecordGate, CsvCommentsAndSummaryFileForAnyFormat) {
    const std::string simulate = WriteScenario("quiet.ini");
    Finished f = RunProgram({simulate, "--fast-clock", "--format", "csv", "--csv-comments", "--rate", "100"});
    ASSERT_EQ(f.exitCode, kExitDone) << f.err;
    const std::vector<std::string> lines = Split(f.out, "\r\n");
    // Without a mode or count the run takes one data set. Sixteen comment lines, the header and
    // one row make 18 lines.
    ASSERT_EQ(lines.size(), 18u) << f.out;
    EXPECT_EQ(lines[0], "# program: kantrel731-record");
    EXPECT_EQ(lines[2], "# device_serial: D731-0001");
    EXPECT_EQ(lines[8], "# calibration: 0:0 500:510 1000:1000");
    EXPECT_EQ(lines[15], "# operator: " + LoginName());
    EXPECT_EQ(lines[16], "number,timestamp,value,min,max,min_avr,max_avr,unit,overload");
    // Plain readers get the plain file.
    f = RunProgram({simulate, "--fast-clock", "--format", "csv", "--rate", "100", "--summary", "tsv.json"});
    // Without --csv-comments the csv starts directly with its header, even when a summary file is
    // asked for.
    EXPECT_TRUE(f.out.starts_with("number,")) << f.out;

    // The limit ":200" sets only a high limit. The single value 255 lies above it, which gives
    // high 1 and exit code 1.
    f = RunProgram({simulate, "--fast-clock", "--rate", "100", "--limits", ":200", "--summary", "tsv.json"});
    EXPECT_EQ(f.exitCode, kExitOutsideLimits);
    const std::string summary = ReadFileBytes("tsv.json");
    EXPECT_TRUE(summary.starts_with("{\"type\":\"summary\",\"n\":1,")) << summary;
    EXPECT_TRUE(Contains(summary, "\"high\":1,\"overload_verdicts\":0,\"cp\":null,\"cpk\":null,"
                                  "\"stopped_by\":null,\"exit_code\":1,"))
        << summary;

    // A summary that cannot be written fails the run before the instrument is opened, as
    // an output that cannot be written does; the output then says that nothing was
    // recorded, instead of keeping what an earlier run wrote.
    WriteFileBytes("./kept.txt", "an earlier run's data sets\n");
    // The summary's folder does not exist. The run must fail with kExitOutputFailed and still
    // leave kept.txt with no rows, so the earlier run's line no longer reads as data.
    f = RunProgram(
        {simulate, "--fast-clock", "--rate", "100", "--out", "kept.txt", "--summary", "missing/s.json"});
    EXPECT_EQ(f.exitCode, kExitOutputFailed);
    EXPECT_EQ(f.err, "kantrel731-record: cannot write to \"missing/s.json\": No such file or directory\n");
    EXPECT_EQ(Load(ReadFileBytes("kept.txt")).rows.size(), 0u);
    // Every write to /dev/full fails with ENOSPC, so the summary cannot be written even though the
    // file opens.
    f = RunProgram({simulate, "--fast-clock", "--rate", "100", "--summary", "/dev/full"});
    EXPECT_EQ(f.exitCode, kExitOutputFailed);
    EXPECT_TRUE(
        Contains(f.err, "kantrel731-record: cannot write to \"/dev/full\": No space left on device\n"))
        << f.err;
}

TEST(RecordGate, FullDiskSaysHowManyDataSetsReachedTheFile) {
    // In the wrapper below, ulimit -f 64 caps the file size and trap '' XFSZ ignores SIGXFSZ, so
    // an oversized write fails with EFBIG ("File too large") instead of killing the process. exec
    // "$0" "$@" then runs the program in the shell's place under those limits.
    const std::string simulate = WriteScenario("quiet.ini");
    // The file may grow to 64 blocks; past that a write fails as on a full disk.
    Program program({simulate, "--fast-clock", "--auto", "--rate", "10", "--count", "100000", "--format",
                     "jsonl", "--out", "full.jsonl"},
                    {"LC_ALL=C", "TZ=UTC"}, -1,
                    {"/bin/sh", "-c", "ulimit -f 64 && trap '' XFSZ && exec \"$0\" \"$@\""});
    const Finished f = program.Wait();
    EXPECT_EQ(f.exitCode, kExitOutputFailed) << f.err;
    const std::string bytes = ReadFileBytes("full.jsonl");
    std::size_t complete = 0;
    // Only text up to the last newline is examined, so a line cut off by the size limit is
    // dropped. With no newline at all, rfind gives npos and npos + 1 wraps to 0, leaving nothing.
    // A dataset line counts only if it closes with "}".
    for (const std::string& line : JsonLines(bytes.substr(0, bytes.rfind('\n') + 1), "dataset"))
        complete += line.ends_with("}") ? 1 : 0;
    // More than ten complete data sets show that the file took a fair number of rows before the
    // limit struck.
    ASSERT_GT(complete, 10u);
    EXPECT_TRUE(Contains(f.err, "File too large; " + std::to_string(complete) + " of ")) << f.err;
    // The flight recording holds every data set of the run.
    const std::string named = "data sets of the run are in the flight recording ";
    const auto at = f.err.find(named);
    ASSERT_NE(at, std::string::npos) << f.err;
    // The path runs from just after the phrase to the end of that line of standard error.
    const std::string recording = f.err.substr(at + named.size(), f.err.find('\n', at) - at - named.size());
    const Loaded loaded = Load(ReadFileBytes(recording));
    // The flight recording must hold more rows than reached the file, and the message must give
    // that row count.
    EXPECT_GT(loaded.rows.size(), complete);
    EXPECT_TRUE(Contains(f.err, "all " + std::to_string(loaded.rows.size()) + " data sets of the run"))
        << f.err;
}

TEST(RecordGate, ProgressLinesForALogEveryTenSeconds) {
    const std::string simulate = WriteScenario("quiet.ini");
    const Finished f = RunProgram({simulate, "--fast-clock", "--auto", "--rate", "100", "--duration", "25",
                                   "--progress", "--out", "p.txt"});
    ASSERT_EQ(f.exitCode, kExitDone) << f.err;
    std::vector<std::string> progress;
    // Progress lines are picked out by "live ", the same text whose absence the quiet run checks
    // below.
    for (const std::string& line : Split(f.err, "\n"))
        if (Contains(line, "live "))
            progress.push_back(line);
    // At 10 s and 20 s of the run (the mean measured lags the clock by up to a tick).
    ASSERT_EQ(progress.size(), 2u) << f.err;
    for (const std::string& line : progress) {
        EXPECT_TRUE(line.starts_with("kantrel731-record: ")) << line;
        // Each line gives the live value 255.0 N and a time that begins with "0:00:", as the whole
        // run lasts 25 s.
        EXPECT_TRUE(Contains(line, " data sets, live 255.0 N, 0:00:")) << line;
    }
    // Without --progress a log stays free of them.
    const Finished quiet = RunProgram(
        {simulate, "--fast-clock", "--auto", "--rate", "100", "--duration", "25", "--out", "p.txt"});
    EXPECT_FALSE(Contains(quiet.err, "live ")) << quiet.err;
}

TEST(RecordGate, UnknownScenarioPartsAreNamedAsSuch) {
    // The file is written directly rather than through WriteScenario. It has one unknown key in a
    // known section and one unknown section.
    WriteFileBytes("./odd.ini", "[Signal]\nshape = constant\ncolour = red\n[Weather]\nrain = 1\n");
    const Finished f =
        RunProgram({"--simulate=odd.ini", "--fast-clock", "--rate", "100", "--out", "odd.txt"});
    // Unknown parts are only reported: the run must still end with kExitDone.
    EXPECT_EQ(f.exitCode, kExitDone) << f.err;
    EXPECT_TRUE(Contains(f.err, "kantrel731-record: scenario odd.ini: unknown key [Signal] colour\n"))
        << f.err;
    EXPECT_TRUE(Contains(f.err, "kantrel731-record: scenario odd.ini: unknown section [Weather]\n")) << f.err;
}

} // namespace
} // namespace kantrel::record

namespace kantrel::record {
namespace {

// A thread that cannot be started is the program's own trouble, not a missing instrument:
// exit 7 with its cause, in the summary and the JUnit report too. The stack limit makes
// every new thread ask for 2 GB of address space, which the address-space limit refuses;
// the program itself starts within it.
TEST(RecordGate, ThreadThatCannotStartIsAnErrorOfTheProgramsResources) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves its shadow memory beyond any address-space limit";
#endif
    const std::string simulate = program::WriteScenario("quiet.ini");
    // The shell counts these limits in KiB. A stack limit of 2,000,000 KiB is twice the 1,000,000
    // KiB of address space allowed, so no new thread's stack fits.
    const std::vector<std::string> smallAddressSpace = {
        "/bin/sh", "-c", "ulimit -s 2000000 && ulimit -v 1000000 && exec \"$0\" \"$@\""};
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message; // on standard error and in the report
    } cases[] = {
        // The flight recorder's writer says so and measuring goes on; the instrument's threads
        // cannot start either then.
        {"the flight recorder's thread",
         {},
         "the flight recorder's writer cannot start: Resource temporarily unavailable"},
        {"the instrument's threads",
         {"--no-flight-recorder"},
         "the instrument's threads could not be started: Resource temporarily unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases ask for a summary and a JUnit report, so the exit code can be checked in each
        // of them as well.
        std::vector<std::string> args = {simulate,    "--fast-clock", "--auto",  "--count", "3",
                                         "--summary", "run.json",     "--junit", "run.xml"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const program::Finished f =
            program::Program(args, {"LC_ALL=C", "TZ=UTC"}, -1, smallAddressSpace).Wait();
        // The summary must report kExitNoResources as 7, and the report must name it as exit code
        // 7.
        EXPECT_EQ(f.exitCode, kExitNoResources) << f.err;
        EXPECT_TRUE(Contains(f.err, c.message)) << f.err;
        // The failure must not be reported as a missing instrument.
        EXPECT_FALSE(Contains(f.err, "Tensolog not found")) << f.err;
        EXPECT_EQ(program::JsonField(test::ReadFileBytes("run.json"), "exit_code"), "7");
        const std::string junit = test::ReadFileBytes("run.xml");
        EXPECT_TRUE(Contains(junit, "type=\"exit code 7\"")) << junit;
    }
}

} // namespace
} // namespace kantrel::record
