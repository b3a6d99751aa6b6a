// The JUnit report of kantrel731-record: the test case of each data set and test, and the
// whole file as junitparser reads it back (tests/support/read_junit.py).

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fmt/format.h>
#include <regex>
#include <sys/stat.h>

#include "core/host_identity.h"
#include "record/junit_report.h"
#include "support/reader_script.h"
#include "support/test_environment.h"

namespace kantrel::record {
namespace {

using test::ReadFileBytes;
using test::TestFolder;
using test::WriteFileBytes;

// A fixed timestamp with milliseconds and offset, handed to the case builders so their outputs can
// be compared as text.
constexpr const char* kTimestamp = "2025-12-09T12:00:00.042+01:00";

// Returns the printout of read_junit.py for the file. When the script gives nothing, the text
// names the path, so the expectation fails showing which file could not be read.
std::string ReadBack(const std::string& path) {
    const auto text = test::RunReaderScript("read_junit.py", path);
    return text ? *text : "junitparser could not read " + path;
}

// A text as read_junit.py prints it: a JSON string.
std::string Quoted(const std::string& text) {
    // Adds only the surrounding quotes, with no escaping, so it matches the script's output only
    // for texts without quote or backslash.
    return "\"" + text + "\"";
}

// Sorted names of the folder's entries, used to check that a report leaves no other file beside
// it.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One row per data-set verdict: the mean as the instrument's text, whether limits apply, the
// verdict and overload flag, and the JUnit outcome, type, message and output expected.
struct DataSetCase {
    const char* name;
    const char* meanText;
    bool withVerdict;
    Limits limits;
    Verdict verdict;
    bool overload;
    const char* unit;
    JunitOutcome outcome;
    const char* type;
    const char* message;
    const char* output;
};

// The mean text is trimmed and its comma becomes a point, so " 412,3" prints as 412.3, and limits
// print short, as 450 N or 500.5 N. An overload fails with or without limits. nan passes without
// limits but fails as INVALID with them. The verdict suffix follows the timestamp only when limits
// apply.
const DataSetCase kDataSets[] = {
    {"pass within the limits",
     " 412,3",
     true,
     {400.0, 500.0},
     Verdict::Pass,
     false,
     "N",
     JunitOutcome::Pass,
     "",
     "",
     "412.3 N at 2025-12-09T12:00:00.042+01:00, PASS"},
    {"below the low limit",
     " 412,3",
     true,
     {450.0, {}},
     Verdict::Low,
     false,
     "N",
     JunitOutcome::Failure,
     "LOW",
     "412.3 N is below the low limit 450 N",
     "412.3 N at 2025-12-09T12:00:00.042+01:00, LOW"},
    {"above the high limit",
     " 512,3",
     true,
     {{}, 500.5},
     Verdict::High,
     false,
     "N",
     JunitOutcome::Failure,
     "HIGH",
     "512.3 N is above the high limit 500.5 N",
     "512.3 N at 2025-12-09T12:00:00.042+01:00, HIGH"},
    {"overloaded within the limits",
     "1203,5",
     true,
     {0.0, 2000.0},
     Verdict::Pass,
     true,
     "N",
     JunitOutcome::Failure,
     "OVERLOAD",
     "1203.5 N is overloaded: beyond the instrument's range, or the instrument reported an error",
     "1203.5 N at 2025-12-09T12:00:00.042+01:00, OVERLOAD"},
    {"overloaded without limits still fails",
     "1203,5",
     false,
     {},
     Verdict::Pass,
     true,
     "N",
     JunitOutcome::Failure,
     "OVERLOAD",
     "1203.5 N is overloaded: beyond the instrument's range, or the instrument reported an error",
     "1203.5 N at 2025-12-09T12:00:00.042+01:00"},
    {"no limits: no verdict",
     " 412,3",
     false,
     {},
     Verdict::Pass,
     false,
     "N",
     JunitOutcome::Pass,
     "",
     "",
     "412.3 N at 2025-12-09T12:00:00.042+01:00"},
    {"no number without limits passes",
     "   nan",
     false,
     {},
     Verdict::Invalid,
     false,
     "N",
     JunitOutcome::Pass,
     "",
     "",
     "nan N at 2025-12-09T12:00:00.042+01:00"},
    {"no number against limits",
     "   nan",
     true,
     {450.0, {}},
     Verdict::Invalid,
     false,
     "N",
     JunitOutcome::Failure,
     "INVALID",
     "\"nan\" is not a measured value",
     "nan N at 2025-12-09T12:00:00.042+01:00, INVALID"},
    {"without a unit",
     " 412,3",
     true,
     {450.0, {}},
     Verdict::Low,
     false,
     "",
     JunitOutcome::Failure,
     "LOW",
     "412.3 is below the low limit 450",
     "412.3 at 2025-12-09T12:00:00.042+01:00, LOW"},
};

TEST(JunitDataSetCase, OutcomeOfEachVerdict) {
    for (const DataSetCase& c : kDataSets) {
        SCOPED_TRACE(c.name);
        tDataListArray row;
        row.meanText = c.meanText;
        OutputDataSet dataSet;
        dataSet.number = 12;
        dataSet.row = &row;
        dataSet.verdict = c.verdict;
        dataSet.overload = c.overload;
        // The last field turns verdicts on, which is what adds the suffix after the timestamp in
        // the expected outputs.
        const OutputContext context{OutputFormat::Csv, c.unit, 6, ",", c.withVerdict};
        const JunitCase result = JunitDataSetCase(context, dataSet, kTimestamp, c.limits);
        // A data set always takes 0 seconds and is named by its number, here 12.
        EXPECT_EQ(result.name, "data set 12");
        EXPECT_EQ(result.seconds, 0.0);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.type, c.type);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.output, c.output);
    }
}

// One row per way a test ends: verdict if any, whether it was cut short, the part, and the
// expected case name, type, message, an optional break value and a piece the output must contain.
struct TestCaseRow {
    const char* name;
    std::optional<Verdict> verdict;
    bool cut; // by the end of the run
    const char* part;
    JunitOutcome outcome;
    const char* caseName;
    const char* type;
    const char* message;
    std::optional<double> breakValue = {};
    // The figures with the digits the window shows; without a sensor's nominal value, four decimals.
    const char* output = "peak 812.5000 N after 1200 ms, mean 405.2500 N, 1201 ms, end: max time";
};

// The loop passes a low limit of 900 and a high limit of 800, so the same peak 812.5 is below one
// and above the other depending on the row's verdict. A cut test is an INTERRUPTED error whatever
// verdict it carries.
const TestCaseRow kTests[] = {
    {"pass", Verdict::Pass, false, "", JunitOutcome::Pass, "test 3", "", ""},
    {"peak below the low limit", Verdict::Low, false, "", JunitOutcome::Failure, "test 3", "LOW",
     "peak 812.5000 N is below the low limit 900 N"},
    {"peak above the high limit", Verdict::High, false, "", JunitOutcome::Failure, "test 3", "HIGH",
     "peak 812.5000 N is above the high limit 800 N"},
    {"no limits", std::nullopt, false, "", JunitOutcome::Pass, "test 3", "", ""},
    {"cut short by the end of the run",
     std::nullopt,
     true,
     "",
     JunitOutcome::Error,
     "test 3",
     "INTERRUPTED",
     "test 3 was cut short after 1201 ms (the run ended while it ran): it has no verdict",
     {},
     "peak 812.5000 N after 1200 ms, mean 405.2500 N, 1201 ms, end: by hand"},
    {"a cut test never passes, whatever verdict it carries",
     Verdict::Pass,
     true,
     "",
     JunitOutcome::Error,
     "test 3",
     "INTERRUPTED",
     "test 3 was cut short after 1201 ms (the run ended while it ran): it has no verdict",
     {},
     "end: by hand"},
    {"the part names the case", Verdict::Pass, false, "P-17", JunitOutcome::Pass, "test 3 (P-17)", "", ""},
    {"a break", Verdict::Pass, false, "", JunitOutcome::Pass, "test 3", "", "", 390.0,
     "peak 812.5000 N after 1200 ms, break 390.0000 N (drop 52.0 %), mean 405.2500 N, 1201 ms, end: break"},
};

TEST(JunitTestCase, OutcomeOfEachTest) {
    for (const TestCaseRow& c : kTests) {
        SCOPED_TRACE(c.name);
        TestResult result;
        result.number = 3;
        result.peak = 812.5;
        result.timeToPeakMs = 1200;
        result.durationMs = 1201;
        result.mean = 405.25;
        // The end follows the row: cut means by hand, a break value means break, otherwise max
        // time, and the expected outputs name it last.
        result.end = c.cut ? TestEnd::ByHand : c.breakValue ? TestEnd::Break : TestEnd::MaxTime;
        result.breakValue = c.breakValue;
        // The drop is fixed at 52.0, so the break output shows drop 52.0 %.
        result.drop = c.breakValue ? std::optional<double>(52.0) : std::nullopt;
        result.verdict = c.verdict;
        result.part = c.part;
        // Verdicts are shown exactly when the row has one.
        const OutputContext context{OutputFormat::Csv, "N", 6, ".", c.verdict.has_value()};
        const JunitCase junit = JunitTestCase(context, result, kTimestamp, {900.0, 800.0}, LimitsOn::Peak);
        EXPECT_EQ(junit.name, c.caseName);
        // seconds is the duration: 1201 ms gives 1.201, where a data set always has 0.
        EXPECT_DOUBLE_EQ(junit.seconds, 1.201);
        EXPECT_EQ(junit.outcome, c.outcome);
        EXPECT_EQ(junit.type, c.type);
        EXPECT_EQ(junit.message, c.message);
        // Output is checked by containment, so rows may give only a piece of it; every test's
        // output must also name its start time.
        EXPECT_NE(junit.output.find(c.output), std::string::npos) << junit.output;
        EXPECT_NE(junit.output.find("start 2025-12-09T12:00:00.042+01:00"), std::string::npos)
            << junit.output;
    }
}

// With --limits-on the failure names the figure the limits judged; a test that they could
// not judge is no pass.
TEST(JunitTestCase, FigureTheLimitsAreOn) {
    // The peak is 812.5, but with the limits on the average the failure names the average,
    // 400.0000 N, printed with four decimals.
    TestResult result;
    result.number = 4;
    result.peak = 812.5;
    result.end = TestEnd::StopLevel;
    result.evaluation.average = 400.0;
    const OutputContext withLimits{OutputFormat::Csv, "N", 6, ".", true};
    const struct {
        const char* name;
        LimitsOn on;
        std::optional<Verdict> verdict;
        std::string reason;
        const char* type;
        const char* message;
    } cases[] = {
        {"the average below the low limit", LimitsOn::Average, Verdict::Low, "", "LOW",
         "average 400.0000 N is below the low limit 900 N"},
        {"no peaks median to judge", LimitsOn::PeaksMedian, std::nullopt, "No peak in the evaluation window.",
         "NO VERDICT", "test 4 has no peaks median to judge: No peak in the evaluation window."},
    };
    // Without a verdict, a reason from the evaluation yields type NO VERDICT, and the message
    // appends that reason to the name of the figure that was missing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        result.verdict = c.verdict;
        result.evaluation.reason = c.reason;
        const JunitCase junit = JunitTestCase(withLimits, result, kTimestamp, {900.0, {}}, c.on);
        // Both rows fail: one because the average is below 900, one because the limits had nothing
        // to judge.
        EXPECT_EQ(junit.outcome, JunitOutcome::Failure);
        EXPECT_EQ(junit.type, c.type);
        EXPECT_EQ(junit.message, c.message);
    }
}

// A test that readings which are no values ended is cut short; one that an overload ended
// is a result, and a failure: the part was beyond the sensor's range.
TEST(JunitTestCase, TestsEndedByTheirReadings) {
    struct Case {
        const char* name;
        bool overloaded;
        bool withLimits;
        JunitOutcome outcome;
        const char* type;
        const char* message;
    };
    // An interrupted test without overload is an error with no verdict. With an overload it is an
    // OVERLOAD failure whether limits apply or not, and the message gives the 700 ms.
    const Case cases[] = {
        {"no value", false, true, JunitOutcome::Error, "INTERRUPTED",
         "test 2 was cut short after 700 ms (its readings stopped: a reading that is no value, or the "
         "instrument failed): it has no verdict"},
        {"overloaded, without limits", true, false, JunitOutcome::Failure, "OVERLOAD",
         "test 2 is overloaded: the reading went beyond the instrument's range after 700 ms"},
        {"overloaded, with limits", true, true, JunitOutcome::Failure, "OVERLOAD",
         "test 2 is overloaded: the reading went beyond the instrument's range after 700 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestResult result;
        result.number = 2;
        result.peak = 999.0;
        result.durationMs = 700;
        result.end = TestEnd::Interrupted;
        result.overloaded = c.overloaded;
        const OutputContext context{OutputFormat::Csv, "N", 6, ".", c.withLimits};
        const JunitCase junit = JunitTestCase(context, result, kTimestamp, {100.0, 2000.0}, LimitsOn::Peak);
        EXPECT_EQ(junit.outcome, c.outcome);
        EXPECT_EQ(junit.type, c.type);
        EXPECT_EQ(junit.message, c.message);
    }
}

// A run whose instrument identified itself, with a low limit of 450 and no high one, which the
// report writes as 450:.
RunInfo IdentifiedRun() {
    RunInfo run;
    run.identified = true;
    run.deviceSerial = "D731-0001";
    run.sensorSerial = "S1000N-0001";
    run.firmware = "Tensolog SIM 1.0";
    run.nominalValue = 1000.0;
    run.unit = "N";
    run.limits = {450.0, {}};
    run.start = "2025-12-09T12:00:00.000+01:00";
    run.dutSerial = "P-17";
    run.operatorName = "Kim";
    return run;
}

class JunitReportTest : public ::testing::Test {
protected:
    std::string folder_ = TestFolder();
    std::string path_ = folder_ + "/report.xml";
};

// The suite name gets the part serial in parentheses, and failure and error counts come from the
// added cases. Properties carry identification, station, operator, exit code and version, and a
// failure's message is repeated as its text.
TEST_F(JunitReportTest, ReportReadBackByJunitparser) {
    JunitReport report;
    ASSERT_TRUE(report.Open(path_, "bench-1")) << report.Error();
    ASSERT_TRUE(report.Add({"data set 1", 0.0, JunitOutcome::Pass, "", "", "455.0 N at T1, PASS"}));
    ASSERT_TRUE(report.Add({"data set 2", 0.0, JunitOutcome::Failure, "LOW",
                            "412.3 N is below the low limit 450 N", "412.3 N at T2, LOW"}));
    ASSERT_TRUE(report.Add({"test 1", 1.5, JunitOutcome::Error, "INTERRUPTED", "cut short", ""}));
    // 12.5 seconds becomes the suite time, and kExitOutsideLimits becomes the exit_code property
    // 1.
    ASSERT_TRUE(report.Finish(IdentifiedRun(), 12.5, kExitOutsideLimits)) << report.Error();
    EXPECT_EQ(ReadBack(path_), "root testsuite\n"
                               "suite \"bench-1 (P-17)\" tests=3 failures=1 errors=1 skipped=0 time=12.5 "
                               "timestamp=\"2025-12-09T12:00:00.000+01:00\" hostname=" +
                                   Quoted(HostName()) +
                                   "\n"
                                   "property \"device_serial\" \"D731-0001\"\n"
                                   "property \"sensor_serial\" \"S1000N-0001\"\n"
                                   "property \"firmware\" \"Tensolog SIM 1.0\"\n"
                                   "property \"nominal_value\" \"1000\"\n"
                                   "property \"unit\" \"N\"\n"
                                   "property \"limits\" \"450:\"\n"
                                   "property \"dut_serial\" \"P-17\"\n"
                                   "property \"station\" \"bench-1\"\n"
                                   "property \"operator\" \"Kim\"\n"
                                   "property \"exit_code\" \"1\"\n"
                                   "property \"version\" \"" KANTREL_VERSION "\"\n"
                                   "case \"kantrel731-record.bench-1\" \"data set 1\" time=0.0\n"
                                   "out \"455.0 N at T1, PASS\"\n"
                                   "case \"kantrel731-record.bench-1\" \"data set 2\" time=0.0\n"
                                   "failure \"LOW\" \"412.3 N is below the low limit 450 N\" \"412.3 N is "
                                   "below the low limit 450 N\"\n"
                                   "out \"412.3 N at T2, LOW\"\n"
                                   "case \"kantrel731-record.bench-1\" \"test 1\" time=1.5\n"
                                   "error \"INTERRUPTED\" \"cut short\" \"cut short\"\n"
                                   "counted tests=3 failures=1 errors=1\n");
    // After Finish only the report itself remains in the folder.
    EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"report.xml"});
}

// One way a run ends before recording: exit code, the run's error text, and the lines of the extra
// run case expected, empty when none is written.
struct RunEndCase {
    const char* name;
    int exitCode;
    const char* runError;
    const char* expected; // the "run" case's lines; empty: none
    RecordMode mode = RecordMode::Single;
};

// A code other than 0 or 1 adds a run case of type exit code N, and its output appends that code.
// Without an error text the message states the code's meaning, worded for test mode when the run
// is one. Codes 0 and 1 add no run case.
const RunEndCase kRunEnds[] = {
    {"no instrument", kExitNoInstrument, "Tensolog not found",
     "case \"kantrel731-record.bench-1\" \"run\" time=0.0\n"
     "error \"exit code 3\" \"Tensolog not found\" \"Tensolog not found\"\n"
     "out \"Tensolog not found (exit code 3)\"\n"},
    {"a scenario that cannot be read", kExitUsage, "cannot read the scenario \"x.ini\": No such file",
     "case \"kantrel731-record.bench-1\" \"run\" time=0.0\n"
     "error \"exit code 2\" \"cannot read the scenario \\\"x.ini\\\": No such file\" "
     "\"cannot read the scenario \\\"x.ini\\\": No such file\"\n"
     "out \"cannot read the scenario \\\"x.ini\\\": No such file (exit code 2)\"\n"},
    {"nothing recorded, without a message", kExitNothingRecorded, "",
     "case \"kantrel731-record.bench-1\" \"run\" time=0.0\n"
     "error \"exit code 6\" \"no data set was recorded\" \"no data set was recorded\"\n"
     "out \"no data set was recorded (exit code 6)\"\n"},
    {"no test completed, without a message", kExitNothingRecorded, "",
     "case \"kantrel731-record.bench-1\" \"run\" time=0.0\n"
     "error \"exit code 6\" \"no test was completed\" \"no test was completed\"\n"
     "out \"no test was completed (exit code 6)\"\n",
     RecordMode::Test},
    {"cut by SIGTERM", kExitTerminated, "",
     "case \"kantrel731-record.bench-1\" \"run\" time=0.0\n"
     "error \"exit code 143\" \"SIGTERM ended the run before it was done\" "
     "\"SIGTERM ended the run before it was done\"\n"
     "out \"SIGTERM ended the run before it was done (exit code 143)\"\n"},
    {"no thread", kExitNoResources,
     "the instrument's threads could not be started: Resource temporarily unavailable",
     "case \"kantrel731-record.bench-1\" \"run\" time=0.0\n"
     "error \"exit code 7\" \"the instrument's threads could not be started: Resource temporarily "
     "unavailable\" "
     "\"the instrument's threads could not be started: Resource temporarily unavailable\"\n"
     "out \"the instrument's threads could not be started: Resource temporarily unavailable (exit code "
     "7)\"\n"},
    {"done, with nothing recorded and allowed", kExitDone, "", ""},
    {"outside the limits: the cases say so", kExitOutsideLimits, "", ""},
};

TEST_F(JunitReportTest, RunThatFailedBeforeRecordingIsAnError) {
    for (const RunEndCase& c : kRunEnds) {
        SCOPED_TRACE(c.name);
        JunitReport report;
        ASSERT_TRUE(report.Open(path_, "bench-1")) << report.Error();
        RunInfo run; // the instrument never answered
        run.mode = c.mode;
        ASSERT_TRUE(report.Finish(run, 0.0, c.exitCode, c.runError)) << report.Error();
        const std::string text = ReadBack(path_);
        // The error count is 1 exactly when a run case is expected; failures stay 0 in every row.
        const int errors = *c.expected ? 1 : 0;
        // Without a start of measuring, the report's timestamp is the start of the run.
        EXPECT_TRUE(std::regex_search(
            text,
            std::regex(fmt::format("suite \"bench-1\" tests={0} failures=0 errors={0} skipped=0 time=0.0 "
                                   "timestamp=\"\\d{{4}}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{{3}}[+-]"
                                   "\\d\\d:\\d\\d\" hostname=\"",
                                   errors))))
            << text;
        // A run never identified still writes identification properties, with empty values, as
        // device_serial and nominal_value show.
        EXPECT_NE(text.find("property \"device_serial\" \"\"\n"), std::string::npos) << text;
        EXPECT_NE(text.find("property \"nominal_value\" \"\"\n"), std::string::npos) << text;
        EXPECT_NE(text.find(fmt::format("property \"exit_code\" \"{}\"\n", c.exitCode)), std::string::npos)
            << text;
        // Everything from the first case up to the reader's counted line must equal the expected
        // run case lines; with no case at all that text is empty.
        const auto cases = text.find("case ");
        EXPECT_EQ(cases == std::string::npos ? std::string()
                                             : text.substr(cases, text.find("counted") - cases),
                  c.expected);
        EXPECT_NE(text.find(fmt::format("counted tests={0} failures=0 errors={0}\n", errors)),
                  std::string::npos);
    }
}

// An old passing report at the path must be replaced as soon as Open succeeds, so a run that never
// finishes leaves an unfinished result rather than the last run's pass.
TEST_F(JunitReportTest, OpenReplacesTheLastResultWithAnUnfinishedOne) {
    WriteFileBytes(path_, "<testsuites><testsuite name=\"old\" tests=\"1\"><testcase name=\"passed\"/>"
                          "</testsuite></testsuites>");
    struct Ending {
        const char* name;
        void (*end)(JunitReport&);
    };
    // Calling Abandon and simply destroying the report must leave the same unfinished file.
    const Ending endings[] = {
        {"abandoned", [](JunitReport& r) { r.Abandon(); }},
        {"never finished", [](JunitReport&) {}},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        {
            // The report lives only in this block, so its destructor has run before the folder and
            // file are checked.
            JunitReport report;
            ASSERT_TRUE(report.Open(path_, "bench-1")) << report.Error();
            ASSERT_TRUE(report.Add({"data set 1", 0.0, JunitOutcome::Pass, "", "", ""}));
            // Added cases never show up as a second file next to the report.
            EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"report.xml"});
            e.end(report);
        }
        EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"report.xml"});
        const std::string text = ReadBack(path_);
        // The file left is the unfinished one: a single run case with error UNFINISHED, and
        // without the data set that was added.
        EXPECT_NE(text.find("root testsuite\nsuite \"bench-1\" tests=1 failures=0 errors=1"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("case \"kantrel731-record.bench-1\" \"run\" time=0.0\nerror \"UNFINISHED\" "),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("data set 1"), std::string::npos) << text;
    }
}

// A station, a serial and a message with the characters XML reserves, a control
// character it forbids, line ends, and the instrument's Windows-1252 bytes (µ, €).
TEST_F(JunitReportTest, TextsAreEscapedAndUtf8) {
    JunitReport report;
    // The station holds each character XML reserves plus the control byte 0x01. The reserved ones
    // read back unchanged after escaping, while 0x01 reads back as the replacement character
    // U+FFFD.
    ASSERT_TRUE(report.Open(path_, "A&B <\"1\">\x01'")) << report.Error();
    ASSERT_TRUE(report.Add(
        {"data set 1", 0.0, JunitOutcome::Failure, "LOW", "line 1\nline 2\tx\r", "5 \xB5m at ]]> \x80"}));
    RunInfo run = IdentifiedRun();
    run.deviceSerial = "D\x1F<1>";
    // Unit, operator and output bytes are Windows-1252, so 0xB5, 0xE9 and 0x80 read back as their
    // UTF-8 forms µ, é and €.
    run.unit = "\xB5m";
    run.dutSerial = "P&Q";
    run.operatorName = "Jos\xE9";
    ASSERT_TRUE(report.Finish(run, 1.0, kExitOutsideLimits)) << report.Error();
    const std::string text = ReadBack(path_);
    // The part serial is appended to the escaped station in the suite name here too.
    const char* expected[] = {
        "suite \"A&B <\\\"1\\\">\xEF\xBF\xBD' (P&Q)\" tests=1",
        "property \"device_serial\" \"D\xEF\xBF\xBD<1>\"\n",
        "property \"unit\" \"\xC2\xB5m\"\n",
        "property \"dut_serial\" \"P&Q\"\n",
        "property \"station\" \"A&B <\\\"1\\\">\xEF\xBF\xBD'\"\n",
        "property \"operator\" \"Jos\xC3\xA9\"\n",
        "case \"kantrel731-record.A&B <\\\"1\\\">\xEF\xBF\xBD'\" \"data set 1\"",
        "failure \"LOW\" \"line 1\\nline 2\\tx\\r\" \"line 1\\nline 2\\tx\\r\"\n",
        "out \"5 \xC2\xB5m at ]]> \xE2\x82\xAC\"\n",
    };
    for (const char* line : expected)
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
}

// Enough cases to go through the temporary file in many pieces: the counts in the head
// and the cases the reader finds agree, and the last case arrives whole.
TEST_F(JunitReportTest, LongRunCountsMatchTheCases) {
    JunitReport report;
    ASSERT_TRUE(report.Open(path_, "bench-1")) << report.Error();
    // 5000 cases with every seventh a failure give 714 failures, checked both in the head's counts
    // and in the reader's own count.
    constexpr int kCases = 5000;
    for (int i = 1; i <= kCases; ++i) {
        const JunitOutcome outcome = i % 7 == 0 ? JunitOutcome::Failure : JunitOutcome::Pass;
        ASSERT_TRUE(report.Add({fmt::format("data set {}", i), 0.0, outcome,
                                outcome == JunitOutcome::Pass ? "" : "HIGH", "above",
                                fmt::format("{}.0 N at 2025-12-09T12:00:00.000+01:00", i)}));
    }
    // While the cases are held in the temporary file, only report.xml is visible in the folder.
    EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"report.xml"});
    ASSERT_TRUE(report.Finish(IdentifiedRun(), 5.0, kExitOutsideLimits)) << report.Error();
    // Counts returns the totals once Finish has run.
    EXPECT_EQ(report.Counts().tests, kCases);
    EXPECT_EQ(report.Counts().failures, kCases / 7);
    const std::string text = ReadBack(path_);
    const std::string counts = fmt::format("tests={} failures={} errors=0", kCases, kCases / 7);
    EXPECT_NE(text.find("suite \"bench-1 (P-17)\" " + counts), std::string::npos);
    EXPECT_NE(text.find("counted " + counts + "\n"), std::string::npos);
    // The last case's output directly precedes the counted line, so the final piece was written
    // whole.
    EXPECT_NE(text.find("out \"5000.0 N at 2025-12-09T12:00:00.000+01:00\"\ncounted"), std::string::npos);
    EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"report.xml"});
}

TEST_F(JunitReportTest, UnwritableTargetNamesFileAndCause) {
    // A fifo and a folder with report-like names are targets that exist but cannot take a report.
    ASSERT_EQ(::mkfifo((folder_ + "/pipe.xml").c_str(), 0600), 0);
    std::filesystem::create_directory(folder_ + "/folder.xml");
    struct Case {
        const char* name;
        std::string path;
        const char* cause;
    };
    const Case cases[] = {
        {"folder missing", folder_ + "/missing/report.xml", "No such file or directory"},
        {"a folder", folder_ + "/folder.xml", "it is a folder"},
        // Opening a pipe without a reader for writing would wait for one.
        {"a pipe", folder_ + "/pipe.xml", "it is not a regular file"},
    };
    // For each target Open fails with a message naming the path in quotes and the cause, and Add
    // and Finish then fail too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JunitReport report;
        EXPECT_FALSE(report.Open(c.path, "bench-1"));
        EXPECT_NE(report.Error().find("\"" + c.path + "\""), std::string::npos) << report.Error();
        EXPECT_NE(report.Error().find(c.cause), std::string::npos) << report.Error();
        EXPECT_FALSE(report.Add({"data set 1", 0.0, JunitOutcome::Pass, "", "", ""}));
        EXPECT_FALSE(report.Finish(IdentifiedRun(), 0.0, kExitDone));
    }
    // A failed Open leaves nothing behind: the folder still holds only the two targets made above.
    EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"folder.xml", "pipe.xml"}));
}

// The temporary file of the cases has no name from Open on: the kernel calls it deleted.
bool NameRemoved(int fd) {
    // The /proc link of an open file whose name was removed ends in (deleted). On a read error the
    // target is empty and the result false.
    std::error_code error;
    const auto target = std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd), error);
    return target.string().ends_with(" (deleted)");
}

// A full disk, while the cases go to the temporary file or while the report is written:
// the failure names the file, no temporary file stays, and the file in place still says
// the run did not finish (never the last run's result, never a torn report).
TEST_F(JunitReportTest, FullDiskLeavesTheUnfinishedReport) {
    // casesFail picks which writes fail: those to the nameless temporary file, or those to any
    // file that still has a name.
    struct Case {
        const char* name;
        bool casesFail; // else the new report fails
        bool added;
    };
    const Case cases[] = {{"while the cases are written", true, false},
                          {"while the report is written", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool full = false;
        FileCalls calls = FileCalls::System();
        // Until full is set, writes pass through, so Open succeeds; afterwards writes to the
        // selected kind of file fail with ENOSPC.
        calls.write = [&](int fd, const void* data, std::size_t size) -> ssize_t {
            if (full && NameRemoved(fd) == c.casesFail) {
                errno = ENOSPC;
                return -1;
            }
            return ::write(fd, data, size);
        };
        JunitReport report(calls);
        ASSERT_TRUE(report.Open(path_, "bench-1")) << report.Error();
        full = true;
        bool added = true;
        // Adds up to 2000 cases and stops at the first Add that fails; when only the report's own
        // writes fail, every case is added.
        for (int i = 1; i <= 2000 && added; ++i)
            added = report.Add({fmt::format("data set {}", i), 0.0, JunitOutcome::Pass, "", "", "1.0 N"});
        EXPECT_EQ(added, c.added);
        // Finish fails either way, and its error names the path and the ENOSPC text.
        EXPECT_FALSE(report.Finish(IdentifiedRun(), 1.0, kExitDone));
        EXPECT_NE(report.Error().find("\"" + path_ + "\""), std::string::npos) << report.Error();
        EXPECT_NE(report.Error().find("No space left on device"), std::string::npos) << report.Error();
        // No temporary file remains, and the file in place is still the unfinished report that
        // Open wrote.
        EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"report.xml"});
        const std::string text = ReadBack(path_);
        EXPECT_NE(text.find("error \"UNFINISHED\""), std::string::npos) << text;
    }
}

} // namespace
} // namespace kantrel::record
