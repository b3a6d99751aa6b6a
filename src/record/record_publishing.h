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

// Ends the tests file, waits for the acknowledgements and says what is left for the next run.
void FinishPublishing(PublishingStart& publishing, std::int64_t drainMs, Console& console);

} // namespace kantrel::record
