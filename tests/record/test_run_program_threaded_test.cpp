// The real kantrel731-record with --test on the simulated instrument (record_program.h):
// the tests it sees on a pull signal and on a replayed curve, their results, curves and
// exit codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>

#include "record/record_program.h"
#include "sim/scenario.h"
#include "sim/signal.h"
#include "support/reader_script.h"

namespace kantrel::record {
namespace {

using namespace program;
using test::ReadFileBytes;

// A pull from 0 to 800 N every 2 s: a rise over 1.2 s, a drop within a millisecond.
constexpr std::int64_t kPullPeriodMs = 2000;
std::string WritePullScenario() {
    return WriteScenario("pull.ini", "shape = pull\nlevel = 0\namplitude = 800\nperiodMs = 2000\n");
}

// The highest 1 ms value of the scenario's signal over one period, as the window shows it.
std::string HighestValueText(const std::string& scenarioFile, std::int64_t periodMs) {
    const sim::Scenario s = *sim::LoadScenarioFile(scenarioFile).scenario;
    double highest = -INFINITY;
    for (std::int64_t t = 0; t < periodMs; ++t)
        highest = std::max(highest, sim::SignalValue(s, t));
    return ExpectedValueText(scenarioFile, highest);
}

// Milliseconds of the day of the "start" of a test line.
std::int64_t StartMs(const std::string& line) {
    const std::string stamp = JsonField(line, "start");
    const auto t = stamp.find('T');
    return std::stoll(stamp.substr(t + 1, 2)) * 3600000 + std::stoll(stamp.substr(t + 4, 2)) * 60000 +
           std::stoll(stamp.substr(t + 7, 2)) * 1000 + std::stoll(stamp.substr(t + 10, 3));
}

double Number(const std::string& text) {
    return std::stod(text);
}

std::string Trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(' '));
    return text;
}

TEST(TestRunProgram, PullSignalGivesOneResultPerTestAndItsCurve) {
    const std::string simulate = WritePullScenario();
    const Finished f = RunProgram({simulate, "--fast-clock", "--test", "--start-above", "50", "--tests", "3",
                                   "--format", "jsonl", "--curves", "curves"});
    ASSERT_EQ(f.exitCode, kExitDone) << f.err;
    const std::vector<std::string> runs = JsonLines(f.out, "run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(JsonField(runs[0], "mode"), "\"test\"");
    EXPECT_TRUE(JsonLines(f.out, "dataset").empty());

    const std::vector<std::string> tests = JsonLines(f.out, "test");
    ASSERT_EQ(tests.size(), 3u) << f.out;
    const std::string peak = Trimmed(HighestValueText("pull.ini", kPullPeriodMs));
    for (std::size_t i = 0; i < tests.size(); ++i) {
        SCOPED_TRACE(tests[i]);
        EXPECT_EQ(JsonField(tests[i], "number"), std::to_string(i + 1));
        EXPECT_EQ(JsonField(tests[i], "peak"), peak);
        EXPECT_EQ(JsonField(tests[i], "end"), "\"break\"");
        // The signal falls to 0 within a millisecond of its peak.
        EXPECT_EQ(JsonField(tests[i], "break"), "0.0");
        EXPECT_EQ(JsonField(tests[i], "drop"), "100.0");
        EXPECT_EQ(std::stoll(JsonField(tests[i], "durationMs")),
                  std::stoll(JsonField(tests[i], "timeToPeakMs")) + 1);
        EXPECT_EQ(JsonField(tests[i], "verdict"), ""); // no limits, no verdict
        if (i > 0) {
            EXPECT_EQ(StartMs(tests[i]) - StartMs(tests[i - 1]), kPullPeriodMs);
        }
    }
    const std::vector<std::string> summary = JsonLines(f.out, "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(JsonField(summary[0], "n"), "3");
    EXPECT_NE(f.err.find("3 tests recorded"), std::string::npos) << f.err;

    // Each curve is a data file of 1 ms readings: the pre-trigger of 100 readings, then the
    // test from its start to the break, with the peak among them.
    for (int number = 1; number <= 3; ++number) {
        SCOPED_TRACE(number);
        const std::string bytes = ReadFileBytes("curves/test-000" + std::to_string(number) + ".txt");
        const Loaded loaded = Load(bytes);
        ASSERT_TRUE(loaded.content.Completed());
        EXPECT_TRUE(Split(bytes, "\r\n")[0].ends_with("\t(1ms)"));
        const std::string& line = tests[static_cast<std::size_t>(number - 1)];
        ASSERT_EQ(static_cast<std::int64_t>(loaded.rows.size()),
                  100 + std::stoll(JsonField(line, "durationMs")) + 1);
        EXPECT_EQ(loaded.rows[100 + static_cast<std::size_t>(std::stoll(JsonField(line, "timeToPeakMs")))]
                      .subItems[3],
                  peak);
        EXPECT_EQ(loaded.rows.back().subItems[3], "0.0");
    }
}

TEST(TestRunProgram, EachWayATestEndsIsInItsResult) {
    const std::string simulate = WritePullScenario();
    struct Case {
        std::vector<std::string> args;
        const char* end;
        const char* breakValue; // the field's text
        std::optional<std::int64_t> durationMs;
    };
    const Case cases[] = {
        {{"--break-drop", "0", "--stop-below", "20"}, "\"stop level\"", "null", std::nullopt},
        {{"--break-drop", "0", "--max-test-ms", "500"}, "\"max time\"", "null", 500},
        // The peak never passes the activation level: the drop is no break.
        {{"--break-arm", "900", "--stop-below", "20"}, "\"stop level\"", "null", std::nullopt},
        {{"--break-arm", "700"}, "\"break\"", "0.0", std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {simulate, "--fast-clock", "--test", "--start-above",
                                         "50",     "--format",     "jsonl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Finished f = RunProgram(args);
        ASSERT_EQ(f.exitCode, kExitDone) << f.err;
        const std::vector<std::string> tests = JsonLines(f.out, "test");
        ASSERT_EQ(tests.size(), 1u) << f.out;
        EXPECT_EQ(JsonField(tests[0], "end"), c.end);
        EXPECT_EQ(JsonField(tests[0], "break"), c.breakValue);
        if (std::string(c.breakValue) == "null") {
            EXPECT_EQ(JsonField(tests[0], "drop"), "null");
        }
        if (c.durationMs) {
            EXPECT_EQ(JsonField(tests[0], "durationMs"), std::to_string(*c.durationMs));
        }
    }
}

// A part whose whole pull is 500 N, cut by --duration on its way up (about 200 N): within
// --limits 100:400 so far, it would be HIGH. A test cut short is written (ended by hand,
// with its curve) but measured only part of the pull: no verdict in any format, not in the
// statistics, and the run never passes.
TEST(TestRunProgram, TestCutShortByTheEndOfTheRunHasNoVerdictAndNeverPasses) {
    const std::string ramp =
        WriteScenario("ramp.ini", "shape = ramp\nlevel = 0\namplitude = 500\nperiodMs = 10000\n");
    // 800 N every 4 s, a rise over 2.4 s: with recording from a few hundred ms on, test 1
    // starts at 4.15 s and breaks at 6.4 s, test 2 starts at 8.15 s and is cut at 9.x s.
    const std::string pull =
        WriteScenario("pull4.ini", "shape = pull\nlevel = 0\namplitude = 800\nperiodMs = 4000\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* format;
        int exitCode;
        std::size_t tests;       // written, the cut one last
        const char* cutVerdict;  // as the format writes no verdict
        const char* summaryPass; // jsonl: the summary's "pass", "n" and "cut"
        const char* summaryN;
    };
    const Case cases[] = {
        {"only a cut test, jsonl",
         {ramp, "--limits", "100:400", "--duration", "4"},
         "jsonl",
         kExitNothingRecorded,
         1,
         "null",
         "0",
         "0"},
        {"only a cut test, csv",
         {ramp, "--limits", "100:400", "--duration", "4"},
         "csv",
         kExitNothingRecorded,
         1,
         ",,by hand,",
         "",
         ""},
        {"only a cut test, tsv",
         {ramp, "--limits", "100:400", "--duration", "4"},
         "tsv",
         kExitNothingRecorded,
         1,
         "\t\r\n",
         "",
         ""},
        {"only a cut test, without limits",
         {ramp, "--duration", "4"},
         "jsonl",
         kExitNothingRecorded,
         1,
         "",
         "",
         "0"},
        {"a passing test, then a cut one",
         {pull, "--limits", "700:900", "--tests", "5", "--duration", "9"},
         "jsonl",
         kExitOutsideLimits,
         2,
         "null",
         "1",
         "1"},
        {"a cut test with empty runs allowed",
         {ramp, "--duration", "4", "--allow-empty"},
         "jsonl",
         kExitOutsideLimits,
         1,
         "",
         "",
         "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--fast-clock", "--test", "--start-above", "50",
                                         "--format",     c.format, "--curves",      "curves"};
        args.insert(args.begin(), c.args.begin(), c.args.end());
        const Finished f = RunProgram(args);
        EXPECT_EQ(f.exitCode, c.exitCode) << f.err;
        EXPECT_NE(f.err.find(fmt::format("test {} was cut short", c.tests)), std::string::npos) << f.err;
        EXPECT_TRUE(std::filesystem::exists(fmt::format("curves/test-000{}.txt", c.tests)));
        const std::string format = c.format;
        if (format != "jsonl") {
            const std::vector<std::string> lines = Split(f.out, "\r\n");
            ASSERT_EQ(lines.size(), c.tests + 1) << f.out;
            EXPECT_NE((lines.back() + "\r\n").find(c.cutVerdict), std::string::npos) << lines.back();
            EXPECT_EQ(f.out.find("HIGH"), std::string::npos) << f.out;
            EXPECT_EQ(f.out.find("PASS"), std::string::npos) << f.out;
            continue;
        }
        const std::vector<std::string> tests = JsonLines(f.out, "test");
        ASSERT_EQ(tests.size(), c.tests) << f.out;
        EXPECT_EQ(JsonField(tests.back(), "end"), "\"by hand\"");
        EXPECT_EQ(JsonField(tests.back(), "verdict"), c.cutVerdict);
        const std::vector<std::string> summary = JsonLines(f.out, "summary");
        ASSERT_EQ(summary.size(), 1u);
        EXPECT_EQ(JsonField(summary[0], "pass"), c.summaryPass) << summary[0];
        EXPECT_EQ(JsonField(summary[0], "n"), c.summaryN) << summary[0];
        EXPECT_EQ(JsonField(summary[0], "cut"), "1") << summary[0];
        EXPECT_EQ(JsonField(summary[0], "exit_code"), std::to_string(c.exitCode)) << summary[0];
    }
}

// SIGTERM while a test runs: the exit code says the run was cut (143), and the test line
// and the summary say no verdict, no pass.
TEST(TestRunProgram, TestCutBySigtermHasNoVerdict) {
    // A pull over 600 s: the test starts at 10 N, 7.5 s into it, and runs to the end.
    const std::string simulate =
        WriteScenario("slow.ini", "shape = pull\nlevel = 0\namplitude = 800\nperiodMs = 1000000\n");
    Program program({simulate, "--fast-clock", "--test", "--start-above", "10", "--limits", "1:500",
                     "--format", "jsonl", "--out", "slow.jsonl", "--progress"});
    // A progress line (every 10 s of measuring) with a live value past the start level: the
    // test runs by then.
    const auto liveValue = [](const std::string& err) {
        const auto at = err.rfind(", live ");
        return at == std::string::npos ? 0.0 : std::stod(err.substr(at + 7));
    };
    const auto giveUpAt = Clock::now() + kPatience;
    while (liveValue(program.ErrorSoFar()) <= 12.0 && Clock::now() < giveUpAt)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    program.Signal(SIGTERM);
    const Finished f = program.Wait();
    EXPECT_EQ(f.exitCode, kExitTerminated) << f.err;
    const std::string out = ReadFileBytes("slow.jsonl");
    const std::vector<std::string> tests = JsonLines(out, "test");
    ASSERT_EQ(tests.size(), 1u) << out;
    EXPECT_EQ(JsonField(tests[0], "end"), "\"by hand\"");
    EXPECT_EQ(JsonField(tests[0], "verdict"), "null");
    const std::string summary = JsonLines(out, "summary").at(0);
    EXPECT_EQ(JsonField(summary, "pass"), "0") << summary;
    EXPECT_EQ(JsonField(summary, "cut"), "1") << summary;
    EXPECT_EQ(JsonField(summary, "exit_code"), "143") << summary;
}

// A pull beyond the sensor's nominal value (1000 N) ends the test as interrupted; with or
// without limits it is overloaded, counted, and never a pass.
TEST(TestRunProgram, OverloadedTestIsCountedAndNeverPasses) {
    const std::string simulate =
        WriteScenario("strong.ini", "shape = pull\nlevel = 0\namplitude = 1200\nperiodMs = 2000\n");
    for (const std::vector<std::string>& limits : {std::vector<std::string>{}, {"--limits", "100:2000"}}) {
        SCOPED_TRACE(::testing::PrintToString(limits));
        std::vector<std::string> args = {simulate,   "--fast-clock", "--test",  "--start-above", "50",
                                         "--format", "jsonl",        "--junit", "strong.xml"};
        args.insert(args.end(), limits.begin(), limits.end());
        const Finished f = RunProgram(args);
        EXPECT_EQ(f.exitCode, kExitOutsideLimits) << f.err;
        EXPECT_NE(f.err.find("test 1 is overloaded"), std::string::npos) << f.err;
        const std::vector<std::string> tests = JsonLines(f.out, "test");
        ASSERT_EQ(tests.size(), 1u) << f.out;
        EXPECT_EQ(JsonField(tests[0], "end"), "\"interrupted\"");
        EXPECT_NE(JsonField(tests[0], "verdict"), "\"PASS\"");
        const std::string summary = JsonLines(f.out, "summary").at(0);
        EXPECT_EQ(JsonField(summary, "overload"), "1") << summary;
        EXPECT_EQ(JsonField(summary, "exit_code"), "1") << summary;
        const std::string junit = ReadFileBytes("strong.xml");
        EXPECT_NE(junit.find("type=\"OVERLOAD\""), std::string::npos) << junit;
    }
}

TEST(TestRunProgram, LimitsOnThePeakGiveTheVerdictAndTheExitCode) {
    const std::string simulate = WritePullScenario();
    struct Case {
        const char* limits;
        const char* verdict;
        int exitCode;
    };
    const Case cases[] = {
        {"700:900", "PASS", kExitDone},
        {"900:", "LOW", kExitOutsideLimits},
        {":700", "HIGH", kExitOutsideLimits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limits);
        for (const char* format : {"jsonl", "csv", "tsv"}) {
            SCOPED_TRACE(format);
            const Finished f = RunProgram({simulate, "--fast-clock", "--test", "--start-above", "50",
                                           "--tests", "2", "--limits", c.limits, "--format", format});
            EXPECT_EQ(f.exitCode, c.exitCode) << f.err;
            const std::string wanted =
                std::string(format) == "jsonl" ? std::string("\"verdict\":\"") + c.verdict + "\""
                : std::string(format) == "csv" ? std::string(",") + c.verdict + ",break,"
                                               : std::string("\t") + c.verdict + "\r\n";
            std::size_t found = 0;
            for (std::size_t at = 0; (at = f.out.find(wanted, at)) != std::string::npos; ++at)
                ++found;
            EXPECT_EQ(found, 2u) << f.out;
        }
    }
}

TEST(TestRunProgram, CsvAndTsvWriteAHeaderAndOneRowPerTest) {
    const std::string simulate = WritePullScenario();
    const Finished csv = RunProgram(
        {simulate, "--fast-clock", "--test", "--start-above", "50", "--tests", "2", "--format", "csv"});
    ASSERT_EQ(csv.exitCode, kExitDone) << csv.err;
    const std::vector<std::string> csvLines = Split(csv.out, "\r\n");
    ASSERT_EQ(csvLines.size(), 3u) << csv.out;
    EXPECT_EQ(csvLines[0],
              "number,start,peak,timeToPeakMs,break,drop,durationMs,mean,unit,end,average,minimum,"
              "maximum,peaks_count,peaks_median,peaks_mean");
    const std::vector<std::string> fields = Split(csvLines[2], ",");
    ASSERT_EQ(fields.size(), 16u);
    EXPECT_EQ(fields[0], "2");
    EXPECT_EQ(fields[2], Trimmed(HighestValueText("pull.ini", kPullPeriodMs)));

    // With a width: the two figures per mm, three decimals finer than the force, and their unit.
    const Finished perWidth = RunProgram(
        {simulate, "--fast-clock", "--test", "--start-above", "50", "--width", "25", "--format", "csv"});
    ASSERT_EQ(perWidth.exitCode, kExitDone) << perWidth.err;
    const std::vector<std::string> widthLines = Split(perWidth.out, "\r\n");
    ASSERT_EQ(widthLines.size(), 2u) << perWidth.out;
    EXPECT_TRUE(widthLines[0].ends_with(",peak_per_width,average_per_width,per_width_unit")) << widthLines[0];
    const std::vector<std::string> widthFields = Split(widthLines[1], ",");
    ASSERT_EQ(widthFields.size(), 19u) << widthLines[1];
    EXPECT_EQ(widthFields[18], "N/mm");
    const std::string peakPerWidth = widthFields[16];
    EXPECT_EQ(peakPerWidth.size() - peakPerWidth.find('.') - 1, 4u) << peakPerWidth;
    // The peak's text is rounded to its step (0.5 N at 800 N); the figure per width is not.
    EXPECT_NEAR(Number(peakPerWidth), Number(widthFields[2]) / 25, 0.25 / 25);

    const Finished tsv = RunProgram(
        {simulate, "--fast-clock", "--test", "--start-above", "50", "--tests", "2", "--format", "tsv"});
    ASSERT_EQ(tsv.exitCode, kExitDone) << tsv.err;
    const std::vector<std::string> tsvLines = Split(tsv.out, "\r\n");
    ASSERT_EQ(tsvLines.size(), 3u) << tsv.out;
    EXPECT_TRUE(tsvLines[0].starts_with("Test\tDate\tTime\tms\tPeak [N]\t")) << tsvLines[0];
    // Every row has the header's cells, the empty verdict without limits included.
    EXPECT_EQ(std::count(tsvLines[1].begin(), tsvLines[1].end(), '\t'),
              std::count(tsvLines[0].begin(), tsvLines[0].end(), '\t'));
}

// A recorded curve replayed at 1 ms: rest, a rise with a bump, the peak, a drop over three
// milliseconds (to 70 %, then 40 %, then 0) and rest again.
std::string WriteCurveScenario() {
    std::string counts;
    const auto add = [&counts](int count) { counts += std::to_string(count) + "\n"; };
    for (int t = 0; t < 300; ++t)
        add(0);
    for (int t = 0; t < 500; ++t)
        add(t * 40 + (t % 50 == 25 ? 300 : 0)); // to 19960, with bumps on the way
    add(20800);                                 // the peak
    add(20800 * 7 / 10);
    add(20800 * 4 / 10);
    for (int t = 0; t < 400; ++t)
        add(0);
    test::WriteFileBytes((std::filesystem::current_path() / "curve.counts").string(), counts);
    return WriteScenario("curve.ini", "shape = file\nfile = curve.counts\n");
}

TEST(TestRunProgram, ReplayedCurveGivesThePeakAndTheBreakOfItsOneMsValues) {
    const std::string simulate = WriteCurveScenario();
    // The same curve as 1 ms data sets: a little more than two of its cycles.
    const Finished recorded = RunProgram(
        {simulate, "--fast-clock", "--auto", "--rate", "1", "--duration", "2.5", "--format", "jsonl"});
    ASSERT_EQ(recorded.exitCode, kExitDone) << recorded.err;
    const std::vector<std::string> dataSets = JsonLines(recorded.out, "dataset");
    ASSERT_GT(dataSets.size(), 2400u);
    std::size_t highest = 0;
    for (std::size_t i = 0; i < dataSets.size(); ++i)
        if (Number(JsonField(dataSets[i], "value")) > Number(JsonField(dataSets[highest], "value")))
            highest = i;
    ASSERT_LT(highest + 2, dataSets.size());
    const std::string peak = JsonField(dataSets[highest], "value");
    const std::string seventy = JsonField(dataSets[highest + 1], "value");
    const std::string forty = JsonField(dataSets[highest + 2], "value");

    const Finished f = RunProgram({simulate, "--fast-clock", "--test", "--start-above", "100", "--break-drop",
                                   "50", "--format", "jsonl", "--curves", "curves"});
    ASSERT_EQ(f.exitCode, kExitDone) << f.err;
    const std::vector<std::string> tests = JsonLines(f.out, "test");
    ASSERT_EQ(tests.size(), 1u) << f.out;
    EXPECT_EQ(JsonField(tests[0], "peak"), peak);
    // A drop to 70 % is no break of 50 %; the reading at 40 % is.
    EXPECT_EQ(JsonField(tests[0], "break"), forty) << seventy;
    EXPECT_EQ(JsonField(tests[0], "end"), "\"break\"");
    EXPECT_EQ(std::stoll(JsonField(tests[0], "durationMs")),
              std::stoll(JsonField(tests[0], "timeToPeakMs")) + 2);
    const double drop = 100.0 * (Number(peak) - Number(forty)) / Number(peak);
    EXPECT_NEAR(Number(JsonField(tests[0], "drop")), drop, 0.05);

    // The curve file ends on the drop: the peak, 70 %, 40 %.
    const Loaded loaded = Load(ReadFileBytes("curves/test-0001.txt"));
    ASSERT_GE(loaded.rows.size(), 3u);
    const std::size_t n = loaded.rows.size();
    EXPECT_EQ(loaded.rows[n - 3].subItems[3], peak);
    EXPECT_EQ(loaded.rows[n - 2].subItems[3], seventy);
    EXPECT_EQ(loaded.rows[n - 1].subItems[3], forty);
}

// A peel or tear curve replayed at 1 ms: rest, a rise, ten teeth between a base and their
// tops (100 ms each: 50 up, 50 down), a fall and rest again.
constexpr int kTeethBase = 9000;
constexpr int kTeethFrom = 390; // the file's line where the teeth begin
constexpr int kTeethTops[] = {10000, 10400, 10800, 10200, 10600, 10000, 10400, 10800, 10200, 10600};

std::vector<int> TeethCounts() {
    std::vector<int> counts(300, 0);
    for (int t = 1; t <= 90; ++t)
        counts.push_back(t * 100); // to the base
    for (const int top : kTeethTops) {
        for (int j = 1; j <= 50; ++j)
            counts.push_back(kTeethBase + (top - kTeethBase) * j / 50);
        for (int j = 1; j <= 50; ++j)
            counts.push_back(top - (top - kTeethBase) * j / 50);
    }
    for (const int count : {6000, 3000, 0})
        counts.push_back(count);
    counts.resize(counts.size() + 400, 0);
    return counts;
}

// A count in N, from the scenario's own figures: 1000 N at 23542.35 counts, then the
// calibration 0:0, 500:510, 1000:1000.
double CountToNewton(int count) {
    const double scaled = count * 1000.0 / 23542.35;
    return scaled <= 500.0 ? scaled * 510.0 / 500.0 : 510.0 + (scaled - 500.0) * 490.0 / 500.0;
}

TEST(TestRunProgram, ReplayedTeethGiveTheAverageAndThePeaksOfTheirWindow) {
    const std::vector<int> counts = TeethCounts();
    std::string file;
    for (const int count : counts)
        file += std::to_string(count) + "\n";
    test::WriteFileBytes((std::filesystem::current_path() / "teeth.counts").string(), file);
    const std::string simulate = WriteScenario("teeth.ini", "shape = file\nfile = teeth.counts\n");

    // The test starts at the first reading above 100 N; its window holds teeth 2 to 9 whole,
    // from the base before the second tooth's rise to the base after the ninth's fall.
    std::size_t start = 0;
    while (CountToNewton(counts[start]) <= 100.0)
        ++start;
    const std::size_t from = kTeethFrom + 100, to = kTeethFrom + 900 - 1;
    double sum = 0.0;
    for (std::size_t i = from; i <= to; ++i)
        sum += CountToNewton(counts[i]);
    const double average = sum / static_cast<double>(to - from + 1);
    // Teeth 2 to 9: 10400 10800 10200 10600 10000 10400 10800 10200 counts.
    const double median = CountToNewton(10400);
    double peaksSum = 0.0;
    for (std::size_t k = 1; k <= 8; ++k)
        peaksSum += CountToNewton(kTeethTops[k]);
    const double peak = CountToNewton(10800);
    const std::string evalStart = std::to_string(from - start), evalEnd = std::to_string(to - start);

    const Finished f = RunProgram({simulate, "--fast-clock", "--test", "--start-above", "100", "--eval-start",
                                   evalStart, "--eval-end", evalEnd, "--width", "20", "--format", "jsonl"});
    ASSERT_EQ(f.exitCode, kExitDone) << f.err;
    const std::vector<std::string> tests = JsonLines(f.out, "test");
    ASSERT_EQ(tests.size(), 1u) << f.out;
    const std::string& t = tests[0];
    SCOPED_TRACE(t);
    // The output rounds to steps of 0.2 N at this magnitude (the per width figures too).
    constexpr double kShown = 0.101;
    EXPECT_NEAR(Number(JsonField(t, "peak")), peak, kShown);
    EXPECT_NEAR(Number(JsonField(t, "average")), average, kShown);
    EXPECT_NEAR(Number(JsonField(t, "minimum")), CountToNewton(kTeethBase), kShown);
    EXPECT_NEAR(Number(JsonField(t, "maximum")), peak, kShown);
    EXPECT_EQ(JsonField(t, "peaks_count"), "8");
    EXPECT_NEAR(Number(JsonField(t, "peaks_median")), median, kShown);
    EXPECT_NEAR(Number(JsonField(t, "peaks_mean")), peaksSum / 8.0, kShown);
    // Per width the figures keep three decimals more than the force: within a step of the
    // force divided by the width, in the unit per mm they name.
    EXPECT_NEAR(Number(JsonField(t, "peak_per_width")), peak / 20.0, kShown / 20.0);
    EXPECT_NEAR(Number(JsonField(t, "average_per_width")), average / 20.0, kShown / 20.0);
    EXPECT_EQ(JsonField(t, "per_width_unit"), "\"N/mm\"");

    // Limits on the figure --limits-on chooses give the verdict and the exit code; a test
    // without that figure gets none, and standard error says why.
    const std::string noPeak = std::to_string(from - start + 10); // on the rise of tooth 2 only
    const std::string around = fmt::format("{:.1f}:{:.1f}", average - 1.0, average + 1.0);
    struct Case {
        std::vector<std::string> args;
        const char* verdict;
        int exitCode;
        const char* errorPart; // "" when standard error has no message about the test
    };
    const Case cases[] = {
        {{"--limits", around}, "\"HIGH\"", kExitOutsideLimits, ""},
        {{"--limits", around, "--limits-on", "average"}, "\"PASS\"", kExitDone, ""},
        {{"--limits", around, "--limits-on", "peaks_median"}, "\"HIGH\"", kExitOutsideLimits, ""},
        // A test the limits cannot judge is no pass.
        {{"--limits", around, "--limits-on", "peaks_median", "--eval-end", noPeak},
         "null",
         kExitOutsideLimits,
         "test 1 has no peaks_median and no verdict: No peak in the evaluation window."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {simulate, "--fast-clock", "--test",  "--start-above",
                                         "100",    "--eval-start", evalStart, "--eval-end",
                                         evalEnd,  "--format",     "jsonl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Finished judged = RunProgram(args);
        EXPECT_EQ(judged.exitCode, c.exitCode) << judged.err;
        const std::vector<std::string> lines = JsonLines(judged.out, "test");
        ASSERT_EQ(lines.size(), 1u) << judged.out;
        EXPECT_EQ(JsonField(lines[0], "verdict"), c.verdict);
        if (std::string(c.errorPart).empty()) {
            EXPECT_EQ(judged.err.find("has no"), std::string::npos) << judged.err;
        } else {
            EXPECT_NE(judged.err.find(c.errorPart), std::string::npos) << judged.err;
        }
        const std::vector<std::string> summary = JsonLines(judged.out, "summary");
        ASSERT_EQ(summary.size(), 1u);
        const bool onPeak = std::find(c.args.begin(), c.args.end(), "--limits-on") == c.args.end();
        EXPECT_EQ(JsonField(summary[0], "limits_on").empty(), onPeak) << summary[0];
    }
}

TEST(TestRunProgram, CompressionStartsBelowTheLevelAndPeaksAtTheLowestReading) {
    const std::string simulate =
        WriteScenario("push.ini", "shape = pull\nlevel = 0\namplitude = -600\nperiodMs = 2000\n");
    const sim::Scenario s = *sim::LoadScenarioFile("push.ini").scenario;
    double lowest = INFINITY;
    for (std::int64_t t = 0; t < 2000; ++t)
        lowest = std::min(lowest, sim::SignalValue(s, t));
    const Finished f =
        RunProgram({simulate, "--fast-clock", "--test", "--start-below", "-50", "--format", "jsonl"});
    ASSERT_EQ(f.exitCode, kExitDone) << f.err;
    const std::vector<std::string> tests = JsonLines(f.out, "test");
    ASSERT_EQ(tests.size(), 1u) << f.out;
    EXPECT_EQ(JsonField(tests[0], "peak"), Trimmed(ExpectedValueText("push.ini", lowest)));
    EXPECT_EQ(JsonField(tests[0], "end"), "\"break\"");
}

TEST(TestRunProgram, RunWithoutACompletedTestAndWrongCommandLines) {
    const std::string simulate = WritePullScenario();
    std::filesystem::create_directories("taken");
    test::WriteFileBytes((std::filesystem::current_path() / "taken" / "file").string(), "x");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* errorPart;
    };
    const Case cases[] = {
        // The signal never reaches the start level.
        {{"--start-above", "900", "--duration", "3"}, kExitNothingRecorded, "no test was completed"},
        {{"--start-above", "900", "--duration", "3", "--allow-empty"}, kExitDone, "0 tests recorded"},
        {{}, kExitUsage, "--test needs a start level"},
        {{"--start-above", "50", "--start-below", "-50"},
         kExitUsage,
         "give one of --start-above and --start-below"},
        // A file where the curves' folder should be: refused before the instrument opens.
        {{"--start-above", "50", "--curves", "taken/file"}, kExitOutputFailed, "taken/file"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {simulate, "--fast-clock", "--test", "--format", "jsonl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const Finished f = RunProgram(args);
        EXPECT_EQ(f.exitCode, c.exitCode) << f.err;
        EXPECT_NE(f.err.find(c.errorPart), std::string::npos) << f.err;
        EXPECT_TRUE(JsonLines(f.out, "test").empty());
    }
}

} // namespace
} // namespace kantrel::record

namespace kantrel::record {
namespace {

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What a CI server reads of a --test run: the JUnit report, read back by junitparser.
TEST(TestRunProgram, JunitReportOfATestRunAsACiServerReadsIt) {
    const std::string simulate = WritePullScenario();
    Finished f = RunProgram({simulate, "--fast-clock", "--test", "--start-above", "50", "--tests", "2",
                             "--limits", "900:", "--dut-serial", "P-0815", "--station", "bench 3",
                             "--operator", "anna", "--junit", "pull.xml"});
    EXPECT_EQ(f.exitCode, kExitOutsideLimits) << f.err;
    auto read = test::RunReaderScript("read_junit.py", "pull.xml");
    ASSERT_TRUE(read);
    for (const char* line :
         {"root testsuite", "suite \"bench 3 (P-0815)\" tests=2 failures=2 errors=0",
          "property \"dut_serial\" \"P-0815\"", "property \"station\" \"bench 3\"",
          "property \"operator\" \"anna\"", "property \"limits\" \"900:\"", "property \"exit_code\" \"1\"",
          "case \"kantrel731-record.bench 3\" \"test 1 (P-0815)\"", "failure \"LOW\""})
        EXPECT_TRUE(Holds(*read, line)) << line << "\n" << *read;

    // A test that the end of the run cuts short is an error, not a pass, and the run says
    // that no test was completed.
    const std::string ramp =
        WriteScenario("ramp.ini", "shape = ramp\nlevel = 0\namplitude = 500\nperiodMs = 100000\n");
    f = RunProgram(
        {ramp, "--fast-clock", "--test", "--start-above", "100", "--duration", "30", "--junit", "ramp.xml"});
    EXPECT_EQ(f.exitCode, kExitNothingRecorded) << f.err;
    read = test::RunReaderScript("read_junit.py", "ramp.xml");
    ASSERT_TRUE(read);
    EXPECT_TRUE(Holds(*read, "tests=2 failures=0 errors=2")) << *read;
    EXPECT_TRUE(Holds(*read, "error \"INTERRUPTED\" \"test 1 was cut short after")) << *read;
    EXPECT_TRUE(Holds(*read, "error \"exit code 6\" \"no test was completed\"")) << *read;

    // A usage error found when the run arms its tests: the report says it in the run's words.
    f = RunProgram({simulate, "--fast-clock", "--test", "--start-above", "50", "--limits", ":40", "--junit",
                    "usage.xml"});
    EXPECT_EQ(f.exitCode, kExitUsage) << f.err;
    read = test::RunReaderScript("read_junit.py", "usage.xml");
    ASSERT_TRUE(read);
    EXPECT_TRUE(Holds(*read,
                      "error \"exit code 2\" \"the test cannot be armed: The high limit of the peak lies "
                      "at or below the start level"))
        << *read;
}

} // namespace
} // namespace kantrel::record
