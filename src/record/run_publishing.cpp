/*
 * Ties MQTT publishing to a run by starting the publisher on the recordings folder and making the
 * flight recorder its outbox. It also feeds the publisher accepted data sets and tests, and offers
 * live values on a main-thread timer. The lambdas capture publishing, recorder, options, console,
 * window and regional by reference, so those objects must outlive the run and the timer.
 */
#include "record/run_publishing.h"

#include <cstdint>

#include "measure/device_parameters.h"
#include "measure/meas_data.h"
#include "platform/system_regional_settings.h"
#include "publish/dataset_message.h"
#include "record/event_loop.h"
#include "record/record_window.h"
#include "record/recording_run.h"
#include "recording/recording_file.h"

namespace kantrel::record {

std::string StartRunPublishing(const RecordOptions& options, const std::string& decimalSeparator,
                               PublishingStart& publishing, Console& console) {
    const auto folder = RecordingsFolderPath();
    // Without a recordings folder no publisher is made and the run gets the fixed usage error;
    // Test mode is passed on as a flag.
    publishing = folder ? StartPublishing(options.mqtt, *folder, decimalSeparator,
                                          options.mode == RecordMode::Test, console)
                        : PublishingStart{nullptr, nullptr,
                                          "--mqtt needs a recordings folder (HOME or XDG_DATA_HOME)"};
    // An empty string means the publisher started; otherwise the error comes from StartPublishing
    // or is the fixed one.
    return publishing.publisher ? std::string() : publishing.error;
}

void SendFromFlightRecording(RecorderOptions& recorderOptions, RecordingRun& run, PublishingStart& publishing,
                             std::unique_ptr<FlightRecorder>& recorder, const RecordOptions& options,
                             Console& console) {
    MqttPublisher* publisher = publishing.publisher.get();
    // The raw publisher pointer is called without a check, so this is only for a run whose
    // publisher started and outlives the recorder.
    recorderOptions.started = [publisher](const std::string& name, std::uint64_t headerBytes) {
        publisher->RecordingStarted(name, headerBytes);
    };
    recorderOptions.limits.keepUnpublished = true;
    run.SetPublishingEnd([&publishing, &recorder, &options, &console](int stopSignal) {
        // The hand-off and WaitUntilWritten come before the dropped count is read, so notRecorded
        // covers every data set given to the recorder. Without a recorder it stays 0.
        std::int64_t notRecorded = 0;
        if (recorder) {
            recorder->HandOff();
            recorder->writer().WaitUntilWritten();
            notRecorded = recorder->writer().DroppedDataSets();
        }
        return FinishPublishing(publishing, options.mqtt.drainMs, stopSignal, notRecorded, console);
    });
}

void HandAcceptedToRecorderAndPublisher(RecordingRun& run, PublishingStart& publishing,
                                        std::unique_ptr<FlightRecorder>& recorder, RecordWindow& window) {
    const auto identify = [&publishing, &window, &run] {
        const RunInfo& info = run.Info();
        publishing.publisher->SetIdentity({deviceParameters.deviceSerial, deviceParameters.sensorSerial,
                                           window.FirmwareText(), info.dutSerial, info.station,
                                           info.operatorName});
    };
    if (recorder)
        run.SetOnAccepted([&recorder, &publishing, identify](const tDataListArray& row) {
            if (publishing.publisher)
                identify();
            recorder->Record(row);
        });
    if (publishing.tests)
        run.SetOnTestAccepted([&publishing, identify](const std::string& testJson) {
            identify();
            publishing.tests->Add(testJson);
        });
}

std::unique_ptr<MainThreadTimer> StartLiveValues(const RecordOptions& options, PublishingStart& publishing,
                                                 EventLoop& loop, SystemRegionalSettings& regional) {
    if (!publishing.publisher || !options.mqtt.live)
        return nullptr;
    std::unique_ptr<MainThreadTimer> liveTimer = loop.CreateTimer([&publishing, &regional] {
        // Nothing is offered on a tick where measData is null; the decimal separator is read
        // afresh on each tick.
        if (measData != nullptr)
            publishing.publisher->OfferLive(
                LiveValuesMessage(*measData, deviceParameters.unitText, regional.DecimalSeparator()));
    });
    liveTimer->Start(kProcessTickMs);
    return liveTimer;
}

} // namespace kantrel::record
