#pragma once

// The tests of a series as text: the results, one TAB-separated line per test, as the
// Tests window copies and saves them, with each test's curve saved beside as a data file.
// Values are written as the window shows them, with the regional decimal separator.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/replace_file.h"
#include "measure/test_detector.h"

namespace kantrel {

// The columns of a table of tests beyond the fixed ones. A header and lines written apart
// (a line per test as it comes) must be made with the same.
struct TestColumns {
    bool part = false; // "Part" after "Test"
    // The evaluation (test_evaluation.h) before the verdict: "Average", "Minimum",
    // "Maximum", "Peaks" (their count), "Peaks median", "Peaks mean".
    bool evaluation = false;
    bool perWidth = false; // after those: "Peak/width", "Average/width" (unit per mm)
    // After the verdict, so that every earlier column keeps its place: what the test was
    // judged and evaluated with (TestJudgementCaptions); empty cells for a test that does
    // not know it.
    bool judgement = false;
};
// The columns a series needs: the part when a test names one, the evaluation always, the
// figures per width when a test was given a width.
TestColumns TestColumnsOf(std::span<const TestResult> results);
// A tests file's columns: those and the judgement when a test knows it.
TestColumns SavedTestColumnsOf(std::span<const TestResult> results);

// "Test", "Date", "Time", "ms", "Peak", "Time to peak (ms)", "Break", "Drop (%)", "Duration (ms)",
// "Mean", "End", then the columns chosen, and "Verdict" (then the judgement's columns, when
// chosen); with the unit after the value captions when one is given.
std::vector<std::string> TestResultCaptions(std::string_view unit, const TestColumns& columns);
// The cells of one test in the order of the captions; a figure the test has not (no
// break, no verdict without limits, no part, no peak in the window) is an empty cell.
std::vector<std::string> TestResultCells(const TestResult& result, std::string_view decimalSeparator,
                                         const TestColumns& columns);
// The table without the evaluation: `withPart` puts "Part" after "Test".
std::vector<std::string> TestResultCaptions(std::string_view unit, bool withPart = false);
std::vector<std::string> TestResultCells(const TestResult& result, std::string_view decimalSeparator,
                                         bool withPart = false);
// Whether a test of the series names its part: only then do its tables show the column,
// so a series without parts reads as it always did.
bool AnyPartNamed(std::span<const TestResult> results);

// The header and one line per test.
std::vector<std::string> TestResultLines(std::span<const TestResult> results, std::string_view unit,
                                         std::string_view decimalSeparator, const TestColumns& columns);
std::vector<std::string> TestResultLines(std::span<const TestResult> results, std::string_view unit,
                                         std::string_view decimalSeparator, bool withPart = false);
// A figure of a test as a plain number with a point ("812.5"), the digits the window
// shows; `none` without a value. The drop has one decimal.
std::string PlainTestValue(std::optional<double> value, std::string_view decimalSeparator,
                           std::string_view none);
std::string PlainTestDrop(std::optional<double> drop, std::string_view none);
// A figure per mm of width with three decimals more than the force it was made of shows
// (`force`; without it, the figure itself): a force shown to 0.1 N over a width of 25 mm is
// known to 0.004 N/mm, which the force's own step would hide (every average from 118.75 N
// to 121.25 N is 4.8). With the decimal separator given, no blanks; `none` without a value.
std::string PerWidthText(std::optional<double> perWidth, std::optional<double> force,
                         std::string_view decimalSeparator, std::string_view none);

// "Limits apply to", "Low limit [N]", "High limit [N]", "Low limit of the break [N]",
// "High limit of the break [N]", "Evaluation start", "Evaluation end", "Sample width (mm)".
std::vector<std::string> TestJudgementCaptions(std::string_view unit);
// Their cells: "peak", the limits with the decimal separator given, the bounds as entered
// ("300" ms, "20%"), empty where there is none.
std::vector<std::string> TestJudgementCells(const std::optional<TestJudgement>& judgement,
                                            std::string_view decimalSeparator);

// One test as a JSON object, without a line end: the recorder's jsonl test line and the
// message published for it.
//   {"type":"test","number":1,"start":"2025-12-09T12:00:00.001+01:00","peak":812.5,
//    "timeToPeakMs":1200,"break":390.0,"drop":52.0,"durationMs":1201,"mean":405.2,
//    "verdict":"PASS","end":"break","unit":"N","part":"A-17","average":401.3,"minimum":380.2,
//    "maximum":420.9,"peaks_count":12,"peaks_median":415.0,"peaks_mean":414.2,
//    "peak_per_width":54.1667,"average_per_width":26.7500,"per_width_unit":"N/mm"}
// "break" and "drop" are null when the test did not break; "verdict" only `withVerdict`
// (null for a test without one); "part" only when the test names one. The evaluation's
// figures are null where the test has none; the two per width (PerWidthText) and their
// unit only when it was given a width.
// `withJudgement` (and a test that knows it) adds, after those, what the test was judged
// with: "limits_on":"average","limit_low":380,"limit_high":null,"break_limit_low":null,
// "break_limit_high":null,"evaluation_start":"20%","evaluation_end":null,"width_mm":25.
// Readers that do not know these keys read the line as before.
struct TestJsonContext {
    std::string_view unit;
    std::string_view decimalSeparator;
    bool withVerdict = false;
    int utcOffsetSeconds = 0; // of the local time of the test's start
    bool withJudgement = false;
};
std::string TestResultJson(const TestResult& result, const TestJsonContext& context);

// What a test published to the lab carries beyond its jsonl object (the tests file keeps
// it so): the station and the operator, the limits and the figure they judged, and whether
// it passed:
//   {...,"station":"bench-3","operator":"anna","limits_on":"peak","limit_low":400,
//    "limit_high":900,"break_limit_low":null,"break_limit_high":null,"pass":true}
// "limits_on" is null without limits, a limit null where it is not set; "pass" is true for
// a PASS, false for any other verdict and null for a test without one (no limits, or cut
// short); the station and the operator are null where not named.
struct TestTrace {
    std::string_view station, operatorName;
    LimitsOn limitsOn = LimitsOn::Peak;
    Limits limits;      // on the figure limitsOn names
    Limits breakLimits; // on the break value
};
std::string PublishedTestJson(const TestResult& result, const TestJsonContext& context,
                              const TestTrace& trace);

// A test read back from such a line, without its curve: the start is the local date-time
// the line names. nullopt for a line that is not a whole test object (torn, damaged, of
// another type).
struct ParsedTestJson {
    TestResult result;
    std::string unit;
};
std::optional<ParsedTestJson> ParseTestResultJson(std::string_view line);

// The curves go into a folder beside the results, one data file per test
// (test_curve_file.h): "run.txt" -> "run-curves/test-0001.txt", ...
std::string CurvesFolderBeside(const std::string& resultsPath);

// The results alone (with the columns TestColumnsOf chooses), replaced whole.
SaveResult SaveTestResults(const std::string& resultsPath, std::span<const TestResult> results,
                           std::string_view unit, std::string_view decimalSeparator,
                           const FileCalls& calls = fileCalls());

// The results (see above), then the curves' folder
// (made when it is not there) and every curve in it, each file replaced whole; the first
// error stops.
SaveResult SaveTestSeries(const std::string& resultsPath, std::span<const TestResult> results,
                          std::string_view unit, std::string_view decimalSeparator);

} // namespace kantrel
