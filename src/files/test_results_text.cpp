#include "files/test_results_text.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/date_time.h"
#include "core/ports.h"
#include "files/data_file_writer.h"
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

} // namespace

std::vector<std::string> TestResultCaptions(std::string_view unit) {
    return {"Test",
            "Date",
            "Time",
            "ms",
            WithUnit("Peak", unit),
            "Time to peak (ms)",
            WithUnit("Break", unit),
            "Drop (%)",
            "Duration (ms)",
            WithUnit("Mean", unit),
            "End",
            "Verdict"};
}

std::vector<std::string> TestResultCells(const TestResult& r, std::string_view separator) {
    const CivilDateTime start = DecodeDateTime(r.start);
    const RegionalSettings& formats = regional();
    return {std::to_string(r.number),
            formats.FormatShortDate(start),
            formats.FormatLongTime(start),
            fmt::format("{:03}", start.millisecond),
            FormatValue(r.peak),
            std::to_string(r.timeToPeakMs),
            r.breakValue ? FormatValue(*r.breakValue) : std::string(),
            r.drop ? FormatFixed(*r.drop, 1, separator) : std::string(),
            std::to_string(r.durationMs),
            FormatValue(r.mean),
            std::string(TestEndText(r.end)),
            r.verdict ? std::string(VerdictText(*r.verdict)) : std::string()};
}

std::vector<std::string> TestResultLines(std::span<const TestResult> results, std::string_view unit,
                                         std::string_view separator) {
    std::vector<std::string> lines{JoinTabs(TestResultCaptions(unit))};
    for (const TestResult& r : results)
        lines.push_back(JoinTabs(TestResultCells(r, separator)));
    return lines;
}

std::vector<std::string> TestCurveLines(std::span<const TestResult> results) {
    std::vector<std::string> header{"ms"};
    std::int64_t first = 0, last = -1;
    for (const TestResult& r : results) {
        header.push_back(fmt::format("Test {}", r.number));
        first = std::min(first, -r.preTriggerPoints);
        last = std::max(last, static_cast<std::int64_t>(r.curve.size()) - r.preTriggerPoints - 1);
    }
    std::vector<std::string> lines{JoinTabs(header)};
    if (results.empty())
        return lines;
    for (std::int64_t ms = first; ms <= last; ++ms) {
        std::string line = std::to_string(ms);
        for (const TestResult& r : results) {
            line += '\t';
            const std::int64_t at = ms + r.preTriggerPoints;
            if (at >= 0 && at < static_cast<std::int64_t>(r.curve.size()))
                line += FormatValue(static_cast<double>(r.curve[static_cast<std::size_t>(at)]));
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string CurvesPathBeside(const std::string& resultsPath) {
    const std::size_t slash = resultsPath.find_last_of('/');
    const std::size_t dot = resultsPath.find_last_of('.');
    // A dot in a folder's name or at the start of the file's name begins no extension.
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) && dot != 0;
    if (!hasExtension)
        return resultsPath + "-curves";
    return resultsPath.substr(0, dot) + "-curves" + resultsPath.substr(dot);
}

SaveResult SaveTestSeries(const std::string& resultsPath, std::span<const TestResult> results,
                          std::string_view unit, std::string_view separator) {
    if (SaveResult saved =
            SaveFileReplacing(resultsPath, JoinLinesCrLf(TestResultLines(results, unit, separator)));
        !saved)
        return saved;
    return SaveFileReplacing(CurvesPathBeside(resultsPath), JoinLinesCrLf(TestCurveLines(results)));
}

} // namespace kantrel
