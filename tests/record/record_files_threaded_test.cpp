// kantrel731-record as the gate of a production line (record_program.h): one run owns the
// files it names, every file it leaves states its own exit code, and neither a closed
// standard descriptor, a reader that stops reading nor nohup makes it lie or hang.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "record/exit_code.h"
#include "record/record_program.h"

namespace kantrel::record {
namespace {

using namespace program;
using test::ReadFileBytes;
using test::WriteFileBytes;
namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string JunitExitCode(const std::string& report) {
    const std::string key = "<property name=\"exit_code\" value=\"";
    const auto at = report.find(key);
    return at == std::string::npos
               ? std::string()
               : report.substr(at + key.size(), report.find('"', at + key.size()) - at - key.size());
}

// The program, started by /bin/sh with `redirections` before it runs.
std::vector<std::string> Shell(const std::string& redirections) {
    return {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirections};
}

// A run that measures until it is stopped, writing its three files.
std::vector<std::string> EndlessRun(const std::string& simulate, const std::string& stem) {
    return {simulate, "--fast-clock",  "--auto",    "--rate",       "100",     "--format",   "jsonl",
            "--out",  stem + ".jsonl", "--summary", stem + ".json", "--junit", stem + ".xml"};
}

TEST(RecordFiles, SecondRunOnTheSameFilesIsRefusedBeforeItTouchesThem) {
    const std::string simulate = WriteScenario("quiet.ini");
    for (const char* left : {"sub", "own.txt", "curves", "t1.txt", "t2.txt"})
        fs::remove_all(left);
    for (const auto& entry : fs::directory_iterator("."))
        if (entry.path().filename().string().ends_with("-lock"))
            fs::remove(entry.path()); // of a run an earlier test killed
    fs::create_directory("sub");
    // Files of an earlier run: the hard links name the files the first run finds there.
    for (const char* name : {"first.jsonl", "first.json", "first.xml"})
        WriteFileBytes(std::string("./") + name, "earlier\n");
    fs::create_hard_link("first.jsonl", "sub/hard.jsonl");
    fs::create_hard_link("first.xml", "sub/hard.xml");
    fs::create_symlink("../first.json", "sub/link.json");
    Program first(EndlessRun(simulate, "first"));
    ASSERT_TRUE(first.WaitForLines("first.jsonl", 3));
    const std::string pid = std::to_string(first.Pid());
    const struct {
        const char* name;
        std::vector<std::string> files;
        const char* said;
    } cases[] = {
        {"the same output", {"--out", "first.jsonl"}, "--out \"first.jsonl\" is in use by another run"},
        {"the output by another path", {"--out", "sub/../first.jsonl"}, "is in use by another run"},
        {"the output through a hard link", {"--out", "sub/hard.jsonl"}, "is in use by another run"},
        {"the summary through a link",
         {"--out", "own.txt", "--summary", "sub/link.json"},
         "--summary \"sub/link.json\" is in use"},
        {"the report through a hard link", {"--out", "own.txt", "--junit", "sub/hard.xml"}, "is in use"},
        {"the report by its full path",
         {"--out", "own.txt", "--junit", fs::absolute("first.xml").string()},
         "is in use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {simulate, "--fast-clock", "--auto", "--count", "2"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const Finished second = RunProgram(args);
        EXPECT_EQ(second.exitCode, kExitUsage) << second.err;
        EXPECT_TRUE(Contains(second.err, c.said)) << second.err;
        EXPECT_TRUE(Contains(second.err, "(process " + pid + ")")) << second.err;
        EXPECT_FALSE(fs::exists("own.txt")); // it touched none of its files
    }
    first.Signal(SIGINT);
    const Finished f = first.Wait();
    ASSERT_EQ(f.exitCode, kExitDone) << f.err;
    // The first run's files are its own, and it leaves no lock behind.
    const std::string out = ReadFileBytes("first.jsonl");
    EXPECT_GE(JsonLines(out, "dataset").size(), 3u) << out;
    EXPECT_EQ(JsonField(JsonLines(out, "summary").at(0), "exit_code"), "0");
    EXPECT_EQ(JsonField(ReadFileBytes("first.json"), "exit_code"), "0");
    EXPECT_EQ(JunitExitCode(ReadFileBytes("first.xml")), "0");
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_FALSE(entry.path().filename().string().ends_with("-lock")) << entry.path();

    // The lock file of a run that was killed holds nobody: the next run takes it over.
    WriteFileBytes("./.first.jsonl.kantrel731-record-lock", "999999\n");
    const Finished next =
        RunProgram({simulate, "--fast-clock", "--auto", "--count", "2", "--out", "first.jsonl"});
    EXPECT_EQ(next.exitCode, kExitDone) << next.err;
    EXPECT_FALSE(fs::exists(".first.jsonl.kantrel731-record-lock"));

    // The curves folder of a test run is its own too (the quiet instrument never starts a test).
    const std::vector<std::string> test = {simulate, "--fast-clock", "--test", "--start-above", "500"};
    std::vector<std::string> waiting = test;
    waiting.insert(waiting.end(), {"--curves", "curves", "--out", "t1.txt"});
    Program tests(waiting);
    ASSERT_TRUE(tests.WaitForLines("t1.txt", 1));
    std::vector<std::string> again = test;
    again.insert(again.end(), {"--curves", "sub/../curves/", "--out", "t2.txt"});
    const Finished refused = RunProgram(again);
    EXPECT_EQ(refused.exitCode, kExitUsage) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "--curves \"sub/../curves/\" is in use by another run")) << refused.err;
    tests.Signal(SIGTERM);
    EXPECT_EQ(tests.Wait().exitCode, kExitTerminated);
}

// A double start from the line controller: of two runs started at once exactly one runs,
// also when each names the other's output as its report (the locks are taken in one order).
TEST(RecordFiles, OfTwoRunsStartedAtOnceExactlyOneRuns) {
    const std::string simulate = WriteScenario("quiet.ini");
    std::vector<std::string> crossed = EndlessRun(simulate, "twin");
    std::swap(crossed[8], crossed[12]); // --out twin.xml ... --junit twin.jsonl
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        for (const char* name : {"twin.jsonl", "twin.json", "twin.xml"})
            fs::remove(name);
        Program a(EndlessRun(simulate, "twin"));
        Program b(crossed);
        // The refused one ends at once; the other measures until it is stopped.
        std::optional<Finished> refused;
        Program* running = nullptr;
        const auto giveUpAt = Clock::now() + std::chrono::seconds(20);
        while (!refused && Clock::now() < giveUpAt) {
            if (Finished f = a.Wait(std::chrono::milliseconds(10)); f.exitCode != -1) {
                refused = f;
                running = &b;
            } else if (Finished g = b.Wait(std::chrono::milliseconds(10)); g.exitCode != -1) {
                refused = g;
                running = &a;
            }
        }
        ASSERT_TRUE(refused) << "both run";
        EXPECT_EQ(refused->exitCode, kExitUsage) << refused->err;
        EXPECT_TRUE(Contains(refused->err, "is in use by another run (process ")) << refused->err;
        ASSERT_TRUE(running->WaitForLines(running == &a ? "twin.jsonl" : "twin.xml", 3));
        running->Signal(SIGINT);
        const Finished other = running->Wait();
        EXPECT_EQ(other.exitCode, kExitDone) << other.err;
    }
}

TEST(RecordFiles, OneFileForTwoOutputsIsAUsageError) {
    const std::string simulate = WriteScenario("quiet.ini");
    WriteFileBytes("./x", "");
    fs::remove("link-to-x");
    fs::create_symlink("x", "link-to-x");
    const struct {
        const char* name;
        std::vector<std::string> files;
        const char* redirect; // standard output, through the shell
        bool report;          // the JUnit report is written there, with exit code 2
    } cases[] = {
        {"output and report", {"--out", "x", "--junit", "x"}, "", true},
        {"output and summary", {"--out", "x", "--summary", "x"}, "", false},
        {"summary and report by two paths", {"--summary", "x", "--junit", "./x"}, "", true},
        {"output through a link", {"--out", "link-to-x", "--junit", "x"}, "", true},
        {"standard output redirected to the report", {"--junit", "x"}, "> x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes("./x", "");
        std::vector<std::string> args = {simulate, "--fast-clock", "--auto", "--count", "2"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        Program program(args, {"LC_ALL=C", "TZ=UTC"}, -1,
                        *c.redirect ? Shell(c.redirect) : std::vector<std::string>{});
        const Finished f = program.Wait();
        EXPECT_EQ(f.exitCode, kExitUsage) << f.err;
        EXPECT_TRUE(Contains(f.err, "are the same file")) << f.err;
        if (c.report)
            EXPECT_EQ(JunitExitCode(ReadFileBytes("x")), "2");
        else
            EXPECT_EQ(JsonField(ReadFileBytes("x"), "exit_code"), "2");
    }
}

// Started with `>&-` or `2>&-`: no file takes the closed descriptor's number.
TEST(RecordFiles, ClosedStandardDescriptorsLeaveTheFilesApart) {
    const std::string simulate = WriteScenario("quiet.ini");
    Program noOutput(
        {simulate, "--fast-clock", "--auto", "--count", "3", "--format", "csv", "--junit", "r.xml"},
        {"LC_ALL=C", "TZ=UTC"}, -1, Shell(">&-"));
    Finished f = noOutput.Wait();
    EXPECT_EQ(f.exitCode, kExitOutputFailed) << f.err;
    EXPECT_TRUE(Contains(f.err, "cannot write to standard output")) << f.err;
    const std::string report = ReadFileBytes("r.xml");
    EXPECT_TRUE(report.starts_with("<?xml")) << report;
    EXPECT_FALSE(Contains(report, "number,")) << report;
    EXPECT_EQ(JunitExitCode(report), "5");

    Program noErrors(
        {simulate, "--fast-clock", "--auto", "--count", "3", "--format", "csv", "--out", "d.csv"},
        {"LC_ALL=C", "TZ=UTC"}, -1, Shell("2>&-"));
    f = noErrors.Wait();
    EXPECT_EQ(f.exitCode, kExitDone);
    const std::string data = ReadFileBytes("d.csv");
    EXPECT_TRUE(data.starts_with("number,")) << data;
    EXPECT_FALSE(Contains(data, "kantrel731-record")) << data;
}

// Every run that names a summary or a JUnit report leaves them stating its exit code,
// also one that ends before it starts.
TEST(RecordFiles, EveryRunStatesItsOwnExitCodeInTheReports) {
    const std::string simulate = WriteScenario("quiet.ini");
    const std::vector<std::string> reports = {"--summary", "part.json", "--junit", "part.xml"};
    fs::create_directory("shared-settings");
    WriteFileBytes("shared-settings/731config.ini", "[Config]\nSampleRate=8\n");
    fs::permissions("shared-settings", fs::perms(0777));
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::vector<int> blocked; // blocked at the start, and sent at once
    } cases[] = {
        {"a mistyped option", {"--limit", "100:400"}, kExitUsage, {}},
        {"limits the wrong way round", {"--limits", "600:400"}, kExitUsage, {}},
        {"a scanned serial ending in CR", {"--dut-serial", "P-0815\r"}, kExitUsage, {}},
        {"settings others may change", {"--config-dir", "shared-settings"}, kExitUsage, {}},
        {"a stop in the first instant", {}, kExitTerminated, {SIGTERM}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> pass = {simulate, "--fast-clock", "--auto", "--count",
                                         "2",      "--out",        "p.txt"};
        pass.insert(pass.end(), reports.begin(), reports.end());
        ASSERT_EQ(RunProgram(pass).exitCode, kExitDone);
        ASSERT_EQ(JunitExitCode(ReadFileBytes("part.xml")), "0");
        std::vector<std::string> args = pass;
        args.insert(args.end(), c.args.begin(), c.args.end());
        Program program(args, {"LC_ALL=C", "TZ=UTC"}, -1, {}, c.blocked);
        for (const int signal : c.blocked)
            program.Signal(signal);
        const Finished f = program.Wait();
        EXPECT_EQ(f.exitCode, c.exitCode) << f.err;
        const std::string code = std::to_string(c.exitCode);
        EXPECT_EQ(JsonField(ReadFileBytes("part.json"), "exit_code"), code);
        const std::string report = ReadFileBytes("part.xml");
        EXPECT_EQ(JunitExitCode(report), code) << report;
        EXPECT_FALSE(Contains(report, "data set 1")) << report;
    }
}

// The exit code is decided once: a summary that cannot be written fails the run, and the
// JUnit report and the output's summary line say so too.
TEST(RecordFiles, ReportsStateTheCodeOfAFailedSummary) {
    const std::string simulate = WriteScenario("quiet.ini");
    const Finished f = RunProgram({simulate, "--fast-clock", "--auto", "--count", "3", "--format", "jsonl",
                                   "--out", "o.jsonl", "--summary", "/dev/full", "--junit", "r.xml"});
    EXPECT_EQ(f.exitCode, kExitOutputFailed) << f.err;
    EXPECT_EQ(JunitExitCode(ReadFileBytes("r.xml")), "5");
    const std::vector<std::string> summary = JsonLines(ReadFileBytes("o.jsonl"), "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(JsonField(summary[0], "exit_code"), "5");
}

// A reader that stops reading (a FIFO, a pipe) stops neither the measuring nor the end:
// SIGTERM ends the run within about a second, and what did not reach it is said.
TEST(RecordFiles, StalledReaderNeitherStopsTheMeasuringNorHoldsTheEnd) {
    const std::string simulate = WriteScenario("quiet.ini");
    const struct {
        const char* name;
        bool standardOutput; // the FIFO is standard output (as a pipe), else --out
    } cases[] = {{"--out FIFO", false}, {"standard output into a pipe", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = (fs::current_path() / "stall.data").string();
        fs::remove_all(data);
        fs::remove("stall");
        ASSERT_EQ(::mkfifo("stall", 0600), 0);
        // The reader: open, but never reads.
        const int reader = ::open("stall", O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        std::vector<std::string> args = {simulate, "--fast-clock", "--auto", "--rate",
                                         "10",     "--format",     "jsonl"};
        if (!c.standardOutput)
            args.insert(args.end(), {"--out", "stall"});
        Program program(args, {"LC_ALL=C", "TZ=UTC", "XDG_DATA_HOME=" + data}, -1,
                        c.standardOutput ? Shell("> stall") : std::vector<std::string>{});
        // The pipe is full long before the flight recording holds this many data sets.
        const auto giveUpAt = Clock::now() + std::chrono::seconds(20);
        std::size_t recorded = 0;
        while (recorded < 3000 && Clock::now() < giveUpAt) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(data + "/kantrel731/recordings", error))
                if (entry.path().extension() == ".txt")
                    recorded = std::max(recorded, Load(ReadFileBytes(entry.path().string())).rows.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GE(recorded, 3000u);
        const auto stoppedAt = Clock::now();
        program.Signal(SIGTERM);
        const Finished f = program.Wait(std::chrono::seconds(10));
        EXPECT_LT(Clock::now() - stoppedAt, std::chrono::seconds(5));
        ::close(reader);
        EXPECT_EQ(f.exitCode, kExitOutputFailed) << f.err;
        EXPECT_TRUE(Contains(f.err, "its reader stopped reading; ")) << f.err;
        EXPECT_TRUE(Contains(f.err, " data sets reached it")) << f.err;
        EXPECT_TRUE(Contains(f.err, "data sets of the run are in the flight recording")) << f.err;
    }
}

// Under nohup a closed terminal does not end the run: SIGHUP stays ignored.
TEST(RecordFiles, SignalIgnoredByTheParentStaysIgnored) {
    const std::string simulate = WriteScenario("quiet.ini");
    fs::remove("n.jsonl");
    Program program(
        {simulate, "--fast-clock", "--auto", "--rate", "100", "--format", "jsonl", "--out", "n.jsonl"},
        {"LC_ALL=C", "TZ=UTC"}, -1, {"/bin/sh", "-c", "trap '' HUP INT; exec \"$0\" \"$@\""});
    ASSERT_TRUE(program.WaitForLines("n.jsonl", 3));
    program.Signal(SIGHUP);
    program.Signal(SIGINT);
    ASSERT_TRUE(program.WaitForLines("n.jsonl", 30)); // still measuring
    program.Signal(SIGTERM);
    const Finished f = program.Wait();
    EXPECT_EQ(f.exitCode, kExitTerminated) << f.err;
    EXPECT_EQ(JsonField(JsonLines(ReadFileBytes("n.jsonl"), "summary").at(0), "stopped_by"), "\"SIGTERM\"");
}

} // namespace
} // namespace kantrel::record
