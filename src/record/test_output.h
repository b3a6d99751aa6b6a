#pragma once

// The results of --test runs, in the recorder's three formats, and each test's curve as
// a data file (files/test_curve_file.h).
//
//   tsv    the Tests window's results as it copies and saves them (test_results_text.h):
//          a header line, one TAB-separated line per test, CR LF.
//          The evaluation's columns (test_results_text.h) come before the verdict.
//   csv    number,start,peak,timeToPeakMs,break,drop,durationMs,mean,unit[,verdict],end,
//          average,minimum,maximum,peaks_count,peaks_median,peaks_mean
//          [,peak_per_width,average_per_width]
//          one line per test, CR LF, numbers with a decimal point; a field the test has
//          not (no break, no peak in the evaluation window) is empty. The two per width
//          with --width.
//   jsonl  one line per test between the run line and the summary line:
//          {"type":"test","number":1,"start":"2025-12-09T12:00:00.001+01:00","peak":812.5,
//           "timeToPeakMs":1200,"break":390.0,"drop":52.0,"durationMs":1201,"mean":405.2,
//           "verdict":"PASS","end":"break","unit":"N","average":401.3,...}
//          "break" and "drop" are null when the test did not break; "verdict" only with
//          limits, as for data sets; the evaluation's fields as TestResultJson has them.
//
// A test that did not end by itself ("by hand": the run ended while it ran; "interrupted":
// an overloaded reading, a reading that is no value, the instrument's failure) has no
// verdict in any format, and stays out of the summary's statistics.

#include <string>
#include <vector>

#include "measure/test_detector.h"
#include "record/output_format.h"

namespace kantrel::record {

// The header with its line end; empty for jsonl. `perWidth`: the run was given a width.
std::string FormatTestHeader(const OutputContext& context, bool perWidth);
// One test with its line end, with the header's `perWidth`.
// start: the test's start as the local clock showed it at that instant (csv and jsonl);
// tsv keeps the sample clock's local time, as the data file does.
std::string FormatTestLine(const OutputContext& context, const TestResult& result, const LocalTime& start,
                           bool perWidth);

// Why a test that did not end by itself ended: "the run ended while it ran", ...
std::string_view CutTestCause(const TestResult& result);

} // namespace kantrel::record
