#include "record/output_format_workbook.h"

#include <fmt/format.h>

#include "core/value_text.h"

namespace kantrel::record {

namespace {

std::string_view ModeName(RecordMode mode) {
    switch (mode) {
    case RecordMode::Single:
        return "single";
    case RecordMode::Auto:
        return "auto";
    case RecordMode::Key:
        return "key";
    case RecordMode::Test:
        break;
    }
    return "test";
}

std::string CalibrationText(const RunInfo& run) {
    std::string text;
    for (const auto& [input, output] : run.calibration)
        fmt::format_to(std::back_inserter(text), "{}{} -> {}", text.empty() ? "" : "; ", input, output);
    return text;
}

} // namespace

bool OutputWorkbook::Add(const OutputDataSet& dataSet) {
    if (Size() >= kWorkbookMaxDataSets)
        return false;
    rows_.push_back(*dataSet.row);
    ExportedDataSet exported = ExportOf(dataSet);
    exported.row = &rows_.back();
    dataSets_.push_back(exported);
    return true;
}

WorkbookBytes OutputWorkbook::Build(const OutputContext& context, const RunInfo& run,
                                    const RunSummary& summary) const {
    return BuildDataSetWorkbook(ExportContextOf(context), dataSets_, RunItems(run, summary));
}

std::vector<WorkbookItem> RunItems(const RunInfo& run, const RunSummary& summary) {
    std::vector<WorkbookItem> items{{"program", "kantrel731-record", {}}, {"version", KANTREL_VERSION, {}}};
    if (run.identified) {
        items.push_back({"device_serial", run.deviceSerial, {}});
        items.push_back({"sensor_serial", run.sensorSerial, {}});
        items.push_back({"firmware", run.firmware, {}});
        items.push_back({"device_error", run.deviceError, {}});
        items.push_back({"nominal_value", {}, run.nominalValue});
        items.push_back({"unit", run.unit, {}});
        items.push_back({"calibration", CalibrationText(run), {}});
    }
    items.push_back({"averaging_ms", {}, static_cast<double>(run.averagingMs)});
    items.push_back({"mode", std::string(ModeName(run.mode)), {}});
    items.push_back({"start", run.start, {}});
    // The verdicts as the output has them: an overloaded data set did not pass.
    Statistics statistics = summary.statistics;
    statistics.pass = static_cast<std::size_t>(summary.verdicts.pass);
    statistics.low = static_cast<std::size_t>(summary.verdicts.low);
    statistics.high = static_cast<std::size_t>(summary.verdicts.high);
    for (WorkbookItem& item : StatisticsItems(statistics, summary.limits))
        items.push_back(std::move(item));
    items.push_back({"overload", {}, static_cast<double>(summary.overloaded)});
    if (summary.limits.Any())
        items.push_back({"overload_verdicts", {}, static_cast<double>(summary.verdicts.overload)});
    items.push_back({"exit_code", {}, static_cast<double>(summary.exitCode)});
    return items;
}

} // namespace kantrel::record
