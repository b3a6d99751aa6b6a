/*
 * Builds the MQTT publisher for a recording run from the command-line options and, at the end,
 * waits for it and reports what could not be delivered. StartPublishing returns an empty
 * PublishingStart when no URL was given, an error text when the password or CA file cannot be
 * used, and otherwise a started publisher plus, for test runs, an outbox bound to it.
 * FinishPublishing then takes that same PublishingStart and needs its publisher to be set. It
 * closes the outbox before the publisher's final wait, then turns the publisher's counts into
 * console lines and an MqttCounts.
 */
#include "record/record_publishing.h"

#include <algorithm>
#include <csignal>
#include <fmt/format.h>

#include "core/counted_text.h"
#include "record/console_report.h"
#include "record/exit_code.h"
#include "recording/recording_state.h"

namespace kantrel::record {

PublishingStart StartPublishing(const MqttRunOptions& options, const std::string& folder,
                                const std::string& decimalSeparator, bool tests, Console& console) {
    PublishingStart start;
    // With no URL, both pointers stay null and the error stays empty, which is how a run without
    // publishing is told apart from a failed start.
    if (options.url.empty())
        return start;
    PublisherOptions p;
    p.endpoint = *ParseMqttUrl(options.url).endpoint; // checked with the command line
    p.folder = folder;
    p.topicPrefix = options.topic;
    p.user = options.user;
    p.live = options.live;
    p.confirmStored = options.confirmStored;
    p.program = "kantrel731-record";
    p.decimalSeparator = decimalSeparator;
    // When the password file cannot be read, ReadPasswordFile fills start.error and no publisher
    // is created.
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
    // The report callback keeps a reference to the console, so the console must outlive the
    // publisher.
    p.report = [&console](std::string text) { console.Error("kantrel731-record: " + text + "\n"); };
    start.publisher = std::make_unique<MqttPublisher>(std::move(p));
    // The publisher is started before the outbox is made, because the outbox is built on the
    // running publisher.
    start.publisher->Start();
    if (tests)
        start.tests = std::make_unique<TestsOutbox>(*start.publisher, folder, [&console](std::string text) {
            console.Error("kantrel731-record: " + text + "\n");
        });
    return start;
}

namespace {

// "12 data sets", "1 test", "12 data sets and 1 test".
std::string DataSetsAndTests(std::int64_t all, std::int64_t tests) {
    // The clamp keeps all - tests from going negative: all 13 and tests 1 gives "12 data sets and
    // 1 test", and all 3 and tests 5 gives just "3 tests".
    tests = std::min(all, tests);
    std::string what = tests < all ? DataSetsText(all - tests) : std::string();
    if (tests > 0)
        what += (what.empty() ? "" : " and ") + CountedText(tests, "test");
    return what;
}

void Say(Console& console, const std::string& text) {
    console.Error("kantrel731-record: MQTT: " + text + "\n");
}

} // namespace

MqttCounts FinishPublishing(PublishingStart& publishing, std::int64_t drainMs, int stopSignal,
                            std::int64_t notRecorded, Console& console) {
    // Closing the outbox first hands its last tests to the publisher before Finish begins the
    // wait.
    if (publishing.tests)
        publishing.tests->Close();
    MqttPublisher& publisher = *publishing.publisher;
    // Only SIGTERM or SIGINT shortens the wait, and only when the requested wait is longer. For
    // example, drainMs 5000 after SIGINT waits 1000 ms, while drainMs 500 keeps 500.
    const bool cut = (stopSignal == SIGTERM || stopSignal == SIGINT) && drainMs > kDrainAfterSignalMs;
    publisher.Finish(std::chrono::milliseconds(cut ? kDrainAfterSignalMs : drainMs));
    const PublisherCounts counts = publisher.Counts();
    if (counts.waiting > 0)
        Say(console,
            fmt::format(
                "{} {} yet{}; the next run that publishes to it with "
                "this topic prefix and user sends them{}",
                publisher.Options().confirmStored ? "the lab's collector has not confirmed as stored"
                                                  : "the broker has not acknowledged",
                DataSetsAndTests(counts.waiting, counts.waitingTests),
                counts.refused > 0 ? " (it refused some, said above: they are sent again once it "
                                     "takes them)"
                                   : "",
                cut ? fmt::format(" ({} cut the wait for the broker to a second)", StopSignalName(stopSignal))
                    : std::string()));
    // Each other destination gets its own line with its line count.
    for (const auto& [destination, lines] : counts.waitingElsewhere)
        Say(console,
            fmt::format("{} wait for another destination ({}); a run that publishes there sends them",
                        CountedText(lines, "line"), destination));
    if (counts.rejected > 0)
        Say(console, fmt::format("{} can never be sent (said above): skipped, never published",
                                 CountedText(counts.rejected, "line")));
    if (notRecorded > 0)
        Say(console, fmt::format("{} could not enter the flight recording and will never be published",
                                 DataSetsText(notRecorded)));
    // The stored count is only given when confirmation of storage was asked for; otherwise it
    // stays empty.
    return {
        counts.published, counts.waiting,
        counts.rejected,  notRecorded,
        counts.refused,   publisher.Options().confirmStored ? std::optional(counts.stored) : std::nullopt};
}

} // namespace kantrel::record
