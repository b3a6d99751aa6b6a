#pragma once

// --mqtt for a run of kantrel731-record: the publisher started from the command line's
// options, the instrument's identity handed to it, the tests of a --test run handed to it
// through their own outbox, and the wait for the broker's acknowledgements at the end.

#include <cstdint>
#include <memory>
#include <string>

#include "publish/mqtt_publisher.h"
#include "publish/password_file.h"
#include "publish/tests_outbox.h"
#include "record/record_options.h"
#include "record/run_report.h"

namespace kantrel::record {

class Console;

struct PublishingStart {
    std::unique_ptr<MqttPublisher> publisher; // null without --mqtt or after an error
    std::unique_ptr<TestsOutbox> tests;       // --test: the run's tests go out through it
    std::string error;                        // a usage error (exit 2)
};

// The publisher for the recordings in `folder`, started; it connects once it knows the
// instrument. `tests`: a --test run, whose tests are published as well. A failure of the
// broker is said on the console.
PublishingStart StartPublishing(const MqttRunOptions& options, const std::string& folder,
                                const std::string& decimalSeparator, bool tests, Console& console);

// After SIGTERM or SIGINT the wait for the broker lasts at most this long.
inline constexpr std::int64_t kDrainAfterSignalMs = 1000;

// Ends the tests file, waits up to `drainMs` for the acknowledgements (after `stopSignal`
// at most kDrainAfterSignalMs) and says what is left and for whom: what the next run
// sends, what waits for another destination, what was refused, skipped or never
// recorded (`notRecorded`: data sets the flight recording could not take). The counts.
MqttCounts FinishPublishing(PublishingStart& publishing, std::int64_t drainMs, int stopSignal,
                            std::int64_t notRecorded, Console& console);

} // namespace kantrel::record
