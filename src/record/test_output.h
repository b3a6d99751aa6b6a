#pragma once

// The results of --test runs, in the recorder's three formats, and each test's curve as
// a data file (files/test_curve_file.h).
//
//   tsv    the Tests window's results as it copies and saves them (test_results_text.h):
//          a header line, one TAB-separated line per test, CR LF.
//   csv    number,start,peak,timeToPeakMs,break,drop,durationMs,mean,unit[,verdict],end
//          one line per test, CR LF, numbers with a decimal point; a field the test has
//          not (no break) is empty.
//   jsonl  one line per test between the run line and the summary line:
//          {"type":"test","number":1,"start":"2025-12-09T12:00:00.001+01:00","peak":812.5,
//           "timeToPeakMs":1200,"break":390.0,"drop":52.0,"durationMs":1201,"mean":405.2,
//           "verdict":"PASS","end":"break","unit":"N"}
//          "break" and "drop" are null when the test did not break; "verdict" only with
//          limits (on the peak), as for data sets.

#include <string>
#include <vector>

#include "measure/test_detector.h"
#include "record/output_format.h"

namespace kantrel::record {

// The header with its line end; empty for jsonl.
std::string FormatTestHeader(const OutputContext& context);
// One test with its line end.
// start: the test's start as the local clock showed it at that instant (csv and jsonl);
// tsv keeps the sample clock's local time, as the data file does.
std::string FormatTestLine(const OutputContext& context, const TestResult& result, const LocalTime& start);

} // namespace kantrel::record
