/*
 * Connects a TestsRecord to the publisher: each new tests file the record starts is passed to
 * MqttPublisher::TestsFileStarted, and each write failure goes to `report` with an "MQTT:" prefix
 * and a note that the test is not published.
 */
#include "publish/tests_outbox.h"

#include "publish/mqtt_publisher.h"

namespace kantrel {

TestsOutbox::TestsOutbox(MqttPublisher& publisher, std::string folder,
                         std::function<void(std::string)> report)
    : record_(std::move(folder),
              {.started = [&publisher](const std::string& name) { publisher.TestsFileStarted(name); },
               .failed = [report = std::move(report)](const std::string& problem) {
                   // Without a report function, write failures are dropped unsaid.
                   if (report)
                       report("MQTT: " + problem + ". The test is not published.");
               }}) {}

TestsOutbox::~TestsOutbox() {
    // The record is closed here too, so the publisher may finish the file even when Close was not
    // called first.
    Close();
}

} // namespace kantrel
