#pragma once

// The tests of a series as text: the results (one TAB-separated line per test, as the
// Tests window copies and saves them) and the curves (one column per test, one line per
// millisecond from the start, the pre-trigger at negative times). Values are written as
// the window shows them, with the regional decimal separator.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/replace_file.h"
#include "measure/test_detector.h"

namespace kantrel {

// "Test", "Date", "Time", "ms", "Peak", "Time to peak (ms)", "Break", "Drop (%)", "Duration (ms)",
// "Mean", "End", "Verdict"; with the unit after the value captions when one is given.
std::vector<std::string> TestResultCaptions(std::string_view unit);
// The cells of one test in the order of the captions; a figure the test has not (no
// break, no verdict without limits) is an empty cell.
std::vector<std::string> TestResultCells(const TestResult& result, std::string_view decimalSeparator);

// The header and one line per test.
std::vector<std::string> TestResultLines(std::span<const TestResult> results, std::string_view unit,
                                         std::string_view decimalSeparator);
// "ms", "Test n", ... then one line per millisecond; a test without a point at that time
// has an empty cell.
std::vector<std::string> TestCurveLines(std::span<const TestResult> results);

// The curves go beside the results: "run.txt" -> "run-curves.txt".
std::string CurvesPathBeside(const std::string& resultsPath);

// Both files, each replaced whole; the first error stops.
SaveResult SaveTestSeries(const std::string& resultsPath, std::span<const TestResult> results,
                          std::string_view unit, std::string_view decimalSeparator);

} // namespace kantrel
