#pragma once

// A test's curve as a data file that the window's LOAD opens: every 1 ms reading of the
// test, the pre-trigger included, one data set per reading ("(1ms)"), numbered from 1 and
// dated from the start back by the pre-trigger. The recorder's --curves folder and the
// Tests window's Save write the same files, "test-0001.txt", "test-0002.txt", ...

#include <span>
#include <string>
#include <vector>

#include "core/replace_file.h"
#include "measure/test_detector.h"

namespace kantrel {

// "test-0001.txt": the curve file of test `number`.
std::string CurveFileName(int number);
// The lines of the curve's data file, without line ends.
std::vector<std::string> CurveDataFileLines(const TestResult& result, const std::string& unit);

// Writes the curve of every test into `folder` (which must exist), each file replaced
// whole; the first error stops. A test without a curve (recovered from a recording that
// did not keep it) gets no file: the caller says so.
SaveResult SaveTestCurves(const std::string& folder, std::span<const TestResult> results,
                          const std::string& unit, const FileCalls& calls = fileCalls());

} // namespace kantrel
