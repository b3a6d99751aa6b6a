// The --mqtt options of kantrel731-record and the password file.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "record/record_options.h"
#include "record/record_publishing.h"
#include "support/test_environment.h"

namespace kantrel::record {
namespace {

// Checks how the recorder's command-line parser fills the MQTT run options and reports their
// misuse, and how a password is read from its file. Parse splits a line at whitespace, puts a
// fixed program name in front and hands the word list to ParseRecordCommandLine. Each table-driven
// test then either runs a check on the parsed options or looks for a fragment of the error
// message, with SCOPED_TRACE naming the failing case. The password test reuses one file in the
// test folder and rewrites it before each case.
ParsedCommandLine Parse(const std::string& line) {
    std::vector<std::string> args = {"kantrel731-record"};
    std::istringstream words(line);
    for (std::string word; words >> word;)
        args.push_back(word);
    return ParseRecordCommandLine(args);
}

TEST(RecordMqttOptions, ValuesAndDefaults) {
    struct Case {
        const char* line;
        std::function<void(const MqttRunOptions&)> check;
    };
    // Each case must parse cleanly, and its lambda checks only the fields that case sets. The
    // drain time is given in seconds and stored in ms, and a decimal comma is accepted: "2,5"
    // becomes 2500 ms. Without --mqtt the drain is 10000 ms, no URL is set, and confirmStored is
    // false. The "broker" value also leaves confirmStored false.
    const Case cases[] = {
        {"--auto",
         [](const MqttRunOptions& m) {
             EXPECT_EQ(m.url, "");
             EXPECT_EQ(m.drainMs, 10000);
             EXPECT_FALSE(m.live);
             EXPECT_FALSE(m.confirmStored);
         }},
        {"--mqtt mqtt://b --mqtt-confirm stored",
         [](const MqttRunOptions& m) { EXPECT_TRUE(m.confirmStored); }},
        {"--mqtt mqtt://b --mqtt-confirm=broker",
         [](const MqttRunOptions& m) { EXPECT_FALSE(m.confirmStored); }},
        {"--mqtt mqtt://broker.lab:1884 --mqtt-topic lab/bench3 --mqtt-user bench --mqtt-password-file "
         "pw.txt",
         [](const MqttRunOptions& m) {
             EXPECT_EQ(m.url, "mqtt://broker.lab:1884");
             EXPECT_EQ(m.topic, "lab/bench3");
             EXPECT_EQ(m.user, "bench");
             EXPECT_EQ(m.passwordFile, "pw.txt");
         }},
        {"--mqtt=mqtts://broker --mqtt-ca=lab-ca.pem --mqtt-live",
         [](const MqttRunOptions& m) {
             EXPECT_EQ(m.caFile, "lab-ca.pem");
             EXPECT_TRUE(m.live);
         }},
        {"--mqtt mqtt://b --mqtt-drain 0", [](const MqttRunOptions& m) { EXPECT_EQ(m.drainMs, 0); }},
        {"--mqtt mqtt://b --mqtt-drain 2,5", [](const MqttRunOptions& m) { EXPECT_EQ(m.drainMs, 2500); }},
        // A --test run publishes its tests.
        {"--mqtt mqtt://b --test --start-above 5",
         [](const MqttRunOptions& m) { EXPECT_EQ(m.url, "mqtt://b"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ParsedCommandLine parsed = Parse(c.line);
        // ASSERT returns from the whole test body, so a parse error also ends the cases that
        // follow. The check never runs on the options of a failed parse.
        ASSERT_EQ(parsed.error, "");
        c.check(parsed.options.mqtt);
    }
}

TEST(RecordMqttOptions, UsageErrorsSayWhatIsWrong) {
    struct Case {
        const char* line;
        const char* errorPart;
    };
    // Every line here must fail to parse. Only a fragment of the message is pinned, so the wording
    // around it may change. The --mqtt-* options are refused without a URL. A password given on
    // the command line, in either spelling, is refused with a pointer to --mqtt-password-file. A
    // topic prefix may not hold the wildcards or begin with $.
    const Case cases[] = {
        {"--mqtt broker.lab", "use mqtt://host[:port]"},
        {"--mqtt mqtt://broker:99999", "1 to 65535"},
        {"--mqtt", "--mqtt needs a value"},
        {"--mqtt-password s3cret", "--mqtt-password-file FILE"},
        {"--mqtt-password=s3cret", "--mqtt-password-file FILE"},
        {"--mqtt-user bench", "--mqtt-user needs --mqtt URL"},
        {"--mqtt-live", "--mqtt-live needs --mqtt URL"},
        {"--mqtt-drain 5", "--mqtt-drain needs --mqtt URL"},
        {"--mqtt-confirm stored", "--mqtt-confirm needs --mqtt URL"},
        {"--mqtt mqtt://b --mqtt-confirm database",
         "--mqtt-confirm takes broker or stored, not \"database\""},
        {"--mqtt mqtt://b --mqtt-drain -1", "0 to 86400 seconds"},
        {"--mqtt mqtt://b --mqtt-topic lab/#",
         "--mqtt-topic: a topic prefix cannot hold the wildcards # and +"},
        {"--mqtt mqtt://b --mqtt-topic $SYS/x",
         "--mqtt-topic: a topic beginning with $ belongs to the broker"},
        {"--mqtt mqtt://b --mqtt-ca ca.pem", "--mqtt-ca needs an mqtts:// broker"},
        {"--mqtt mqtt://b --no-flight-recorder", "cannot go with --no-flight-recorder"},
        {"--mqtt mqtt://b --mqtt-user=", "--mqtt-user needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string error = Parse(c.line).error;
        // Find on an empty error gives npos, so a line that parses cleanly fails here too.
        // Streaming the error shows the whole message on failure.
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}

TEST(RecordMqttOptions, PasswordIsTheFirstLineOfItsFile) {
    // Only the first line of the file counts. A trailing \n or \r\n is dropped, while spaces
    // inside the line are kept.
    struct Case {
        const char* name;
        std::string bytes;
        const char* password;
    } cases[] = {
        {"line end", "s3cret\n", "s3cret"},
        {"Windows line end", "s3cret\r\nsecond line\r\n", "s3cret"},
        {"no line end", "s3 cret", "s3 cret"},
        {"empty", "", ""},
    };
    // Every case overwrites this same file, so no case sees bytes left over from an earlier one.
    const std::string path = test::TestFolder() + "/password";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFileBytes(path, c.bytes);
        std::string password, error;
        // An empty file still reads successfully and yields an empty password. The reader leaves
        // it to its caller to judge an empty password.
        ASSERT_TRUE(ReadPasswordFile(path, password, error)) << error;
        EXPECT_EQ(password, c.password);
    }
}

} // namespace
} // namespace kantrel::record
