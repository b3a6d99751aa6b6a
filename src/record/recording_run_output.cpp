// The output's part of a run: its start, its flushes and its end, the console's last
// lines, the summary and the outcome that decides the exit code.

#include <cstdint>
#include <fmt/format.h>
#include <utility>

#include "core/counted_text.h"
#include "files/test_results_text.h"
#include "measure/device_parameters.h"
#include "record/console_report.h"
#include "record/exit_code.h"
#include "record/output_file.h"
#include "record/recording_run.h"
#include "record/stop_signal.h"
#include "record/test_output.h"

namespace kantrel::record {

// Whatever ended the run, the output holds its start and every data set, on its disk, before
// the exit code is decided; its last part, which states the code, follows (EndOutput).
void RecordingRun::FinishOutput() {
    WriteStartOnce();
    if (publishingEnd_)
        mqtt_ = std::exchange(publishingEnd_, {})(stopSignal_);
    FlushOutput();
    if (output_.IsOpen() && !output_.Sync())
        ReportOutputFailure();
}

bool RecordingRun::EndOutput(int exitCode) {
    if (!output_.IsOpen())
        return true;
    // A last part whose place on the disk is unsure is taken back: no file says a code
    // that is not the run's.
    const std::uint64_t keep = output_.Size();
    RunSummary summary = Summary();
    summary.exitCode = exitCode;
    if (options_.format == OutputFormat::Jsonl)
        output_.Append(FormatSummaryObject(summary) + "\n");
    if (options_.format == OutputFormat::Xlsx) {
        const std::string error = workbook_.Finish(context_, runInfo_, summary, options_.outPath, output_);
        if (!error.empty()) {
            console_.Error("kantrel731-record: " + error + "\n");
            workbookFailed_ = true;
        }
    }
    if (!output_.Close(keep)) {
        ReportOutputFailure();
        return false;
    }
    return !workbookFailed_;
}

void RecordingRun::ReportEnd() {
    const char* signal = StopSignalName(stopSignal_);
    const std::string stopped = stopSignal_ != 0 ? fmt::format(" (stopped by {})", signal) : std::string();
    console_.Info(fmt::format("kantrel731-record: {} recorded{}\n", Counted(recorded_), stopped));
    if (began_) {
        // The verdicts as the output has them: an overloaded data set did not pass.
        Statistics statistics = statistics_.Result();
        statistics.pass = static_cast<std::size_t>(verdicts_.pass);
        statistics.low = static_cast<std::size_t>(verdicts_.low);
        statistics.high = static_cast<std::size_t>(verdicts_.high);
        std::string summary =
            SummaryText(statistics, LimitsOnPeak() ? options_.limits : Limits{}, context_.unit);
        if (!LimitsOnPeak()) {
            Statistics figure = limitsFigure_.Result();
            figure.pass = statistics.pass;
            figure.low = statistics.low;
            figure.high = statistics.high;
            summary += fmt::format("{}: {}", LimitsOnText(options_.test.limitsOn),
                                   SummaryText(figure, options_.limits, context_.unit));
            if (limitsFigureMissing_ > 0)
                summary += fmt::format("{} without {}\n", Counted(limitsFigureMissing_),
                                       LimitsOnText(options_.test.limitsOn));
        }
        if (overloaded_ > 0)
            summary += fmt::format("{} overloaded\n", Counted(overloaded_));
        if (cut_ > overloaded_)
            summary += fmt::format("{} cut short, without a verdict\n", Counted(cut_ - overloaded_));
        console_.Info(summary);
    }
    if (ExitCode() == kExitNothingRecorded)
        console_.Error(fmt::format("kantrel731-record: no {} (--allow-empty accepts that)\n",
                                   Testing() ? "test was completed" : "data set was recorded"));
}

// "1 data set", "3 tests": what the run records, counted.
std::string RecordingRun::Counted(std::int64_t n) const {
    return CountedText(n, Testing() ? "test" : "data set");
}

void RecordingRun::WriteStartOnce() {
    if (startWritten_ || !output_.IsOpen())
        return;
    startWritten_ = true;
    if (!began_) {
        // The readout never completed: what is known of the run, without the instrument.
        context_.format = options_.format;
        context_.sampleRateIndex = sampleRateIndex;
        context_.withVerdict = options_.limits.Any();
    }
    runInfo_.averagingMs = kAveragingCounts[static_cast<std::size_t>(ClampSampleRateIndex(sampleRateIndex))];
    runInfo_.mode = options_.mode;
    runInfo_.limits = options_.limits;
    if (options_.format == OutputFormat::Jsonl)
        output_.Append(FormatRunLine(runInfo_));
    if (options_.format == OutputFormat::Csv && options_.csvComments)
        output_.Append(FormatCsvComments(runInfo_));
    output_.Append(Testing() ? FormatTestHeader(context_, options_.test.evaluation.widthMm.has_value())
                             : FormatOutputHeader(context_));
}

RunSummary RecordingRun::Summary() const {
    RunSummary summary{statistics_.Result(),
                       options_.limits,
                       verdicts_,
                       overloaded_,
                       stopSignal_,
                       ExitCode(),
                       runInfo_.dutSerial,
                       runInfo_.station,
                       runInfo_.operatorName,
                       std::nullopt,
                       mqtt_,
                       std::nullopt};
    if (!LimitsOnPeak())
        summary.limitsFigure =
            LimitsFigureSummary{options_.test.limitsOn, limitsFigure_.Result(), limitsFigureMissing_};
    if (Testing())
        summary.cutTests = cut_;
    return summary;
}

void RecordingRun::FlushOutput() {
    if (!output_.IsOpen() || output_.Flush())
        return;
    ReportOutputFailure();
    End();
}

void RecordingRun::ReportOutputFailure() {
    if (outputErrorShown_)
        return;
    outputErrorShown_ = true;
    // Counted when the failure is seen: the data sets taken later never reach the output.
    std::string text = fmt::format("kantrel731-record: {}; {} of {} reached it", output_.Error(),
                                   output_.DataSetsWritten(), Counted(recorded_));
    console_.Error(text + "\n");
    NoteFailure(text.substr(std::string_view("kantrel731-record: ").size()));
}

RunOutcome RecordingRun::Outcome() const {
    RunOutcome o;
    o.mode = options_.mode;
    o.endless = options_.mode != RecordMode::Single && !options_.count && !options_.durationMs;
    o.stopSignal = stopSignal_;
    o.outputFailed = output_.Failed() || curvesFailed_ || workbookFailed_ || filesFailed_;
    o.workbookFull = workbookFull_;
    o.usageError = testSettingsRejected_ || usageError_;
    o.noInstrument = noInstrument_;
    o.instrumentFailed = failed_;
    o.recorded = recorded_;
    o.allowEmpty = options_.allowEmpty;
    // As the verdicts counted them: with --limits-on the peaks' statistics judge nothing.
    o.outsideLimits =
        options_.limits.Any() && verdicts_.low + verdicts_.high + verdicts_.invalid + verdicts_.overload > 0;
    o.unjudged = unjudged_;
    o.cut = cut_;
    o.overloaded = overloaded_;
    o.resourcesFailed = resourcesFailed_;
    o.publishingFailed = mqtt_ && (mqtt_->refused > 0 || mqtt_->rejected > 0 || mqtt_->notRecorded > 0);
    return o;
}

int RecordingRun::ExitCode() const {
    return ExitCodeFor(Outcome());
}

std::vector<SerialRange> RecordingRun::SavedDataSets() const {
    if (output_.Failed() || workbookFailed_ || !firstSerial_)
        return {};
    return {{*firstSerial_, lastSavedSerial_}};
}
} // namespace kantrel::record
