#pragma once

// --mqtt tied to a run of kantrel731-record: the publisher started on the recordings
// folder, the flight recording as its outbox, the live values at the window's refresh
// rate, and the instrument's identity handed over with the first data set or test.

#include <memory>
#include <string>

#include "platform/system_regional_settings.h"
#include "record/record_options.h"
#include "record/record_publishing.h"
#include "recording/flight_recorder.h"

namespace kantrel {
class MainThreadTimer;
} // namespace kantrel

namespace kantrel::record {

class Console;
class EventLoop;
class RecordingRun;
class RecordWindow;

// Starts the publisher into `publishing`. The usage error that keeps the run from
// starting (no recordings folder, a password or CA file that cannot be used); empty when
// it started.
std::string StartRunPublishing(const RecordOptions& options, const std::string& decimalSeparator,
                               PublishingStart& publishing, Console& console);

// The publisher sends from the flight recording: the recorder tells it of each new
// recording and keeps what is not published yet. Publishing ends before the summary,
// which counts what it delivered: first every data set the run recorded is written into
// the flight recording it is sent from.
void SendFromFlightRecording(RecorderOptions& recorderOptions, RecordingRun& run, PublishingStart& publishing,
                             std::unique_ptr<FlightRecorder>& recorder, const RecordOptions& options,
                             Console& console);

// Each data set the run keeps goes into the flight recording, each test into the tests
// outbox; the first of either names the instrument to the publisher, whose serial names
// the topics.
void HandAcceptedToRecorderAndPublisher(RecordingRun& run, PublishingStart& publishing,
                                        std::unique_ptr<FlightRecorder>& recorder, RecordWindow& window);

// --mqtt-live: the live values at the window's refresh rate, as long as the timer lives
// and the run measures. Null without it.
std::unique_ptr<MainThreadTimer> StartLiveValues(const RecordOptions& options, PublishingStart& publishing,
                                                 EventLoop& loop, SystemRegionalSettings& regional);

} // namespace kantrel::record
