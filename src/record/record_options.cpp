/*
 * Parses the recorder's command line into RecordOptions and makes its help and version texts. A
 * Parser walks the arguments once and matches each one to a plain flag, a valued option or
 * --simulate. Each setter checks its value and reports problems through Fail, which keeps only the
 * first message. After the last argument, CheckCombinations turns away options that cannot go
 * together, and CheckMqtt checks the broker options. Both are skipped when an error, --help or
 * --version came up. RecordUsageText fills the help template with words that depend on the build
 * and with limits defined in headers.
 */
#include "record/record_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <functional>
#include <string_view>

#include "core/text_encoding.h"
#include "measure/device_parameters.h"
#include "measure/test_detector.h"
#include "measure/test_evaluation.h"
#include "platform/usb_access.h"
#include "publish/mqtt_topic.h"
#include "publish/mqtt_url.h"
#include "record/exit_code.h"

namespace kantrel::record {

// What the Windows build leaves out: the workbook writer and the link to an MQTT broker.
#ifdef _WIN32
constexpr bool kWindowsBuild = true;
#else
// A constant instead of an #ifdef at each use, so the code for both builds compiles on either
// platform and the checks read as ordinary ifs.
constexpr bool kWindowsBuild = false;
#endif
// Put after an option's name to form the error for an option the Windows build refuses.
constexpr const char* kNotInWindowsBuild = "not available in the Windows build";

namespace {

// The whole text as one number, or nothing.
template <typename Number> std::optional<Number> ParseWhole(std::string_view text) {
    // from_chars must use up every character. Leading blanks, a '+' or trailing text make it fail,
    // and so does an out-of-range value, so "12abc" and "99999999999999999999" both give nothing.
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
    // Base 10 only; a leading '-' is accepted, a '+' is not.
    return ParseWhole<std::int64_t>(text);
}

// A number typed by a person: a point or a comma as decimal separator, a leading '+'.
std::optional<double> ParseDecimal(std::string_view text) {
    std::string digits(text);
    // Every comma becomes a point, so "1,5" reads as 1.5, while "1,000.5" turns into "1.000.5" and
    // fails.
    std::replace(digits.begin(), digits.end(), ',', '.');
    std::string_view view = digits;
    if (view.starts_with('+'))
        view.remove_prefix(1);
    const auto parsed = ParseWhole<double>(view);
    // from_chars accepts "inf" and "nan"; the isfinite check turns them away, as it does values
    // too large for a double.
    if (!parsed || !std::isfinite(*parsed))
        return std::nullopt;
    return parsed;
}

std::string RateList() {
    // Joins kAveragingCounts with ", " for the help text and the --rate error.
    std::string list;
    for (const int ms : kAveragingCounts)
        list += (list.empty() ? "" : ", ") + std::to_string(ms);
    return list;
}

// "  0  done, ...\n" for each exit code, as exit_code.h has them.
std::string ExitCodeList() {
    std::string list;
    for (const ExitCodeMeaning& m : ExitCodeMeanings())
        list += fmt::format("  {}  {}\n", m.code, m.help);
    return list;
}

// Holds a reference to the argument vector, so the vector must outlive Parse. next_ is a cursor
// shared with the valued options, which advance it to take their value from the next argument.
class Parser {
public:
    explicit Parser(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    // Arguments start at index 1, skipping the program's name; the loop advances next_ itself.
    ParsedCommandLine Parse() {
        // Read to the end also after an error: the files it names still say how the run ended.
        for (next_ = 1; next_ < arguments_.size();) {
            const std::string argument = arguments_[next_++];
            // Option returns false only for an argument that no table knows. It is reported as
            // unknown only when no earlier error was set.
            if (!Option(argument) && result_.error.empty())
                Fail("unknown argument: " + argument);
        }
        // Combinations are checked only after a clean parse, and not for --help or --version.
        if (result_.error.empty() && !result_.help && !result_.version)
            CheckCombinations();
        return result_;
    }

private:
    // One option with its value (given as --name=value or as the next argument).
    bool Option(const std::string& argument) {
        // Only the first '=' splits: "--out=a=b" is --out with the value "a=b".
        const auto equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        std::optional<std::string> inlineValue;
        if (equals != std::string::npos)
            inlineValue = argument.substr(equals + 1);

        RecordOptions& o = result_.options;
        // --simulate is the only option whose value is optional, so its file can only come inline;
        // the next argument is never taken as its file.
        if (name == "--simulate") {
            o.simulate = true;
            if (inlineValue) {
                o.scenarioFile = *inlineValue;
                // "--simulate=" with nothing after the sign is an error, not the built-in
                // scenario.
                if (o.scenarioFile.empty())
                    Fail("--simulate= needs a file name");
            }
            return true;
        }
        // Each flag is a long name, an optional short name and a lambda that captures the parser
        // by reference; the table is built on every call.
        const struct Flag {
            const char* name;
            const char* shortName;
            std::function<void()> set;
        } flags[] = {
            {"--help", "-h", [&] { result_.help = true; }},
            {"--version", nullptr, [&] { result_.version = true; }},
            {"--fast-clock", nullptr, [&] { o.fastClock = true; }},
            {"--auto", nullptr, [&] { SetMode(RecordMode::Auto); }},
            {"--single", nullptr, [&] { SetMode(RecordMode::Single); }},
            {"--key", nullptr, [&] { SetMode(RecordMode::Key); }},
            {"--test", nullptr, [&] { SetMode(RecordMode::Test); }},
            {"--zero", nullptr, [&] { o.zero = true; }},
            {"--clear-peak", nullptr, [&] { o.clearPeak = true; }},
            {"--quiet", "-q", [&] { o.quiet = true; }},
            {"--allow-empty", nullptr, [&] { o.allowEmpty = true; }},
            {"--csv-comments", nullptr, [&] { o.csvComments = true; }},
            {"--progress", nullptr, [&] { o.progress = true; }},
            {"--list", nullptr, [&] { o.list = true; }},
            {"--no-flight-recorder", nullptr, [&] { o.flightRecorder = false; }},
            {"--mqtt-live", nullptr,
             [&] {
                 o.mqtt.live = true;
                 // Recorded so that CheckMqtt can name this option when --mqtt is missing.
                 mqttOptionGiven_ = "--mqtt-live";
             }},
        };
        // Flags compare the whole argument, so a flag written with "=value" matches none of them
        // and is reported as unknown.
        for (const Flag& flag : flags) {
            if (argument == flag.name || (flag.shortName && argument == flag.shortName)) {
                flag.set();
                return true;
            }
        }

        // Valued options map to member function pointers that get the long name, so a setter
        // shared by several options, such as SetTraceText, tells them apart by that name.
        const struct Valued {
            const char* name;
            const char* shortName;
            void (Parser::*set)(const std::string& option, const std::string& value);
        } valued[] = {
            {"--rate", nullptr, &Parser::SetRate},
            {"--rate-index", nullptr, &Parser::SetRateIndex},
            {"--count", nullptr, &Parser::SetCount},
            {"--duration", nullptr, &Parser::SetDuration},
            {"--out", "-o", &Parser::SetOut},
            {"--format", nullptr, &Parser::SetFormat},
            {"--limits", nullptr, &Parser::SetLimits},
            {"--summary", nullptr, &Parser::SetSummary},
            {"--device", nullptr, &Parser::SetDevice},
            {"--start-above", nullptr, &Parser::SetStartLevel},
            {"--start-below", nullptr, &Parser::SetStartLevel},
            {"--pre-trigger", nullptr, &Parser::SetPreTrigger},
            {"--break-drop", nullptr, &Parser::SetBreakDrop},
            {"--break-arm", nullptr, &Parser::SetTestLevel},
            {"--stop-below", nullptr, &Parser::SetTestLevel},
            {"--stop-hold", nullptr, &Parser::SetStopHold},
            {"--max-test-ms", nullptr, &Parser::SetMaxTestMs},
            {"--tests", nullptr, &Parser::SetTests},
            {"--curves", nullptr, &Parser::SetCurves},
            {"--eval-start", nullptr, &Parser::SetEvaluationBound},
            {"--eval-end", nullptr, &Parser::SetEvaluationBound},
            {"--peak-drop", nullptr, &Parser::SetPeakDrop},
            {"--width", nullptr, &Parser::SetWidth},
            {"--limits-on", nullptr, &Parser::SetLimitsOn},
            {"--config-dir", nullptr, &Parser::SetConfigDir},
            {"--junit", nullptr, &Parser::SetJunit},
            {"--dut-serial", nullptr, &Parser::SetTraceText},
            {"--station", nullptr, &Parser::SetTraceText},
            {"--operator", nullptr, &Parser::SetTraceText},
            {"--mqtt", nullptr, &Parser::SetMqtt},
            {"--mqtt-topic", nullptr, &Parser::SetMqttText},
            {"--mqtt-user", nullptr, &Parser::SetMqttText},
            {"--mqtt-password-file", nullptr, &Parser::SetMqttText},
            {"--mqtt-ca", nullptr, &Parser::SetMqttText},
            {"--mqtt-drain", nullptr, &Parser::SetMqttDrain},
            {"--mqtt-confirm", nullptr, &Parser::SetMqttConfirm},
        };
        for (const Valued& option : valued) {
            const bool longForm = name == option.name;
            // The short form must be the whole argument, so "-o=x" matches nothing and never takes
            // an inline value.
            const bool shortForm = option.shortName && argument == option.shortName;
            if (!longForm && !shortForm)
                continue;
            std::string value;
            // The long form uses its inline value if there is one, and otherwise the next
            // argument, even one starting with "--": "--out --quiet" writes to a file named
            // --quiet.
            if (longForm && inlineValue) {
                value = *inlineValue;
            } else if (next_ < arguments_.size()) {
                value = arguments_[next_++];
            } else {
                Fail(std::string(option.name) + " needs a value");
                // Returns true so that a missing value is reported once, not again as an unknown
                // argument.
                return true;
            }
            (this->*option.set)(option.name, value);
            return true;
        }
        // The password option gets its own message yet still returns false; the unknown-argument
        // message is then skipped because an error is already set.
        if (name == "--mqtt-password")
            Fail("a password on the command line can be read by every user of the computer: put it "
                 "in a file and give --mqtt-password-file FILE");
        return false;
    }

    void SetMqtt(const std::string& option, const std::string& value) {
        // The Windows build refuses the option before the URL is looked at.
        if (kWindowsBuild) {
            Fail(option + " is " + kNotInWindowsBuild);
            return;
        }
        const MqttUrl url = ParseMqttUrl(value);
        if (!url.endpoint) {
            Fail(url.error);
            return;
        }
        // The text is stored, not the parsed URL, and only once ParseMqttUrl has given an
        // endpoint; CheckMqtt relies on this.
        result_.options.mqtt.url = value;
    }

    // --mqtt-topic, --mqtt-user, --mqtt-password-file, --mqtt-ca
    void SetMqttText(const std::string& option, const std::string& value) {
        MqttRunOptions& m = result_.options.mqtt;
        // The option's name picks the field; any name other than topic, user or ca falls to
        // passwordFile, the only other option that calls this.
        std::string& field = option == "--mqtt-topic"  ? m.topic
                             : option == "--mqtt-user" ? m.user
                             : option == "--mqtt-ca"   ? m.caFile
                                                       : m.passwordFile;
        if (value.empty()) {
            Fail(option + " needs a value");
            return;
        }
        // Only the topic gets a check of its content; the other texts only need to be non-empty.
        if (option == "--mqtt-topic")
            if (const auto problem = TopicPrefixProblem(value)) {
                Fail("--mqtt-topic: " + *problem);
                return;
            }
        field = value;
        mqttOptionGiven_ = option;
    }

    void SetMqttConfirm(const std::string& option, const std::string& value) {
        // The match is exact and case-sensitive, so "Broker" is refused.
        if (value != "broker" && value != "stored") {
            Fail(fmt::format("{} takes broker or stored, not \"{}\"", option, value));
            return;
        }
        result_.options.mqtt.confirmStored = value == "stored";
        mqttOptionGiven_ = option;
    }

    void SetMqttDrain(const std::string& option, const std::string& value) {
        const auto seconds = ParseDecimal(value);
        // The range is checked on the seconds and the milliseconds are rounded: "1.5" gives 1500,
        // "0.0004" gives 0.
        if (!seconds || *seconds < 0.0 || *seconds > 86400.0) {
            Fail(fmt::format("{} takes 0 to 86400 seconds, not \"{}\"", option, value));
            return;
        }
        result_.options.mqtt.drainMs = static_cast<std::int64_t>(std::round(*seconds * 1000.0));
        mqttOptionGiven_ = option;
    }

    void SetMode(RecordMode mode) {
        // Repeating the same mode is allowed; a different one is an error, but the later mode is
        // still stored.
        if (modeGiven_ && result_.options.mode != mode)
            Fail("choose one of --single, --auto, --key and --test");
        result_.options.mode = mode;
        modeGiven_ = true;
    }

    void SetRate(const std::string& option, const std::string& value) {
        // The value must equal one of kAveragingCounts exactly. Its position in that array is the
        // rate index, so --rate and --rate-index fill the same setting.
        const auto ms = ParseInteger(value);
        const auto* found =
            ms ? std::find(kAveragingCounts.begin(), kAveragingCounts.end(), *ms) : kAveragingCounts.end();
        if (found == kAveragingCounts.end()) {
            Fail(fmt::format("{} takes one of the averaging times {} (ms), not \"{}\"", option, RateList(),
                             value));
            return;
        }
        SetRateIndexValue(static_cast<int>(found - kAveragingCounts.begin()));
    }

    void SetRateIndex(const std::string& option, const std::string& value) {
        const auto index = ParseInteger(value);
        if (!index || *index < 0 || *index >= kSampleRateCount) {
            Fail(fmt::format("{} takes 0 to {}, not \"{}\"", option, kSampleRateCount - 1, value));
            return;
        }
        SetRateIndexValue(static_cast<int>(*index));
    }

    void SetRateIndexValue(int index) {
        // Giving the same index twice, by either option, is accepted; only a second, different
        // value fails.
        if (result_.options.rateIndex && *result_.options.rateIndex != index)
            Fail("give the rate once, with --rate or --rate-index");
        result_.options.rateIndex = index;
    }

    void SetCount(const std::string& option, const std::string& value) {
        const auto count = ParseInteger(value);
        // Zero and negative counts fail; the only upper bound is what an int64 can hold.
        if (!count || *count < 1) {
            Fail(fmt::format("{} takes a number of data sets of 1 or more, not \"{}\"", option, value));
            return;
        }
        result_.options.count = *count;
    }

    void SetDuration(const std::string& option, const std::string& value) {
        // Up to about 30 years: far beyond any run, and safe from overflow in milliseconds.
        constexpr double kMaxSeconds = 1e9;
        const auto seconds = ParseDecimal(value);
        // The check uses the rounded milliseconds: "0.0004" rounds to 0 and fails, "0.0005" rounds
        // to 1 ms and passes. 1e9 s is 1e12 ms, well inside an int64.
        const double ms = seconds ? std::round(*seconds * 1000.0) : 0.0;
        if (!seconds || ms < 1.0 || *seconds > kMaxSeconds) {
            Fail(fmt::format("{} takes a time in seconds of at least 0.001, not \"{}\"", option, value));
            return;
        }
        result_.options.durationMs = static_cast<std::int64_t>(ms);
    }

    void SetOut(const std::string& option, const std::string& value) {
        if (value.empty()) {
            Fail(option + " needs a file name (or - for standard output)");
            return;
        }
        // "-" and a missing --out both mean standard output and are stored as an empty path.
        result_.options.outPath = value == "-" ? std::string() : value;
    }

    void SetJunit(const std::string& option, const std::string& value) {
        // Unlike --out, "-" is refused here: the JUnit report always goes to a file.
        if (value.empty() || value == "-") {
            Fail(option + " needs a file name");
            return;
        }
        result_.options.junitPath = value;
    }

    // --dut-serial, --station, --operator: one line of printable text.
    void SetTraceText(const std::string& option, const std::string& value) {
        constexpr std::size_t kMaxLength = 256;
        // Bytes below 0x20 and 0x7f count as control characters; bytes from 0x80 up, which UTF-8
        // sequences use, pass.
        const bool printable = std::none_of(value.begin(), value.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        });
        // Counted as the reports show the text: in characters, not in bytes of UTF-8.
        if (value.empty() || CountUtf8Characters(DecodeTextFile(value)) > kMaxLength || !printable) {
            Fail(fmt::format("{} takes a text of 1 to {} characters without control characters", option,
                             kMaxLength));
            return;
        }
        RecordOptions& o = result_.options;
        // The option's name picks the field; anything other than --dut-serial and --station is
        // --operator, the third option that calls this.
        if (option == "--dut-serial")
            o.dutSerial = value;
        else if (option == "--station")
            o.station = value;
        else
            o.operatorName = value;
    }

    void SetConfigDir(const std::string& option, const std::string& value) {
        if (value.empty()) {
            Fail(option + " needs a folder");
            return;
        }
        result_.options.configDir = value;
    }

    void SetFormat(const std::string& option, const std::string& value) {
        const struct {
            const char* name;
            OutputFormat format;
        } formats[] = {{"tsv", OutputFormat::Tsv},
                       {"csv", OutputFormat::Csv},
                       {"jsonl", OutputFormat::Jsonl},
                       {"xlsx", OutputFormat::Xlsx}};
        for (const auto& f : formats) {
            // xlsx is checked against the Windows build first, so the message says the format is
            // missing from this build and does not call it unknown.
            if (value == f.name && f.format == OutputFormat::Xlsx && kWindowsBuild) {
                Fail(fmt::format("{} xlsx is {}", option, kNotInWindowsBuild));
                return;
            }
            if (value == f.name) {
                result_.options.format = f.format;
                return;
            }
        }
        Fail(fmt::format("{} takes tsv, csv, jsonl or xlsx, not \"{}\"", option, value));
    }

    void SetLimits(const std::string& option, const std::string& value) {
        // ParseLimits does the whole check; the message states its rules.
        const auto limits = ParseLimits(value);
        if (!limits) {
            Fail(fmt::format("{} takes LOW:HIGH with at least one of the two, LOW not above HIGH, not \"{}\"",
                             option, value));
            return;
        }
        result_.options.limits = *limits;
    }

    void SetSummary(const std::string& option, const std::string& value) {
        if (value.empty() || value == "-") {
            Fail(option + " needs a file name");
            return;
        }
        result_.options.summaryPath = value;
    }

    void SetDevice(const std::string& option, const std::string& value) {
        // Only the selector's form is checked; the text as given is stored, not a parsed selector.
        if (!ParseDeviceSelector(value)) {
            Fail(fmt::format(
                "{} takes a port path (1-2.3), BUS:ADDRESS (1:7) or a USB serial number, not \"{}\"", option,
                value));
            return;
        }
        result_.options.device = value;
    }

    void SetStartLevel(const std::string& option, const std::string& value) {
        TestRunOptions& t = result_.options.test;
        const bool below = option == "--start-below";
        // Once a start level is set, the other direction is refused; giving the same direction
        // again replaces the level.
        if (t.startLevel && t.startBelow != below) {
            Fail("give one of --start-above and --start-below");
            return;
        }
        t.startBelow = below;
        // A value that fails to parse leaves startLevel empty; Level has already reported it.
        t.startLevel = Level(option, value);
        // testOptionGiven_ holds the last test option seen, so CheckCombinations can name it when
        // --test is missing.
        testOptionGiven_ = option;
    }

    // --break-arm and --stop-below.
    void SetTestLevel(const std::string& option, const std::string& value) {
        (option == "--break-arm" ? result_.options.test.breakArmLevel : result_.options.test.stopLevel) =
            Level(option, value);
        testOptionGiven_ = option;
    }

    // Reports a bad value through Fail but still returns the empty optional, which the callers
    // store.
    std::optional<double> Level(const std::string& option, const std::string& value) {
        const auto level = ParseDecimal(value);
        if (!level)
            Fail(fmt::format("{} takes a value in the instrument's unit, not \"{}\"", option, value));
        return level;
    }

    void SetPreTrigger(const std::string& option, const std::string& value) {
        // An out-of-range value leaves the default in place; Milliseconds has already reported it.
        if (const auto ms = Milliseconds(option, value, 0, kMaxPreTriggerMs))
            result_.options.test.preTriggerMs = *ms;
    }

    void SetStopHold(const std::string& option, const std::string& value) {
        // The stop hold may be 0 while the maximum test time must be at least 1 ms; both share
        // kMaxTestMsLimit as the upper bound.
        if (const auto ms = Milliseconds(option, value, 0, kMaxTestMsLimit))
            result_.options.test.stopHoldMs = *ms;
    }

    void SetMaxTestMs(const std::string& option, const std::string& value) {
        if (const auto ms = Milliseconds(option, value, 1, kMaxTestMsLimit))
            result_.options.test.maxTestMs = *ms;
    }

    std::optional<std::int64_t> Milliseconds(const std::string& option, const std::string& value,
                                             std::int64_t low, std::int64_t high) {
        // The option counts as a test option before its value is checked, so even a bad value
        // takes part in the --test check; both bounds are inclusive.
        testOptionGiven_ = option;
        const auto ms = ParseInteger(value);
        if (!ms || *ms < low || *ms > high) {
            Fail(fmt::format("{} takes {} to {} ms, not \"{}\"", option, low, high, value));
            return std::nullopt;
        }
        return ms;
    }

    void SetBreakDrop(const std::string& option, const std::string& value) {
        testOptionGiven_ = option;
        const auto percent = ParseDecimal(value);
        // 0 is allowed and turns break detection off; 100 and above fail.
        if (!percent || *percent < 0.0 || *percent >= 100.0) {
            Fail(fmt::format("{} takes a percentage from 0 (no break detection) to below 100, not \"{}\"",
                             option, value));
            return;
        }
        result_.options.test.breakDropPercent = *percent;
    }

    void SetTests(const std::string& option, const std::string& value) {
        testOptionGiven_ = option;
        const auto tests = ParseInteger(value);
        // Zero and negative counts of tests fail.
        if (!tests || *tests < 1) {
            Fail(fmt::format("{} takes a number of tests of 1 or more, not \"{}\"", option, value));
            return;
        }
        result_.options.test.tests = *tests;
    }

    void SetCurves(const std::string& option, const std::string& value) {
        testOptionGiven_ = option;
        // Only a non-empty folder name is needed here.
        if (value.empty()) {
            Fail(option + " needs a folder");
            return;
        }
        result_.options.test.curvesFolder = value;
    }

    // --eval-start, --eval-end
    void SetEvaluationBound(const std::string& option, const std::string& value) {
        testOptionGiven_ = option;
        // ParseEvaluationBound gives either a bound or an error text, and that text ends the
        // message.
        const EvaluationBoundParse parsed = ParseEvaluationBound(value);
        if (!parsed.bound) {
            Fail(fmt::format(
                "{} takes ms after the test's start (300) or a percentage of its duration (20%): {}", option,
                parsed.error));
            return;
        }
        TestEvaluationSettings& e = result_.options.test.evaluation;
        (option == "--eval-start" ? e.windowStart : e.windowEnd) = parsed.bound;
    }

    void SetPeakDrop(const std::string& option, const std::string& value) {
        testOptionGiven_ = option;
        const auto percent = ParseDecimal(value);
        // The range is above 0 and up to 100: 0 fails, 100 passes.
        if (!percent || *percent <= 0.0 || *percent > 100.0) {
            Fail(fmt::format("{} takes a percentage of the peak above 0 and up to 100, not \"{}\"", option,
                             value));
            return;
        }
        result_.options.test.evaluation.peakDropPercent = *percent;
    }

    void SetWidth(const std::string& option, const std::string& value) {
        testOptionGiven_ = option;
        const auto mm = ParseDecimal(value);
        // Any width above 0 is kept; there is no upper bound.
        if (!mm || *mm <= 0.0) {
            Fail(fmt::format("{} takes the sample's width in mm, above 0, not \"{}\"", option, value));
            return;
        }
        result_.options.test.evaluation.widthMm = *mm;
    }

    void SetLimitsOn(const std::string& option, const std::string& value) {
        testOptionGiven_ = option;
        // ParseLimitsOn maps the three names of the message to their setting.
        const auto on = ParseLimitsOn(value);
        if (!on) {
            Fail(fmt::format("{} takes peak, average or peaks_median, not \"{}\"", option, value));
            return;
        }
        result_.options.test.limitsOn = *on;
    }

    // The else-if chain reports only the first problem in this order, and a --test run reaches
    // CheckTestLevels only when nothing before it failed. Example: "--simulate --list" fails with
    // the --list text, since list is tested first in that message.
    void CheckCombinations() {
        const RecordOptions& o = result_.options;
        if (o.fastClock && !o.simulate)
            Fail("--fast-clock needs --simulate");
        else if (o.simulate && (o.list || !o.device.empty()))
            Fail(std::string(o.list ? "--list" : "--device") +
                 " looks for instruments on USB, not with --simulate");
        else if (o.csvComments && o.format != OutputFormat::Csv)
            Fail("--csv-comments needs --format csv");
        else if (o.format == OutputFormat::Xlsx && o.mode == RecordMode::Test)
            Fail("--format xlsx takes data sets; a --test run writes tsv, csv or jsonl");
        else if (o.count && o.mode == RecordMode::Single)
            Fail("--count needs --auto or --key (--single records one data set)");
        else if (o.count && o.mode == RecordMode::Test)
            Fail("--count counts data sets; --tests N ends a --test run after N tests");
        else if (!testOptionGiven_.empty() && o.mode != RecordMode::Test)
            Fail(testOptionGiven_ + " needs --test");
        else if (o.mode == RecordMode::Test && !o.test.startLevel)
            Fail("--test needs a start level: --start-above VALUE (a pull) or --start-below VALUE "
                 "(compression)");
        else if (o.mode == RecordMode::Test)
            CheckTestLevels();
        // Called outside the chain, so the MQTT options are checked even after an earlier failure;
        // Fail still keeps the earlier message.
        CheckMqtt();
    }

    void CheckMqtt() {
        // m.url is stored only after ParseMqttUrl gave an endpoint, so parsing it again for the
        // mqtts check gives one.
        const MqttRunOptions& m = result_.options.mqtt;
        // MQTT options without --mqtt fail; with neither, nothing more is checked.
        if (m.url.empty() && !mqttOptionGiven_.empty())
            Fail(mqttOptionGiven_ + " needs --mqtt URL");
        else if (m.url.empty())
            return;
        else if (!result_.options.flightRecorder)
            Fail("--mqtt sends from the flight recording: it cannot go with --no-flight-recorder");
        else if (!m.caFile.empty() && !ParseMqttUrl(m.url).endpoint->tls)
            Fail("--mqtt-ca needs an mqtts:// broker");
    }

    // The levels that the nominal value does not decide can be checked before the run.
    void CheckTestLevels() {
        const TestRunOptions& t = result_.options.test;
        // sign turns both directions into one test, and only while break detection is on. Example:
        // --start-below with --break-arm 5 gives -1 * 5 = -5, which is at most 0, so it fails;
        // --break-arm -5 passes.
        const double sign = t.startBelow ? -1.0 : 1.0;
        if (t.breakArmLevel && t.breakDropPercent > 0.0 && sign * *t.breakArmLevel <= 0.0)
            Fail(t.startBelow ? "--break-arm must lie below 0 for --start-below"
                              : "--break-arm must lie above 0 for --start-above");
        else if (const std::string problem = CheckEvaluationSettings(t.evaluation); !problem.empty())
            Fail("--eval-start and --eval-end: " + problem);
    }

    // Keeps only the first message, so later checks cannot hide the cause reported first.
    void Fail(std::string text) {
        if (result_.error.empty())
            result_.error = std::move(text);
    }

    // A reference: the Parser must not outlive the vector it was given.
    const std::vector<std::string>& arguments_;
    // Index of the next argument to read, moved by Parse and by valued options taking their value.
    std::size_t next_ = 1;
    ParsedCommandLine result_;
    bool modeGiven_ = false;
    std::string testOptionGiven_; // a test option other than --test, for its error
    std::string mqttOptionGiven_; // an --mqtt-... option, for its error without --mqtt
};

} // namespace

// Exactly one colon is required; either side may be empty, but not both. "-5:" gives only a low
// limit of -5, ":3,5" a high limit of 3.5, "5:2" fails as low is above high, and "1:2:3" fails for
// its second colon.
std::optional<Limits> ParseLimits(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos)
        return std::nullopt;
    Limits limits;
    const std::string_view low = std::string_view(text).substr(0, colon);
    const std::string_view high = std::string_view(text).substr(colon + 1);
    // The assignment sits inside the test: a side that fails to parse ends the parse.
    if (!low.empty() && !(limits.low = ParseDecimal(low)))
        return std::nullopt;
    if (!high.empty() && !(limits.high = ParseDecimal(high)))
        return std::nullopt;
    if (!limits.Any() || (limits.low && limits.high && *limits.low > *limits.high))
        return std::nullopt;
    return limits;
}

ParsedCommandLine ParseRecordCommandLine(const std::vector<std::string>& arguments) {
    // A fresh Parser on each call, so no state carries over between command lines.
    return Parser(arguments).Parse();
}

namespace {

// What --help says differently in the Windows build: its folders, device names, signals and
// documents (the ZIP has no man pages).
struct HelpWords {
    // Each member fills its own place in the usage template: scenarioFormat {4}, deviceForms {5},
    // configFolder {6}, stopSignals {7}, instrumentSearch {9}, listColumns {10}.
    const char* scenarioFormat;
    const char* deviceForms;
    const char* configFolder;
    const char* stopSignals;
    const char* instrumentSearch;
    const char* listColumns;
};

// The newlines and indents inside these texts line them up with the columns of the usage text
// around the place each one fills.
constexpr HelpWords kLinuxHelpWords{
    "man 5 kantrel731-scenario",
    "its port path (1-2.3),\n                      BUS:ADDRESS (1:7) or USB serial",
    "~/.config/Marvix/Kantrel 731 USB",
    "Ctrl+C (SIGINT), SIGTERM or SIGHUP ends the run too; what was recorded is\n"
    "  written. SIGHUP exits 129, SIGTERM 143; SIGINT exits 130, except for --auto or\n"
    "  --key with neither --count nor --duration, which Ctrl+C ends normally.",
    "Without --simulate the instrument is looked for on USB; the environment variable\n"
    "KANTREL731_USB_IDS (e.g. 1234:5678,abcd:0001) names further devices to try.\n",
    "bus, port path, serial, USB ID, openable",
};

constexpr HelpWords kWindowsHelpWords{
    "scenario-format.txt beside README-Windows.txt",
    "its device path as --list\n                      shows it, or its USB serial",
    "%APPDATA%\\Marvix\\Kantrel 731 USB",
    "Ctrl+C or Ctrl+Break (as SIGINT) or closing the console window (as SIGTERM) ends\n"
    "  the run too; what was recorded is written. SIGTERM exits 143; SIGINT exits 130,\n"
    "  except for --auto or --key with neither --count nor --duration, which Ctrl+C\n"
    "  ends normally.",
    "Without --simulate the instrument is looked for through its WinUSB device interface\n"
    "(WinUSB must be its driver).\n",
    "device path, serial, USB ID, openable",
};

} // namespace

std::string RecordUsageText() {
    // Both word sets are compiled in; kWindowsBuild picks one.
    const HelpWords& words = kWindowsBuild ? kWindowsHelpWords : kLinuxHelpWords;
    // Positional arguments let each value go anywhere in the template; {8} is the exit code list,
    // one line per code, and a note for the Windows build is appended after the text.
    return fmt::format(
               "Usage: kantrel731-record [OPTION]...\n"
               "Records data sets of the Tensolog USB instrument without a window and writes them out.\n"
               "\n"
               "Instrument:\n"
               "  --simulate[=FILE]   use the simulated instrument (the built-in scenario, or FILE;\n"
               "                      the format of FILE: {4})\n"
               "  --list              list the instruments on USB and end (a table; JSON lines with\n"
               "                      --format jsonl): {10}\n"
               "  --device SELECTOR   the instrument to use: {5}; needed when several\n"
               "                      instruments are plugged in\n"
               "  --rate MS           averaging time: {0} ms\n"
               "  --rate-index N      the same by its index 0 to {1} (default: the setting \"SampleRate\")\n"
               "  --zero              zero the instrument (\"#A03\") and wait until it is done\n"
               "  --clear-peak        clear the peak values (\"#B03\") before recording\n"
               "  --config-dir DIR    read the settings (731config.ini) from DIR instead of\n"
               "                      {6}; DIR and the file must be\n"
               "                      yours (or root's) and writable by you alone\n"
               "\n"
               "What to record (one of):\n"
               "  --single            one data set: the next completed mean (default)\n"
               "  --auto              every completed mean\n"
               "  --key               a data set per press of the instrument's key\n"
               "  --test              tests instead of data sets (below)\n"
               "  --count N           end after N data sets (with --auto or --key)\n"
               "  --duration SECONDS  end after so much measuring time\n"
               "  --allow-empty       a run that recorded no data set is done (exit 0), not exit 6\n"
               "\n"
               "Tests (--test): a test starts when the reading passes the start level and ends at\n"
               "the break, the stop level, the maximum test time or the end of the run:\n"
               "  --start-above VALUE a pull: the test starts when the reading rises above VALUE\n"
               "  --start-below VALUE compression: it starts when the reading falls below VALUE\n"
               "  --pre-trigger MS    readings kept from before the start (default 100, up to {2})\n"
               "  --break-drop PERCENT  a break: the reading has fallen by PERCENT of the peak\n"
               "                      (default 50; 0: no break detection)\n"
               "  --break-arm VALUE   a drop counts once the peak has passed VALUE\n"
               "                      (default 10 % of the sensor's nominal value)\n"
               "  --stop-below VALUE  the test ends when the reading falls back below VALUE\n"
               "                      (above it, for compression) and stays there for --stop-hold\n"
               "  --stop-hold MS      how long the reading stays past the stop level (default 20)\n"
               "  --max-test-ms MS    a test ends after MS (default 60000, up to {3})\n"
               "  --tests N           end after N tests (default 1)\n"
               "  --curves DIR        write each test's 1 ms curve to DIR/test-NNNN.txt, a data\n"
               "                      file the window's LOAD opens\n"
               "  --eval-start WHEN   the evaluation window of each test begins WHEN: ms after the\n"
               "                      test's start (300) or a percentage of its duration (20%)\n"
               "                      (default: the start)\n"
               "  --eval-end WHEN     and ends WHEN, in the same forms (default: the test's end)\n"
               "  --peak-drop PERCENT a peak in the window: a local maximum followed by a fall of\n"
               "                      PERCENT of the test's peak (default 5)\n"
               "  --width MM          the sample's width: the peak and the average per mm as well\n"
               "                      (peak_per_width, average_per_width: three decimals finer\n"
               "                      than the force, their unit per_width_unit, e.g. N/mm)\n"
               "  --limits-on FIGURE  what --limits judges: peak (default), average (of the\n"
               "                      readings in the window; peel, seal) or peaks_median (tear)\n"
               "  Each test gets the average, minimum and maximum of its window and the count,\n"
               "  median and mean of its peaks. A window of fewer than 10 readings gives none of\n"
               "  these; one without a peak gives a count of 0 and no median or mean of peaks.\n"
               "  A test whose --limits-on figure is none gets no verdict, and standard error\n"
               "  says why; with limits it is no pass. A test cut short (by the end of the run,\n"
               "  an overload, a failure) has no verdict and never passes.\n"
               "  With --test, --limits judges each test's --limits-on figure, and exit 6 means no\n"
               "  test was completed.\n"
               "  {7}\n"
               "\n"
               "Traceability (in the jsonl run and summary lines, the csv comments, the workbook,\n"
               "the JUnit report and the published messages):\n"
               "  --dut-serial TEXT   the part under test\n"
               "  --station TEXT      the test station (default: the host name)\n"
               "  --operator TEXT     who runs the test (default: the login name)\n"
               "\n"
               "Output:\n"
               "  -o, --out FILE      write to FILE (default, or -: standard output)\n"
               "  --format FORMAT     tsv: the data file of the window (its LOAD opens it; default)\n"
               "                      csv: RFC 4180, decimal point, a verdict column when limits are\n"
               "                      set, an overload column\n"
               "                      jsonl: a run line, one line per data set, a summary line;\n"
               "                      JSON objects with numbers as numbers\n"
               "                      xlsx: a workbook with the data sets (header row frozen,\n"
               "                      date-times as dates) and a sheet with the instrument and\n"
               "                      the statistics; written when the run ends\n"
               "  --csv-comments      csv: the instrument and the run as \"# key: value\" lines first\n"
               "  --summary FILE      write the summary as a JSON object to FILE (any format)\n"
               "  --junit FILE        write a JUnit XML report to FILE for CI servers: a testcase\n"
               "                      per data set (per test with --test)\n"
               "  The output, --summary and --junit files are replaced at the start of every run;\n"
               "  a run that ends before recording leaves files that say so, with the exit code.\n"
               "  --limits LOW:HIGH   judge every Value: PASS, LOW or HIGH (OVERLOAD for an overloaded\n"
               "                      data set within them); either side may be empty\n"
               "  --progress          a progress line every 10 s when standard error is no terminal\n"
               "  -q, --quiet         no identification, progress or summary on standard error\n"
               "  --no-flight-recorder  keep no recording of the run in the recordings folder\n"
               "\n"
               "Publishing (every data set, with --test every test, also goes to an MQTT broker,\n"
               "sent from the flight recording or the run's tests file; what the broker has not\n"
               "acknowledged is sent by the next run):\n"
               "  --mqtt URL          the broker: mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT]\n"
               "                      (TLS, 8883)\n"
               "  --mqtt-topic PREFIX topics below PREFIX/SERIAL/ (default kantrel731/HOST NAME):\n"
               "                      datasets and tests (QoS 1), status (retained), live\n"
               "  --mqtt-user NAME    log in as NAME\n"
               "  --mqtt-password-file FILE  the password: the first line of FILE\n"
               "  --mqtt-ca FILE      mqtts: trust the certificate authorities in FILE (PEM)\n"
               "                      instead of the system's\n"
               "  --mqtt-live         also send the live values ten times a second (QoS 0)\n"
               "  --mqtt-drain SECONDS  at the end, wait up to SECONDS for the broker to\n"
               "                      acknowledge every data set and test (default 10; after\n"
               "                      SIGTERM or SIGINT at most 1)\n"
               "  --mqtt-confirm broker|stored  what counts as delivered: acknowledged by the\n"
               "                      broker (default), or stored in the lab's database, as\n"
               "                      kantrel731-collect confirms; what no collector confirms\n"
               "                      within 10 s (and at each start) is sent again\n"
               "\n"
               "  -h, --help          show this text and end\n"
               "  --version           show the program version and end\n"
               "\n"
               "Exit codes:\n"
               "{8}"
               "  When several apply, the first in this order decides: 5, 2, 7, 3, 4, 129/130/143, 6, 1.\n"
               "\n"
               "{9}",
               RateList(), kSampleRateCount - 1, kMaxPreTriggerMs, kMaxTestMsLimit, words.scenarioFormat,
               words.deviceForms, words.configFolder, words.stopSignals, ExitCodeList(),
               words.instrumentSearch, words.listColumns) +
           (kWindowsBuild ? "\nThis is the Windows build: --format xlsx and --mqtt are not available in it\n"
                            "(exit 2).\n"
                          : "");
}

std::string RecordVersionText() {
    // The program's name, then the version macro, then a line end.
    return fmt::format("kantrel731-record {}\n", KANTREL_VERSION);
}

} // namespace kantrel::record
