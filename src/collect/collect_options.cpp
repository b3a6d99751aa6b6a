/*
 * Turns the collector's argument list into a CollectOptions value, and derives default names and
 * subscription topics from those options. ParseCollectCommandLine only fills its result: it walks
 * the arguments once, keeps the first error and stops there, then checks the options that depend
 * on each other. TopicFilterProblem serves the --mqtt-topic check, and CollectSubscriptions turns
 * the filter and share group into three topic filters for the broker.
 */
#include "collect/collect_options.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "core/file_paths.h"
#include "core/host_identity.h"
#include "publish/mqtt_topic.h"
#include "recording/recording_file.h"

namespace kantrel {

namespace {

// The whole text must be a decimal number of at least 1, so "100" gives 100 while "", "100ms",
// "+5", "-5", "0" or a value beyond int64 all give nullopt.
std::optional<std::int64_t> PositiveNumber(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::string> TopicFilterProblem(const std::string& filter) {
    std::string levels;
    // Splits at every '/', a trailing one included, so empty levels are kept: "kantrel731/+" gives
    // "kantrel731" and "+", and "a/" gives "a" and an empty level.
    for (std::size_t at = 0; at <= filter.size();) {
        const std::size_t end = std::min(filter.find('/', at), filter.size());
        const std::string level = filter.substr(at, end - at);
        // '+' is judged here and only as a whole level: "kantrel+/x" is refused, "kantrel731/+"
        // passes.
        if (level.find('+') != std::string::npos && level != "+")
            return "a topic prefix takes '+' only as a whole level (kantrel731/+)";
        // Each '+' level is handed on as the plain word any, so "kantrel731/+" is judged by
        // TopicPrefixProblem as "kantrel731/any"; every other rule is left to that function.
        levels += (at > 0 ? "/" : "") + (level == "+" ? std::string("any") : level);
        at = end + 1;
    }
    return TopicPrefixProblem(levels);
}

std::string DefaultCollectClientId() {
    return "kantrel731-collect-" + HostName();
}

std::optional<std::string> DefaultCollectDatabase() {
    const auto recordings = RecordingsFolderPath();
    if (!recordings)
        return std::nullopt;
    // When RecordingsFolderPath gives nothing, there is no default and nullopt is passed on.
    return FolderOf(*recordings) + "/lab.sqlite";
}

std::vector<std::string> CollectSubscriptions(const CollectOptions& options) {
    std::vector<std::string> topics;
    for (const char* leaf : {"datasets", "tests", "status"}) {
        // One more '+' stands for the serial level before the leaf: "kantrel731/+" gives
        // "kantrel731/+/+/datasets", and with share "lab" "$share/lab/kantrel731/+/+/datasets".
        const std::string topic = fmt::format("{}/+/{}", options.topicFilter, leaf);
        topics.push_back(options.share.empty() ? topic : fmt::format("$share/{}/{}", options.share, topic));
    }
    return topics;
}

CollectCommandLine ParseCollectCommandLine(const std::vector<std::string>& args) {
    CollectCommandLine result;
    CollectOptions& o = result.options;
    // Only the first error is kept; the loop below also stops once one is set, so later arguments
    // are not read.
    const auto fail = [&](std::string error) {
        if (result.error.empty())
            result.error = std::move(error);
    };
    for (std::size_t i = 0; i < args.size() && result.error.empty(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Only long options are split at '=': "--batch=200" gives the name "--batch" and the value
        // "200", while "-q=1" stays one unknown name.
        if (const std::size_t equals = name.find('=');
            name.starts_with("--") && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        if (name == "--help" || name == "-h") {
            result.help = true;
            continue;
        }
        if (name == "--version") {
            result.version = true;
            continue;
        }
        if (name == "--quiet" || name == "-q") {
            o.quiet = true;
            continue;
        }
        if (name == "--mqtt-password") {
            fail("--mqtt-password: a password on the command line can be read by every user of the computer; "
                 "put it in a file and give --mqtt-password-file FILE");
            continue;
        }
        static const char* const kValued[] = {
            "--mqtt",  "--mqtt-topic", "--mqtt-user", "--mqtt-password-file", "--mqtt-ca", "--client-id",
            "--share", "--db",         "--batch",     "--batch-ms",           "--queue"};
        // The error quotes the argument as typed, "=value" included.
        if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued)) {
            fail(fmt::format("unknown option {}", args[i]));
            continue;
        }
        // Without an inline value the following argument is the value, taken as it stands even
        // when it begins with "--".
        if (!inlineValue && i + 1 >= args.size()) {
            fail(name + " needs a value");
            continue;
        }
        const std::string value = inlineValue ? *inlineValue : args[++i];
        if (name == "--mqtt") {
            const MqttUrl url = ParseMqttUrl(value);
            if (!url.endpoint)
                fail(url.error);
            else
                o.endpoint = *url.endpoint;
        } else if (name == "--mqtt-topic") {
            if (const auto problem = TopicFilterProblem(value))
                fail("--mqtt-topic: " + *problem);
            o.topicFilter = value;
        } else if (name == "--mqtt-user") {
            o.user = value;
        } else if (name == "--mqtt-password-file") {
            o.passwordFile = value;
        } else if (name == "--mqtt-ca") {
            o.caFile = value;
        } else if (name == "--client-id") {
            // 65535 bytes is the most a length-prefixed MQTT string can hold.
            if (value.empty() || value.size() > 65535)
                fail("--client-id takes a name of 1 to 65535 bytes");
            o.clientId = value;
        } else if (name == "--share") {
            // A shared subscription's group name is a single topic level, and MQTT 5 does not
            // allow these characters in it.
            if (value.empty() || value.find_first_of("/+#") != std::string::npos)
                fail("--share takes a group name without '/', '+' and '#'");
            o.share = value;
        } else if (name == "--db") {
            if (value.empty())
                fail("--db needs a postgresql:// address or a file");
            o.database = value;
        } else {
            // Only --batch, --batch-ms and --queue reach this branch; each takes a number of at
            // least 1.
            const auto number = PositiveNumber(value);
            if (!number) {
                fail(fmt::format("{} takes a whole number of at least 1, not \"{}\"", name, value));
                continue;
            }
            if (name == "--batch")
                o.batchMessages = static_cast<std::size_t>(*number);
            else if (name == "--batch-ms")
                o.batchWait = std::chrono::milliseconds(*number);
            else
                o.maxQueued = static_cast<std::size_t>(*number);
        }
    }
    // These checks come after the loop so the options may be given in any order, e.g. --mqtt-ca
    // before --mqtt.
    if (result.error.empty() && !o.caFile.empty() && !o.endpoint.tls)
        fail("--mqtt-ca needs an mqtts:// broker");
    if (result.error.empty() && !o.passwordFile.empty() && o.user.empty())
        fail("--mqtt-password-file needs --mqtt-user");
    return result;
}

// The defaults printed here are written out by hand, so a changed default in CollectOptions must
// be repeated in this text.
std::string CollectUsage() {
    return "Usage: kantrel731-collect [OPTION]...\n"
           "Stores the data sets, tests and states that benches publish to an MQTT broker in a\n"
           "database, and tells each bench what is stored.\n"
           "\n"
           "  --mqtt URL          the broker: mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT]\n"
           "                      (8883); default mqtt://localhost\n"
           "  --mqtt-topic PREFIX the benches' topic prefix; '+' stands for any level\n"
           "                      (default kantrel731/+: every bench on its default prefix)\n"
           "  --mqtt-user NAME    log in as NAME\n"
           "  --mqtt-password-file FILE  the password: the first line of FILE\n"
           "  --mqtt-ca FILE      mqtts: trust the certificate authorities in FILE (PEM)\n"
           "  --client-id ID      the broker keeps the session of ID while the collector is\n"
           "                      away (default kantrel731-collect-HOST NAME)\n"
           "  --share GROUP       share the messages with the other collectors of GROUP\n"
           "                      (MQTT 5 shared subscription): each message goes to one\n"
           "  --db TARGET         postgresql://USER@HOST/DATABASE (PostgreSQL) or a file\n"
           "                      (SQLite); default ~/.local/share/kantrel731/lab.sqlite\n"
           "  --batch N           at most N messages per transaction (5000)\n"
           "  --batch-ms MS       a transaction at least every MS milliseconds (100)\n"
           "  --queue N           keep at most N messages received and not yet stored\n"
           "                      (50000); the broker keeps the rest\n"
           "  -q, --quiet         say only failures\n"
           "  -h, --help          this text\n"
           "      --version       the program's version\n"
           "\n"
           "Exit status: 0 after SIGTERM or SIGINT, 1 when the database cannot be opened, 2\n"
           "for a wrong command line.\n";
}

} // namespace kantrel
