#include "record/record_publishing.h"

#include <fmt/format.h>

#include "recording/recording_state.h"
#include "record/console_report.h"

namespace kantrel::record {

PublishingStart StartPublishing(const MqttRunOptions& options, const std::string& folder,
                                const std::string& decimalSeparator, bool tests, Console& console) {
    PublishingStart start;
    if (options.url.empty())
        return start;
    PublisherOptions p;
    p.endpoint = *ParseMqttUrl(options.url).endpoint; // checked with the command line
    p.folder = folder;
    p.topicPrefix = options.topic;
    p.user = options.user;
    p.live = options.live;
    p.program = "kantrel731-record";
    p.decimalSeparator = decimalSeparator;
    if (!options.passwordFile.empty() && !ReadPasswordFile(options.passwordFile, p.password, start.error))
        return start;
    // Checked now: a file that cannot be used would only fail at the first connection, out
    // of sight, and a pipe there would hang the connection's thread.
    if (!options.caFile.empty())
        if (auto problem = CaFileProblem(options.caFile)) {
            start.error = *problem;
            return start;
        }
    p.caFile = options.caFile;
    p.report = [&console](std::string text) { console.Error("kantrel731-record: " + text + "\n"); };
    start.publisher = std::make_unique<MqttPublisher>(std::move(p));
    start.publisher->Start();
    if (tests)
        start.tests = std::make_unique<TestsOutbox>(*start.publisher, folder, [&console](std::string text) {
            console.Error("kantrel731-record: " + text + "\n");
        });
    return start;
}

void FinishPublishing(PublishingStart& publishing, std::int64_t drainMs, Console& console) {
    if (publishing.tests)
        publishing.tests->Close();
    MqttPublisher& publisher = *publishing.publisher;
    const std::int64_t left = publisher.Finish(std::chrono::milliseconds(drainMs));
    const std::int64_t tests = std::min(left, publisher.WaitingTests());
    if (left <= 0)
        return;
    std::string what = tests < left ? DataSetsText(left - tests) : std::string();
    if (tests > 0)
        what += fmt::format("{}{} test{}", what.empty() ? "" : " and ", tests, tests == 1 ? "" : "s");
    console.Error(fmt::format("kantrel731-record: MQTT: the broker has not acknowledged {} yet; the next "
                              "run that publishes sends them\n",
                              what));
}

} // namespace kantrel::record
