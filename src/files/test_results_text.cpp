#include "files/test_results_text.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>

#include "core/date_time.h"
#include "core/file_paths.h"
#include "core/json_text.h"
#include "core/ports.h"
#include "core/value_text.h"
#include "files/data_file_writer.h"
#include "files/test_curve_file.h"
#include "measure/data_set_statistics.h"
#include "measure/format_value.h"

namespace kantrel {

namespace {

std::string WithUnit(std::string_view caption, std::string_view unit) {
    return unit.empty() ? std::string(caption) : fmt::format("{} [{}]", caption, unit);
}

std::string JoinTabs(const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        if (k > 0)
            line += '\t';
        line += cells[k];
    }
    return line;
}

std::string ValueCell(const std::optional<double>& value) {
    return value ? FormatValue(*value) : std::string();
}

// A part as one cell: a TAB or a line break in it would split the line.
std::string PartCell(std::string_view part) {
    std::string cell(part);
    std::replace_if(
        cell.begin(), cell.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    return cell;
}

} // namespace

bool AnyPartNamed(std::span<const TestResult> results) {
    return std::any_of(results.begin(), results.end(), [](const TestResult& r) { return !r.part.empty(); });
}

TestColumns TestColumnsOf(std::span<const TestResult> results) {
    const bool perWidth = std::any_of(results.begin(), results.end(), [](const TestResult& r) {
        return r.evaluation.peakPerWidth.has_value();
    });
    return {AnyPartNamed(results), true, perWidth};
}

std::vector<std::string> TestResultCaptions(std::string_view unit, bool withPart) {
    return TestResultCaptions(unit, TestColumns{withPart});
}

std::vector<std::string> TestResultCells(const TestResult& r, std::string_view separator, bool withPart) {
    return TestResultCells(r, separator, TestColumns{withPart});
}

std::vector<std::string> TestResultLines(std::span<const TestResult> results, std::string_view unit,
                                         std::string_view separator, bool withPart) {
    return TestResultLines(results, unit, separator, TestColumns{withPart});
}

std::vector<std::string> TestResultCaptions(std::string_view unit, const TestColumns& columns) {
    std::vector<std::string> captions{"Test",
                                      "Date",
                                      "Time",
                                      "ms",
                                      WithUnit("Peak", unit),
                                      "Time to peak (ms)",
                                      WithUnit("Break", unit),
                                      "Drop (%)",
                                      "Duration (ms)",
                                      WithUnit("Mean", unit),
                                      "End"};
    if (columns.part)
        captions.insert(captions.begin() + 1, "Part");
    if (columns.evaluation)
        captions.insert(captions.end(),
                        {WithUnit("Average", unit), WithUnit("Minimum", unit), WithUnit("Maximum", unit),
                         "Peaks", WithUnit("Peaks median", unit), WithUnit("Peaks mean", unit)});
    if (columns.perWidth) {
        const std::string perMm = fmt::format("{}/mm", unit);
        captions.insert(captions.end(), {WithUnit("Peak/width", perMm), WithUnit("Average/width", perMm)});
    }
    captions.push_back("Verdict");
    return captions;
}

std::vector<std::string> TestResultCells(const TestResult& r, std::string_view separator,
                                         const TestColumns& columns) {
    const CivilDateTime start = DecodeDateTime(r.start);
    const RegionalSettings& formats = regional();
    std::vector<std::string> cells{std::to_string(r.number),
                                   formats.FormatShortDate(start),
                                   formats.FormatLongTime(start),
                                   fmt::format("{:03}", start.millisecond),
                                   FormatValue(r.peak),
                                   std::to_string(r.timeToPeakMs),
                                   r.breakValue ? FormatValue(*r.breakValue) : std::string(),
                                   r.drop ? FormatFixed(*r.drop, 1, separator) : std::string(),
                                   std::to_string(r.durationMs),
                                   FormatValue(r.mean),
                                   std::string(TestEndText(r.end))};
    if (columns.part)
        cells.insert(cells.begin() + 1, PartCell(r.part));
    const TestEvaluation& e = r.evaluation;
    if (columns.evaluation)
        cells.insert(cells.end(), {ValueCell(e.average), ValueCell(e.minimum), ValueCell(e.maximum),
                                   e.peaksCount ? std::to_string(*e.peaksCount) : std::string(),
                                   ValueCell(e.peaksMedian), ValueCell(e.peaksMean)});
    if (columns.perWidth)
        cells.insert(cells.end(), {ValueCell(e.peakPerWidth), ValueCell(e.averagePerWidth)});
    cells.push_back(r.verdict ? std::string(VerdictText(*r.verdict)) : std::string());
    return cells;
}

std::vector<std::string> TestResultLines(std::span<const TestResult> results, std::string_view unit,
                                         std::string_view separator, const TestColumns& columns) {
    std::vector<std::string> lines{JoinTabs(TestResultCaptions(unit, columns))};
    for (const TestResult& r : results)
        lines.push_back(JoinTabs(TestResultCells(r, separator, columns)));
    return lines;
}

std::string PlainTestValue(std::optional<double> value, std::string_view separator, std::string_view none) {
    if (!value)
        return std::string(none);
    const auto number = ReadValueText(FormatValue(*value), separator);
    return number ? number->plain : std::string(none);
}

std::string PlainTestDrop(std::optional<double> drop, std::string_view none) {
    return drop ? fmt::format("{:.1f}", *drop) : std::string(none);
}

std::string TestResultJson(const TestResult& r, const TestJsonContext& context) {
    const std::string_view separator = context.decimalSeparator;
    std::string json = fmt::format(
        "{{\"type\":\"test\",\"number\":{},\"start\":\"{}\",\"peak\":{},\"timeToPeakMs\":{},\"break\":{},"
        "\"drop\":{},\"durationMs\":{},\"mean\":{}",
        r.number, FormatIsoTimestamp(r.start, context.utcOffsetSeconds),
        PlainTestValue(r.peak, separator, "null"), r.timeToPeakMs,
        PlainTestValue(r.breakValue, separator, "null"), PlainTestDrop(r.drop, "null"), r.durationMs,
        PlainTestValue(r.mean, separator, "null"));
    if (context.withVerdict)
        fmt::format_to(std::back_inserter(json), ",\"verdict\":{}",
                       r.verdict ? JsonString(VerdictText(*r.verdict)) : std::string("null"));
    fmt::format_to(std::back_inserter(json), ",\"end\":{},\"unit\":{}", JsonString(TestEndText(r.end)),
                   JsonString(context.unit));
    if (!r.part.empty())
        fmt::format_to(std::back_inserter(json), ",\"part\":{}", JsonString(r.part));
    const TestEvaluation& e = r.evaluation;
    fmt::format_to(std::back_inserter(json),
                   ",\"average\":{},\"minimum\":{},\"maximum\":{},\"peaks_count\":{},\"peaks_median\":{},"
                   "\"peaks_mean\":{}",
                   PlainTestValue(e.average, separator, "null"), PlainTestValue(e.minimum, separator, "null"),
                   PlainTestValue(e.maximum, separator, "null"),
                   e.peaksCount ? std::to_string(*e.peaksCount) : std::string("null"),
                   PlainTestValue(e.peaksMedian, separator, "null"),
                   PlainTestValue(e.peaksMean, separator, "null"));
    if (e.peakPerWidth)
        fmt::format_to(std::back_inserter(json), ",\"peak_per_width\":{},\"average_per_width\":{}",
                       PlainTestValue(e.peakPerWidth, separator, "null"),
                       PlainTestValue(e.averagePerWidth, separator, "null"));
    return json + '}';
}

std::string CurvesFolderBeside(const std::string& resultsPath) {
    const std::size_t slash = resultsPath.find_last_of('/');
    const std::size_t dot = resultsPath.find_last_of('.');
    // A dot in a folder's name or at the start of the file's name begins no extension.
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    return (hasExtension ? resultsPath.substr(0, dot) : resultsPath) + "-curves";
}

SaveResult SaveTestSeries(const std::string& resultsPath, std::span<const TestResult> results,
                          std::string_view unit, std::string_view separator) {
    if (SaveResult saved = SaveFileReplacing(
            resultsPath, JoinLinesCrLf(TestResultLines(results, unit, separator, TestColumnsOf(results))));
        !saved)
        return saved;
    const std::string folder = CurvesFolderBeside(resultsPath);
    if (const std::string cause = MakeFolderForFiles(folder); !cause.empty())
        return {false, fmt::format("Cannot save to \"{}\": {}", folder, cause), ENOTDIR};
    return SaveTestCurves(folder, results, std::string(unit));
}

} // namespace kantrel
