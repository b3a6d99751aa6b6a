/*
 * Writes a run's data sets into an xlsx workbook as they arrive. When the run ends it adds a sheet
 * with the run's fields and summary and delivers the file. OutputWorkbook creates its
 * DataSetWorkbookWriter lazily, on the first Add or in Finish, so a run without data sets still
 * gives a workbook. Finish can run once: it moves the writer out and lets it close the workbook in
 * a temporary file. It then replaces outPath with that file through SaveFileReplacingStreamed, or
 * streams it into the OutputFile part by part. RunItems assembles the second sheet's rows.
 */
#include "record/output_format_workbook.h"

#include <cerrno>
#include <filesystem>
#include <fmt/format.h>
#include <functional>

#include "core/regular_file_read.h"
#include "core/replace_file.h"
#include "core/value_text.h"
#include "record/output_file.h"

namespace kantrel::record {

namespace {

// Test is returned after the switch, so any value not matched above also reads as "test".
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

// Passes the file's bytes to `put` part by part: false when it could not be read or `put`
// returned false.
bool CopyFileInParts(const std::string& path, const std::function<bool(std::string_view)>& put) {
    // ReadRegularFileInParts gives an error text, so an empty result means every part was read and
    // accepted.
    return ReadRegularFileInParts(path, put).empty();
}

constexpr std::string_view kUnreadable =
    "The workbook could not be built: its temporary file could not be read";

std::string SaveReplacing(const std::string& workbook, const std::string& outPath) {
    std::error_code error;
    // The size is taken first because the streamed save is told how many bytes it will get.
    const std::uintmax_t size = std::filesystem::file_size(workbook, error);
    if (error)
        return std::string(kUnreadable);
    bool readFailed = false;
    const SaveResult saved = SaveFileReplacingStreamed(outPath, size, [&](int fd) {
        int writeError = 0;
        // readFailed is set only when the copy stopped for a reason other than a write error, so a
        // failed write is reported as the save's own error and not as an unreadable file.
        readFailed = !CopyFileInParts(workbook, [&](std::string_view part) {
            writeError = WriteAllBytes(fd, part, fileCalls());
            return writeError == 0;
        }) && writeError == 0;
        // The callback returns an errno-style code: the write error first, EIO for a failed read,
        // 0 for success.
        return writeError != 0 ? writeError : readFailed ? EIO : 0;
    });
    // A read failure takes precedence over what the save reports, so the message names the
    // temporary file as the cause.
    if (readFailed)
        return std::string(kUnreadable);
    // An empty text means the workbook is saved.
    return saved ? std::string() : saved.error;
}

} // namespace

OutputWorkbook::OutputWorkbook(std::string temporaryParent) : temporaryParent_(std::move(temporaryParent)) {}

OutputWorkbook::~OutputWorkbook() = default;

void OutputWorkbook::Begin(const OutputContext& context) {
    DataSetWorkbookWriter::Options options;
    // constantMemory lets each row leave memory once the next one is written; the temporary files
    // go under temporaryParent_.
    options.constantMemory = true;
    options.temporaryParent = temporaryParent_;
    writer_ = std::make_unique<DataSetWorkbookWriter>(ExportContextOf(context), options);
}

bool OutputWorkbook::Add(const OutputContext& context, const OutputDataSet& dataSet) {
    // After Finish the writer is gone, so any further data set is refused.
    if (finished_)
        return false;
    if (!writer_)
        Begin(context);
    const bool added = writer_->Add(ExportOf(dataSet));
    // size_ copies the writer's count, so Size still answers after Finish has released the writer.
    size_ = writer_->Size();
    return added;
}

std::string OutputWorkbook::Finish(const OutputContext& context, const RunInfo& run,
                                   const RunSummary& summary, const std::string& outPath,
                                   OutputFile& output) {
    if (finished_)
        return "The workbook was finished before";
    // The workbook is marked finished before any work, so even a failed Finish cannot be run
    // again.
    finished_ = true;
    if (!writer_)
        Begin(context);
    // The temporary files go when this returns, on every way out.
    const std::unique_ptr<DataSetWorkbookWriter> writer = std::move(writer_);
    const DataSetWorkbookWriter::Finished workbook = writer->Finish(RunItems(run, summary));
    if (!workbook)
        return workbook.error;
    if (!outPath.empty())
        return SaveReplacing(workbook.path, outPath);
    // Without an out path the workbook goes into output, each part flushed at once; a false Flush
    // stops the copy.
    const bool copied = CopyFileInParts(workbook.path, [&output](std::string_view part) {
        output.Append(part);
        return output.Flush();
    });
    // When output has failed, output reports that failure itself, so kUnreadable comes only from a
    // read failure while output is still sound.
    if (!copied && !output.Failed())
        return std::string(kUnreadable);
    return {};
}

std::vector<WorkbookItem> RunItems(const RunInfo& run, const RunSummary& summary) {
    std::vector<WorkbookItem> items{{"program", "kantrel731-record", {}}, {"version", KANTREL_VERSION, {}}};
    // The instrument's fields appear only when it was identified; the trace fields, the settings
    // and the summary always follow.
    if (run.identified) {
        items.push_back({"device_serial", run.deviceSerial, {}});
        items.push_back({"sensor_serial", run.sensorSerial, {}});
        items.push_back({"firmware", run.firmware, {}});
        items.push_back({"device_error", run.deviceError, {}});
        items.push_back({"nominal_value", {}, run.nominalValue});
        items.push_back({"unit", run.unit, {}});
        items.push_back({"calibration", CalibrationText(run), {}});
    }
    items.push_back({"dut_serial", run.dutSerial, {}});
    items.push_back({"station", run.station, {}});
    items.push_back({"operator", run.operatorName, {}});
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
