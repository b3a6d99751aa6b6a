/*
 * Routes the flight recorder's reports to the console and, after a failed output, points at the
 * recording that holds the run. Failures go to Console::Error and recovery offers to
 * Console::Info, each with the program's prefix. The naming step reads the writer's current file
 * and its dropped count.
 */
#include "record/run_flight_recorder.h"

#include <fmt/format.h>
#include <string>
#include <utility>

#include "core/counted_text.h"
#include "record/console_report.h"
#include "recording/recording_file.h"
#include "recording/recording_recovery.h"

namespace kantrel::record {

std::unique_ptr<FlightRecorder> StartRunFlightRecorder(RecorderOptions options, Console& console) {
    options.report = [&console](std::string text) { console.Error("kantrel731-record: " + text + "\n"); };
    options.offer = [&console](RecoveryOffer offer) {
        console.Info("kantrel731-record: " + RecoveryMessage(offer) +
                     "\nThe window offers them at its next start.\n");
    };
    return StartFlightRecorder(std::move(options));
}

void NameTheRecording(Console& console, FlightRecorder* recorder, std::int64_t recorded) {
    if (recorder == nullptr || recorded == 0)
        return;
    const auto folder = RecordingsFolderPath();
    RecordingWriter& writer = recorder->writer();
    const std::string name = writer.CurrentFile();
    // Nothing is said unless the folder and file name are known and no data set was dropped, since
    // otherwise the recording does not hold every data set.
    if (!folder || name.empty() || writer.DroppedDataSets() != 0)
        return;
    console.Error(
        fmt::format("kantrel731-record: all {} of the run are in the flight recording {}/{}\n",
                    CountedText(recorded, "data set"), *folder, name));
}

} // namespace kantrel::record
