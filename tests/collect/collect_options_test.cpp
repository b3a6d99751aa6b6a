// The collector's command line.

#include <gtest/gtest.h>

#include "collect/collect_options.h"

namespace kantrel {
namespace {

TEST(CollectOptions, WrongCommandLinesSayWhy) {
    const struct {
        std::vector<std::string> args;
        const char* error; // a part of it
    } cases[] = {
        {{"--mqtt", "http://x"}, "mqtt"},
        {{"--mqtt"}, "--mqtt needs a value"},
        {{"--mqtt-topic", "lab/#"}, "--mqtt-topic"},
        {{"--mqtt-topic", "lab/a+"}, "'+' only as a whole level"},
        {{"--mqtt-topic", "$SYS/x"}, "belongs to the broker"},
        {{"--mqtt-password", "x"}, "--mqtt-password-file"},
        {{"--mqtt-password-file", "f"}, "needs --mqtt-user"},
        {{"--mqtt-ca", "ca.pem"}, "needs an mqtts:// broker"},
        {{"--share", "a/b"}, "--share"},
        {{"--batch", "0"}, "at least 1"},
        {{"--batch-ms", "x"}, "whole number"},
        {{"--db", ""}, "--db"},
        {{"--frobnicate"}, "unknown option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const CollectCommandLine line = ParseCollectCommandLine(c.args);
        EXPECT_NE(line.error.find(c.error), std::string::npos) << line.error;
    }
}

TEST(CollectOptions, SubscriptionsCoverTheBenchesBelowTheFilterAndShareWhenAsked) {
    CollectCommandLine line =
        ParseCollectCommandLine({"--mqtt=mqtts://broker:8884", "--mqtt-topic", "lab/+", "--client-id", "c1",
                                 "--db", "postgresql://lab@db/lab", "--batch", "100", "--batch-ms", "20"});
    ASSERT_EQ(line.error, "");
    const CollectOptions& o = line.options;
    EXPECT_EQ(o.endpoint, (MqttEndpoint{"broker", 8884, true}));
    EXPECT_EQ(o.clientId, "c1");
    EXPECT_EQ(o.database, "postgresql://lab@db/lab");
    EXPECT_EQ(o.batchMessages, 100u);
    EXPECT_EQ(o.batchWait, std::chrono::milliseconds(20));
    // Each subscription appends one level and a message kind to the filter: lab/+ becomes
    // lab/+/+/datasets, lab/+/+/tests and lab/+/+/status, in that order.
    EXPECT_EQ(CollectSubscriptions(o),
              (std::vector<std::string>{"lab/+/+/datasets", "lab/+/+/tests", "lab/+/+/status"}));
    // Without --mqtt-topic the expected filter is kantrel731/+, and --share lab puts $share/lab/
    // in front of each subscription; this parse's error is not checked.
    line = ParseCollectCommandLine({"--share", "lab"});
    EXPECT_EQ(CollectSubscriptions(line.options)[0], "$share/lab/kantrel731/+/+/datasets");
}

TEST(CollectOptions, TheDefaultDatabaseIsAFileInTheUsersDataFolder) {
    // The test's environment points XDG_DATA_HOME into its own folder.
    const auto path = DefaultCollectDatabase();
    ASSERT_TRUE(path);
    // The file sits in a kantrel731 folder directly under the value of XDG_DATA_HOME.
    EXPECT_EQ(*path, std::string(std::getenv("XDG_DATA_HOME")) + "/kantrel731/lab.sqlite");
}

} // namespace
} // namespace kantrel
