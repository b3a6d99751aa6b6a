#include "record/run_files.h"

#include "record/console_report.h"

namespace kantrel::record {

namespace {

bool OpenAndEmpty(OutputFile& file, const std::string& path, Console& console) {
    if (file.Open(path))
        return true;
    console.Error("kantrel731-record: " + file.Error() + "\n");
    return false;
}

} // namespace

bool RunFiles::Open(const RecordOptions& options, const std::string& station, Console& console) {
    bool opened = OpenAndEmpty(output_, options.outPath, console);
    if (!options.summaryPath.empty())
        opened = OpenAndEmpty(summary_, options.summaryPath, console) && opened;
    if (!options.junitPath.empty()) {
        junitOpened_ = junit_.Open(options.junitPath, station);
        if (!junitOpened_) {
            console.Error("kantrel731-record: " + junit_.Error() + "\n");
            opened = false;
        }
    }
    openFailed_ = !opened;
    return opened;
}

int RunFiles::Finish(RunOutcome outcome, RunSummary summary, const RunInfo& info, double seconds,
                     const std::string& runError, Console& console) {
    outcome.outputFailed = outcome.outputFailed || openFailed_;
    // A report whose cases could not be written has closed its temporary file: Finish says so.
    if (junitOpened_ && !junit_.Finish(info, seconds, ExitCodeFor(outcome), runError)) {
        console.Error("kantrel731-record: " + junit_.Error() + "\n");
        outcome.outputFailed = true;
    }
    if (summary_.IsOpen()) {
        summary.exitCode = ExitCodeFor(outcome);
        summary_.Append(FormatSummaryObject(summary) + "\n");
        if (!summary_.Close()) {
            console.Error("kantrel731-record: " + summary_.Error() + "\n");
            outcome.outputFailed = true;
        }
    }
    return ExitCodeFor(outcome);
}

} // namespace kantrel::record
