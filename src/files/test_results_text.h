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

// "Test", "Date", "Time", "ms", "Peak", "Time to peak (ms)", "Break", "Drop (%)", "Duration (ms)",
// "Mean", "End", "Verdict"; with the unit after the value captions when one is given.
// `withPart` puts "Part" after "Test"; the verdict stays last.
std::vector<std::string> TestResultCaptions(std::string_view unit, bool withPart = false);
// The cells of one test in the order of the captions; a figure the test has not (no
// break, no verdict without limits, no part) is an empty cell.
std::vector<std::string> TestResultCells(const TestResult& result, std::string_view decimalSeparator,
                                         bool withPart = false);
// Whether a test of the series names its part: only then do its tables show the column,
// so a series without parts reads as it always did.
bool AnyPartNamed(std::span<const TestResult> results);

// The header and one line per test. Header and lines written apart (a line per test as
// it comes) must be made with the same `withPart`.
std::vector<std::string> TestResultLines(std::span<const TestResult> results, std::string_view unit,
                                         std::string_view decimalSeparator, bool withPart = false);
// A figure of a test as a plain number with a point ("812.5"), the digits the window
// shows; `none` without a value. The drop has one decimal.
std::string PlainTestValue(std::optional<double> value, std::string_view decimalSeparator,
                           std::string_view none);
std::string PlainTestDrop(std::optional<double> drop, std::string_view none);

// One test as a JSON object, without a line end: the recorder's jsonl test line and the
// message published for it.
//   {"type":"test","number":1,"start":"2025-12-09T12:00:00.001+01:00","peak":812.5,
//    "timeToPeakMs":1200,"break":390.0,"drop":52.0,"durationMs":1201,"mean":405.2,
//    "verdict":"PASS","end":"break","unit":"N","part":"A-17"}
// "break" and "drop" are null when the test did not break; "verdict" only `withVerdict`
// (null for a test without one); "part" only when the test names one.
struct TestJsonContext {
    std::string_view unit;
    std::string_view decimalSeparator;
    bool withVerdict = false;
    int utcOffsetSeconds = 0; // of the local time of the test's start
};
std::string TestResultJson(const TestResult& result, const TestJsonContext& context);

// The curves go into a folder beside the results, one data file per test
// (test_curve_file.h): "run.txt" -> "run-curves/test-0001.txt", ...
std::string CurvesFolderBeside(const std::string& resultsPath);

// The results (with the part column when a test names its part), then the curves' folder
// (made when it is not there) and every curve in it, each file replaced whole; the first
// error stops.
SaveResult SaveTestSeries(const std::string& resultsPath, std::span<const TestResult> results,
                          std::string_view unit, std::string_view decimalSeparator);

} // namespace kantrel
