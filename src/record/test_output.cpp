/*
 * Formats the header and one line per test of a --test run in the format `context.format` selects.
 * For tsv it reuses TestResultLines: the header is the first line it gives for no results, and a
 * test's line is the last line it gives for one result. Csv lines are built here, field for field
 * in the order of the csv header. Jsonl goes through TestResultJson with the test's start replaced
 * by the local start. Header and lines must be made with the same `perWidth`, or their columns
 * differ.
 */
#include "record/test_output.h"

#include <fmt/format.h>

#include "core/date_time.h"
#include "core/ports.h"
#include "core/value_text.h"
#include "files/data_file_writer.h"
#include "files/test_results_text.h"
#include "measure/device_parameters.h"
#include "measure/format_value.h"

namespace kantrel::record {

namespace {

// The recorder's tsv: the part under test is the run's, in its run fields, not a column.
TestColumns TsvColumns(bool perWidth) {
    // The third field carries `perWidth`, so a header and lines built with the same flag get the
    // same per-width columns.
    return {false, true, perWidth};
}

// The field order must stay in step with the csv header in FormatTestHeader: nine fixed fields,
// then the verdict when asked for, seven evaluation fields, and three per-width fields with
// `perWidth`.
std::string CsvTestLine(const OutputContext& context, const TestResult& r, const LocalTime& start,
                        bool perWidth) {
    const std::string_view separator = context.decimalSeparator;
    std::string line = fmt::format(
        "{},{},{},{},{},{},{},{},{}", r.number, FormatIsoTimestamp(start.days, start.utcOffsetSeconds),
        PlainTestValue(r.peak, separator, ""), r.timeToPeakMs, PlainTestValue(r.breakValue, separator, ""),
        PlainTestDrop(r.drop, ""), r.durationMs, PlainTestValue(r.mean, separator, ""),
        CsvField(context.unit));
    // With limits, a test without a verdict still writes an empty field, so the later columns stay
    // aligned.
    if (context.withVerdict)
        line += fmt::format(",{}", r.verdict ? VerdictText(*r.verdict) : std::string_view());
    const TestEvaluation& e = r.evaluation;
    fmt::format_to(std::back_inserter(line), ",{},{},{},{},{},{},{}", TestEndText(r.end),
                   PlainTestValue(e.average, separator, ""), PlainTestValue(e.minimum, separator, ""),
                   PlainTestValue(e.maximum, separator, ""),
                   e.peaksCount ? std::to_string(*e.peaksCount) : "",
                   PlainTestValue(e.peaksMedian, separator, ""), PlainTestValue(e.peaksMean, separator, ""));
    // The unit field is empty when there is no peak per width; with unit "N" it is "N/mm", passed
    // through CsvField.
    if (perWidth)
        fmt::format_to(std::back_inserter(line), ",{},{},{}", PerWidthText(e.peakPerWidth, r.peak, ".", ""),
                       PerWidthText(e.averagePerWidth, e.average, ".", ""),
                       e.peakPerWidth ? CsvField(fmt::format("{}/mm", context.unit)) : std::string());
    // Every csv line ends in CR LF, like the header.
    return line + "\r\n";
}

} // namespace

std::string FormatTestHeader(const OutputContext& context, bool perWidth) {
    switch (context.format) {
    case OutputFormat::Tsv:
        // The header has the same columns as the lines because both use TsvColumns(perWidth).
        return TestResultLines({}, context.unit, context.decimalSeparator, TsvColumns(perWidth)).front() +
               "\r\n";
    case OutputFormat::Csv:
        return std::string("number,start,peak,timeToPeakMs,break,drop,durationMs,mean,unit") +
               (context.withVerdict ? ",verdict" : "") +
               ",end,average,minimum,maximum,peaks_count,peaks_median,peaks_mean" +
               (perWidth ? ",peak_per_width,average_per_width,per_width_unit" : "") + "\r\n";
    case OutputFormat::Jsonl:
    // Both fall through to the empty result, so these formats have no header line.
    case OutputFormat::Xlsx: // a --test run writes no workbook
        break;
    }
    return {};
}

std::string FormatTestLine(const OutputContext& context, const TestResult& result, const LocalTime& start,
                           bool perWidth) {
    switch (context.format) {
    case OutputFormat::Tsv:
        return TestResultLines({&result, 1}, context.unit, context.decimalSeparator, TsvColumns(perWidth))
                   .back() +
               "\r\n";
    case OutputFormat::Csv:
        return CsvTestLine(context, result, start, perWidth);
    case OutputFormat::Jsonl:
    case OutputFormat::Xlsx:
        break;
    }
    // A copy keeps the caller's result unchanged while its start becomes the local clock's days;
    // the UTC offset goes along so the timestamp carries it.
    TestResult shown = result;
    shown.start = start.days;
    return TestResultJson(
               shown, {context.unit, context.decimalSeparator, context.withVerdict, start.utcOffsetSeconds}) +
           '\n';
}

// Overload is checked first, so an overloaded test that also ended as Interrupted is reported as a
// reading out of range.
std::string_view CutTestCause(const TestResult& result) {
    if (result.overloaded)
        return "a reading beyond the instrument's range";
    if (result.end == TestEnd::Interrupted)
        return "its readings stopped: a reading that is no value, or the instrument failed";
    return "the run ended while it ran";
}

} // namespace kantrel::record
