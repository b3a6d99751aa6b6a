/*
 * Turns a test's recorded curve into data-file lines and writes one file per test.
 * CurveDataFileLines builds a header for the 1 ms rate, then one data set per reading, with all
 * five value texts set to that single reading. SaveTestCurves names each file after the test
 * number and hands its lines to SaveDataSetLines, stopping at the first failure.
 */
#include "files/test_curve_file.h"

#include <fmt/format.h>

#include "core/date_time.h"
#include "core/ports.h"
#include "files/data_file_writer.h"
#include "measure/device_parameters.h"
#include "measure/format_value.h"
#include "measure/meas_data.h"

namespace kantrel {

namespace {
// Date-time values count in days, so a millisecond offset is divided by this to become a fraction
// of a day.
constexpr double kMsPerDay = 86400000.0;
} // namespace

std::string CurveFileName(int number) {
    // {:04} pads to at least four digits: 7 gives "test-0007.txt", and 12345 gives
    // "test-12345.txt".
    return fmt::format("test-{:04}.txt", number);
}

std::vector<std::string> CurveDataFileLines(const TestResult& result, const std::string& unit) {
    constexpr int kOneMsRateIndex = 0;
    static_assert(kAveragingCounts[kOneMsRateIndex] == 1);
    std::vector<std::string> lines{BuildHeaderLine(DataSetCaptions(unit), kOneMsRateIndex)};
    lines.reserve(result.curve.size() + 1);
    const RegionalSettings& formats = regional();
    tDataListArray row;
    for (std::size_t i = 0; i < result.curve.size(); ++i) {
        // Offset from the trigger. With 200 pre-trigger points, reading 0 lies 200 ms before start
        // and reading 200 falls on start itself.
        const auto offsetMs = static_cast<std::int64_t>(i) - result.preTriggerPoints;
        row.timestamp = result.start + static_cast<double>(offsetMs) / kMsPerDay;
        const CivilDateTime when = DecodeDateTime(row.timestamp);
        row.dateText = formats.FormatShortDate(when);
        row.timeText = formats.FormatLongTime(when);
        row.msText = fmt::format("{:03}", when.millisecond);
        row.meanText = FormatValue(static_cast<double>(result.curve[i]));
        row.minText = row.maxText = row.minAvrText = row.maxAvrText = row.meanText;
        // Data sets are numbered from 1, so reading i is written as set i + 1.
        lines.push_back(FormatDataSetLine(static_cast<std::int64_t>(i) + 1, row));
    }
    return lines;
}

SaveResult SaveTestCurves(const std::string& folder, std::span<const TestResult> results,
                          const std::string& unit, const FileCalls& calls) {
    for (const TestResult& result : results) {
        // A test given back without its curve has none to write: a file of a header alone
        // would read as a curve of no readings.
        if (result.curve.empty())
            continue;
        const std::string path = folder + "/" + CurveFileName(result.number);
        if (SaveResult saved = SaveDataSetLines(path, CurveDataFileLines(result, unit), calls); !saved)
            return saved;
    }
    return {};
}

} // namespace kantrel
