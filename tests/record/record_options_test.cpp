// The command line of kantrel731-record.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "record/record_options.h"
#include "support/test_environment.h"

namespace kantrel::record {
namespace {

// Exercises the recorder's command-line parser across its options: defaults, values in both the
// spaced and the = spelling, test-run levels, the LOW:HIGH limits parser, and the wording of usage
// errors, help and version. Parse builds the argument vector from a whitespace-split line behind a
// fixed program name, while the character-limit test calls ParseRecordCommandLine directly with a
// built argument list. Table-driven tests pair a line either with a check on the parsed options or
// with a fragment the error must contain. The last test ties the help text to the README and the
// man page, which it reads from the source tree.
ParsedCommandLine Parse(const std::string& line) {
    std::vector<std::string> args = {"kantrel731-record"};
    std::istringstream words(line);
    for (std::string word; words >> word;)
        args.push_back(word);
    return ParseRecordCommandLine(args);
}

// The Windows build refuses --format xlsx at once (windows_build_options_test.cpp).
bool WithoutWorkbooks(const std::string& line) {
#ifdef _WIN32
    // This is a plain substring search, so any mention of xlsx skips the case, including one
    // inside a file name.
    return line.find("xlsx") != std::string::npos;
#else
    (void)line;
    // On other platforms every case runs.
    return false;
#endif
}

TEST(RecordOptions, DefaultsWithoutArguments) {
    const ParsedCommandLine parsed = Parse("");
    ASSERT_EQ(parsed.error, "");
    const RecordOptions& o = parsed.options;
    EXPECT_FALSE(o.simulate);
    EXPECT_FALSE(o.rateIndex); // the setting "SampleRate" decides
    EXPECT_EQ(o.mode, RecordMode::Single);
    // These optionals must hold no value. EXPECT_FALSE checks that they are unset, not that they
    // are zero.
    EXPECT_FALSE(o.count);
    EXPECT_FALSE(o.durationMs);
    EXPECT_EQ(o.outPath, ""); // standard output
    EXPECT_EQ(o.format, OutputFormat::Tsv);
    EXPECT_FALSE(o.limits.Any());
    EXPECT_FALSE(o.quiet);
    EXPECT_FALSE(o.fastClock);
}

TEST(RecordOptions, ValuesInBothSpellings) {
    struct Case {
        const char* line;
        std::function<void(const RecordOptions&)> check;
    };
    // Each case must parse cleanly, and its lambda looks only at the fields it is about. A rate in
    // ms maps to its place in the list 1, 2, 5, … 10000, so 500 lands at index 8 and 10000 at 12.
    // --rate 100 with --rate-index 6 is accepted because 100 sits at index 6, while --rate 1 with
    // index 6 is refused. Durations in seconds become ms: 0,25 gives 250 and 0.001 gives 1, the
    // smallest accepted. "--out -" stores an empty path, the same as the standard-output default.
    // Repeating one mode is allowed, unlike two different modes.
    const Case cases[] = {
        {"--simulate",
         [](const RecordOptions& o) {
             EXPECT_TRUE(o.simulate);
             EXPECT_EQ(o.scenarioFile, "");
         }},
        {"--simulate=bench.ini", [](const RecordOptions& o) { EXPECT_EQ(o.scenarioFile, "bench.ini"); }},
        {"--rate 1", [](const RecordOptions& o) { EXPECT_EQ(o.rateIndex, 0); }},
        {"--rate=10000", [](const RecordOptions& o) { EXPECT_EQ(o.rateIndex, 12); }},
        {"--rate 500", [](const RecordOptions& o) { EXPECT_EQ(o.rateIndex, 8); }},
        {"--rate-index 6", [](const RecordOptions& o) { EXPECT_EQ(o.rateIndex, 6); }},
        {"--rate 100 --rate-index 6", [](const RecordOptions& o) { EXPECT_EQ(o.rateIndex, 6); }},
        {"--auto", [](const RecordOptions& o) { EXPECT_EQ(o.mode, RecordMode::Auto); }},
        {"--key", [](const RecordOptions& o) { EXPECT_EQ(o.mode, RecordMode::Key); }},
        {"--single --single", [](const RecordOptions& o) { EXPECT_EQ(o.mode, RecordMode::Single); }},
        {"--auto --count 250", [](const RecordOptions& o) { EXPECT_EQ(o.count, 250); }},
        {"--duration 10", [](const RecordOptions& o) { EXPECT_EQ(o.durationMs, 10000); }},
        {"--duration=2.5", [](const RecordOptions& o) { EXPECT_EQ(o.durationMs, 2500); }},
        {"--duration 0,25", [](const RecordOptions& o) { EXPECT_EQ(o.durationMs, 250); }},
        {"--duration 0.001", [](const RecordOptions& o) { EXPECT_EQ(o.durationMs, 1); }},
        {"--zero --clear-peak", [](const RecordOptions& o) { EXPECT_TRUE(o.zero && o.clearPeak); }},
        {"--out data.txt", [](const RecordOptions& o) { EXPECT_EQ(o.outPath, "data.txt"); }},
        {"-o data.txt", [](const RecordOptions& o) { EXPECT_EQ(o.outPath, "data.txt"); }},
        {"--out -", [](const RecordOptions& o) { EXPECT_EQ(o.outPath, ""); }},
        {"--format csv", [](const RecordOptions& o) { EXPECT_EQ(o.format, OutputFormat::Csv); }},
        {"--format=jsonl", [](const RecordOptions& o) { EXPECT_EQ(o.format, OutputFormat::Jsonl); }},
        {"--format xlsx -o run.xlsx",
         [](const RecordOptions& o) { EXPECT_EQ(o.format, OutputFormat::Xlsx); }},
        {"--limits 250:260",
         [](const RecordOptions& o) {
             EXPECT_EQ(o.limits.low, 250);
             EXPECT_EQ(o.limits.high, 260);
         }},
        {"-q", [](const RecordOptions& o) { EXPECT_TRUE(o.quiet); }},
        {"--simulate --fast-clock", [](const RecordOptions& o) { EXPECT_TRUE(o.fastClock); }},
        {"--config-dir bench/settings",
         [](const RecordOptions& o) { EXPECT_EQ(o.configDir, "bench/settings"); }},
        {"--config-dir=/etc/bench", [](const RecordOptions& o) { EXPECT_EQ(o.configDir, "/etc/bench"); }},
        {"--auto", [](const RecordOptions& o) { EXPECT_EQ(o.configDir, ""); }},
        {"--allow-empty", [](const RecordOptions& o) { EXPECT_TRUE(o.allowEmpty); }},
        {"--format csv --csv-comments", [](const RecordOptions& o) { EXPECT_TRUE(o.csvComments); }},
        {"--summary run.json", [](const RecordOptions& o) { EXPECT_EQ(o.summaryPath, "run.json"); }},
        {"--summary=run.json", [](const RecordOptions& o) { EXPECT_EQ(o.summaryPath, "run.json"); }},
        {"--progress", [](const RecordOptions& o) { EXPECT_TRUE(o.progress); }},
        {"--list", [](const RecordOptions& o) { EXPECT_TRUE(o.list); }},
        {"--device 1-2.3", [](const RecordOptions& o) { EXPECT_EQ(o.device, "1-2.3"); }},
        {"--device=TL-0042", [](const RecordOptions& o) { EXPECT_EQ(o.device, "TL-0042"); }},
        {"--junit results.xml", [](const RecordOptions& o) { EXPECT_EQ(o.junitPath, "results.xml"); }},
        {"--auto",
         [](const RecordOptions& o) {
             EXPECT_EQ(o.dutSerial, "");
             EXPECT_FALSE(o.station);
             EXPECT_FALSE(o.operatorName);
         }},
        {"--dut-serial P-0815 --station=bench-3 --operator anna",
         [](const RecordOptions& o) {
             EXPECT_EQ(o.dutSerial, "P-0815");
             EXPECT_EQ(o.station, "bench-3");
             EXPECT_EQ(o.operatorName, "anna");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // On Windows the xlsx case is skipped before parsing and so never reaches the assertion
        // below.
        if (WithoutWorkbooks(c.line))
            continue;
        const ParsedCommandLine parsed = Parse(c.line);
        // A parse error ends the whole test here, not just this case.
        ASSERT_EQ(parsed.error, "");
        c.check(parsed.options);
    }
}

TEST(RecordOptions, HelpAndVersion) {
    EXPECT_TRUE(Parse("--help").help);
    EXPECT_TRUE(Parse("-h").help);
    EXPECT_TRUE(Parse("--version").version);
    // Asking for help is no usage error, whatever else the line holds.
    EXPECT_EQ(Parse("--count 5 --help").error, "");
    // KANTREL_VERSION must expand to a string literal. Adjacent literals are joined, so the
    // expected text is the program name, a space, the version and a newline.
    EXPECT_EQ(RecordVersionText(), "kantrel731-record " KANTREL_VERSION "\n");
}

TEST(RecordOptions, UsageErrorsSayWhatIsWrong) {
    struct Case {
        const char* line;
        const char* errorPart;
    };
    // Each fragment pins a piece of the message users see, such as the full rate list, a range, or
    // the option another option depends on. --rate 3 fails because 3 is not in the list, while
    // "fast" is no number at all. --count 2.5 shows that counts must be whole, and "10s" and "inf"
    // show that durations take plain finite numbers. A flag given a value with = counts as an
    // unknown argument, and so does a bare word such as a file name.
    const Case cases[] = {
        {"--rate 3", "1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000"},
        {"--rate fast", "--rate takes"},
        {"--rate", "--rate needs a value"},
        {"--rate-index 13", "0 to 12"},
        {"--rate-index -1", "0 to 12"},
        {"--rate 1 --rate-index 6", "once"},
        {"--auto --key", "choose one"},
        {"--single --auto", "choose one"},
        {"--count 0 --auto", "1 or more"},
        {"--count 2.5 --auto", "1 or more"},
        {"--count 3", "--count needs --auto or --key"},
        {"--duration 0", "at least 0.001"},
        {"--duration -1", "at least 0.001"},
        {"--duration 0.0004", "at least 0.001"},
        {"--duration inf", "at least 0.001"},
        {"--duration 10s", "at least 0.001"},
        {"--format xml", "tsv, csv, jsonl or xlsx"},
        {"--format xlsx --test --start-above 5", "--format xlsx takes data sets"},
        {"--limits 260:250", "LOW not above HIGH"},
        {"--limits :", "at least one"},
        {"--limits 250", "LOW:HIGH"},
        {"--out=", "file name"},
        {"--simulate=", "needs a file name"},
        {"--config-dir=", "--config-dir needs a folder"},
        {"--config-dir", "--config-dir needs a value"},
        {"--fast-clock", "--fast-clock needs --simulate"},
        {"--zero=1", "unknown argument: --zero=1"},
        {"--summary", "--summary needs a value"},
        {"--summary -", "--summary needs a file name"},
        {"--device=", "--device takes a port path"},
        {"--csv-comments", "--csv-comments needs --format csv"},
        {"--format jsonl --csv-comments", "--csv-comments needs --format csv"},
        {"--simulate --list", "--list looks for instruments on USB"},
        {"--simulate --device 1-2", "--device looks for instruments on USB"},
        {"data.txt", "unknown argument: data.txt"},
        {"--junit -", "--junit needs a file name"},
        {"--junit", "--junit needs a value"},
        {"--dut-serial=", "--dut-serial takes a text of 1 to 256 characters"},
        {"--station=", "--station takes a text"},
        {"--stop-hold 20", "--stop-hold needs --test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (WithoutWorkbooks(c.line))
            continue;
        const std::string error = Parse(c.line).error;
        // A clean parse leaves the error empty and fails this search, so each line must really be
        // refused.
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}

// A name in another script is as long as it reads, not as its UTF-8 bytes.
TEST(RecordOptions, TraceTextsAreLimitedInCharacters) {
    // Builds a text from the given piece repeated the given number of times.
    const auto repeated = [](std::string_view piece, int times) {
        std::string text;
        for (int k = 0; k < times; ++k)
            text += piece;
        return text;
    };
    struct Case {
        std::string text;
        bool accepted;
    };
    // The limit is 256 characters. 257 ASCII letters fail, while 256 two-byte (U+00FC) or
    // three-byte (U+6A5F) UTF-8 characters pass although they exceed 256 bytes. The trace shows
    // the byte length, which tells the cases apart.
    const Case cases[] = {
        {repeated("a", 256), true},       {repeated("a", 257), false},
        {repeated("\u00fc", 256), true},                                   // 512 bytes
        {repeated("\u00fc", 257), false}, {repeated("\u6a5f", 256), true}, // 768 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        // The text goes in as a single argument, without the whitespace splitting that Parse does.
        const ParsedCommandLine parsed = ParseRecordCommandLine({"kantrel731-record", "--operator", c.text});
        EXPECT_EQ(parsed.error.empty(), c.accepted) << parsed.error;
        if (c.accepted) {
            // An accepted text is stored exactly as given.
            EXPECT_EQ(parsed.options.operatorName, c.text);
        }
    }
}

TEST(RecordOptions, TestRunsTakeTheirLevelsAndDefaults) {
    struct Case {
        const char* line;
        std::function<void(const TestRunOptions&)> check;
    };
    // Every line holds --test and a start level, and the loop also checks that each one ends in
    // test mode. The first case records the defaults: 100 ms pre-trigger, 50 % break drop, 20 ms
    // stop hold, 60000 ms maximum, one test, and limits judged on the peak. A repeated
    // --start-above keeps the last value (6), unlike mixing --start-above with --start-below.
    // "-20,5" shows the decimal comma working after an = as well. A peak drop of 100 is accepted.
    const Case cases[] = {
        {"--test --start-above 50",
         [](const TestRunOptions& t) {
             EXPECT_EQ(t.startLevel, 50.0);
             EXPECT_FALSE(t.startBelow);
             EXPECT_EQ(t.preTriggerMs, 100);
             EXPECT_EQ(t.breakDropPercent, 50.0);
             EXPECT_FALSE(t.breakArmLevel); // 10 % of the nominal value, known at the run
             EXPECT_FALSE(t.stopLevel);
             EXPECT_EQ(t.stopHoldMs, 20);
             EXPECT_EQ(t.maxTestMs, 60000);
             EXPECT_EQ(t.tests, 1);
             EXPECT_EQ(t.curvesFolder, "");
             EXPECT_FALSE(t.evaluation.windowStart); // the whole test
             EXPECT_FALSE(t.evaluation.windowEnd);
             EXPECT_EQ(t.evaluation.peakDropPercent, 5.0);
             EXPECT_FALSE(t.evaluation.widthMm);
             EXPECT_EQ(t.limitsOn, LimitsOn::Peak);
         }},
        {"--test --start-below=-20,5",
         [](const TestRunOptions& t) {
             EXPECT_EQ(t.startLevel, -20.5);
             EXPECT_TRUE(t.startBelow);
         }},
        {"--test --start-above 5 --start-above 6",
         [](const TestRunOptions& t) { EXPECT_EQ(t.startLevel, 6.0); }},
        {"--test --start-above 5 --stop-below 3 --stop-hold 0",
         [](const TestRunOptions& t) { EXPECT_EQ(t.stopHoldMs, 0); }},
        {"--test --start-above 5 --stop-hold=250",
         [](const TestRunOptions& t) { EXPECT_EQ(t.stopHoldMs, 250); }},
        {"--test --start-above 5 --pre-trigger 0",
         [](const TestRunOptions& t) { EXPECT_EQ(t.preTriggerMs, 0); }},
        {"--test --start-above 5 --pre-trigger 10000",
         [](const TestRunOptions& t) { EXPECT_EQ(t.preTriggerMs, 10000); }},
        {"--test --start-above 5 --break-drop 0",
         [](const TestRunOptions& t) { EXPECT_EQ(t.breakDropPercent, 0); }},
        {"--test --start-above 5 --break-drop 12.5 --break-arm 100",
         [](const TestRunOptions& t) {
             EXPECT_EQ(t.breakDropPercent, 12.5);
             EXPECT_EQ(t.breakArmLevel, 100.0);
         }},
        // With break detection off the activation level is not used: any side will do.
        {"--test --start-above 5 --break-drop 0 --break-arm -3",
         [](const TestRunOptions& t) { EXPECT_EQ(t.breakArmLevel, -3.0); }},
        {"--test --start-below -5 --break-arm -100",
         [](const TestRunOptions& t) { EXPECT_EQ(t.breakArmLevel, -100.0); }},
        {"--test --start-above 5 --stop-below 2",
         [](const TestRunOptions& t) { EXPECT_EQ(t.stopLevel, 2.0); }},
        {"--test --start-above 5 --max-test-ms 1",
         [](const TestRunOptions& t) { EXPECT_EQ(t.maxTestMs, 1); }},
        {"--test --start-above 5 --tests 3", [](const TestRunOptions& t) { EXPECT_EQ(t.tests, 3); }},
        {"--test --start-above 5 --curves out/curves",
         [](const TestRunOptions& t) { EXPECT_EQ(t.curvesFolder, "out/curves"); }},
        {"--test --start-above 5 --eval-start 300 --eval-end=80%",
         [](const TestRunOptions& t) {
             // An evaluation bound is a number and a flag telling whether it is a percentage of
             // the test's duration. 300 is a time in ms, and 80% is a percentage with the flag
             // set.
             EXPECT_EQ(t.evaluation.windowStart, (EvaluationBound{300, false}));
             EXPECT_EQ(t.evaluation.windowEnd, (EvaluationBound{80, true}));
         }},
        {"--test --start-above 5 --eval-start 12,5% --eval-end 900",
         [](const TestRunOptions& t) {
             EXPECT_EQ(t.evaluation.windowStart, (EvaluationBound{12.5, true}));
             EXPECT_EQ(t.evaluation.windowEnd, (EvaluationBound{900, false}));
         }},
        // Bounds of two kinds: which comes first depends on the test's duration.
        {"--test --start-above 5 --eval-start 50% --eval-end 200",
         [](const TestRunOptions& t) { EXPECT_TRUE(t.evaluation.windowEnd); }},
        {"--test --start-above 5 --peak-drop 2.5 --width 15",
         [](const TestRunOptions& t) {
             EXPECT_EQ(t.evaluation.peakDropPercent, 2.5);
             EXPECT_EQ(t.evaluation.widthMm, 15.0);
         }},
        {"--test --start-above 5 --peak-drop 100",
         [](const TestRunOptions& t) { EXPECT_EQ(t.evaluation.peakDropPercent, 100.0); }},
        {"--test --start-above 5 --limits-on average",
         [](const TestRunOptions& t) { EXPECT_EQ(t.limitsOn, LimitsOn::Average); }},
        {"--test --start-above 5 --limits-on=peaks_median",
         [](const TestRunOptions& t) { EXPECT_EQ(t.limitsOn, LimitsOn::PeaksMedian); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ParsedCommandLine parsed = Parse(c.line);
        ASSERT_EQ(parsed.error, "");
        EXPECT_EQ(parsed.options.mode, RecordMode::Test);
        c.check(parsed.options.test);
    }
}

TEST(RecordOptions, TestRunUsageErrorsSayWhatIsWrong) {
    struct Case {
        const char* line;
        const char* errorPart;
    };
    // A test run needs exactly one start direction, and its own options need --test. --count is
    // refused in test mode in favour of --tests N. Ranges: pre-trigger 0 to 10000 ms, maximum 1 to
    // 600000 ms, break drop from 0 up to but not including 100, peak drop above 0 up to 100.
    // --break-arm must lie on the start direction's side of 0, which the valid cases show is
    // waived with --break-drop 0. Millisecond bounds must be whole, and percentages may not exceed
    // 100.
    const Case cases[] = {
        {"--test", "--test needs a start level"},
        {"--test --stop-below 5", "--test needs a start level"},
        {"--test --start-above 5 --start-below 5", "give one of --start-above and --start-below"},
        {"--test --start-below -5 --start-above 5", "give one of --start-above and --start-below"},
        {"--start-above 5", "--start-above needs --test"},
        {"--auto --tests 3", "--tests needs --test"},
        {"--curves dir", "--curves needs --test"},
        {"--test --auto --start-above 5", "choose one"},
        {"--test --start-above 5 --count 3", "--tests N"},
        {"--test --start-above heavy", "--start-above takes a value"},
        {"--test --start-above inf", "--start-above takes a value"},
        {"--test --start-above", "--start-above needs a value"},
        {"--test --start-above 5 --pre-trigger -1", "0 to 10000 ms"},
        {"--test --start-above 5 --pre-trigger 10001", "0 to 10000 ms"},
        {"--test --start-above 5 --max-test-ms 0", "1 to 600000 ms"},
        {"--test --start-above 5 --max-test-ms 600001", "1 to 600000 ms"},
        {"--test --start-above 5 --break-drop 100", "below 100"},
        {"--test --start-above 5 --break-drop -1", "below 100"},
        {"--test --start-above 5 --tests 0", "1 or more"},
        {"--test --start-above 5 --curves=", "--curves needs a folder"},
        {"--test --start-above 5 --break-arm -10", "--break-arm must lie above 0"},
        {"--test --start-below -5 --break-arm 10", "--break-arm must lie below 0"},
        {"--eval-start 300", "--eval-start needs --test"},
        {"--auto --limits-on average", "--limits-on needs --test"},
        {"--width 10", "--width needs --test"},
        {"--peak-drop 5", "--peak-drop needs --test"},
        {"--test --start-above 5 --eval-start -5", "--eval-start takes ms after the test's start (300) or a "
                                                   "percentage of its duration (20%): \"-5\": the evaluation "
                                                   "window cannot begin before the test."},
        {"--test --start-above 5 --eval-end 120%", "--eval-end takes ms"},
        {"--test --start-above 5 --eval-end soon", "\"soon\" is neither milliseconds nor a percentage"},
        {"--test --start-above 5 --eval-end 1.5", "give whole ms"},
        {"--test --start-above 5 --eval-end", "--eval-end needs a value"},
        {"--test --start-above 5 --eval-start 80% --eval-end 20%",
         "evaluation window ends before it starts"},
        {"--test --start-above 5 --eval-start 900 --eval-end 300",
         "evaluation window ends before it starts"},
        {"--test --start-above 5 --peak-drop 0", "--peak-drop takes a percentage of the peak above 0"},
        {"--test --start-above 5 --peak-drop 101", "up to 100"},
        {"--test --start-above 5 --width 0", "--width takes the sample's width in mm, above 0"},
        {"--test --start-above 5 --width -3", "above 0"},
        {"--test --start-above 5 --width wide", "not \"wide\""},
        {"--test --start-above 5 --limits-on median", "--limits-on takes peak, average or peaks_median"},
        {"--test --start-above 5 --limits-on Peak", "not \"Peak\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (WithoutWorkbooks(c.line))
            continue;
        const std::string error = Parse(c.line).error;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}

TEST(RecordOptions, LimitsEitherSideMayBeEmpty) {
    struct Case {
        const char* text;
        std::optional<double> low, high;
        bool valid;
    };
    // ParseLimits takes exactly one colon with a number on either side, and either side may be
    // blank but not both. Numbers may carry a sign or a decimal comma, and equal sides are
    // accepted. Letters, nan, a space before the colon, an extra colon or an empty text give no
    // value at all.
    const Case cases[] = {
        {"250:260", 250.0, 260.0, true},
        {"-5.5:5.5", -5.5, 5.5, true},
        {"1,5:2,5", 1.5, 2.5, true},
        {"+1:2", 1.0, 2.0, true},
        {":260", std::nullopt, 260.0, true},
        {"250:", 250.0, std::nullopt, true},
        {"7:7", 7.0, 7.0, true},
        {":", std::nullopt, std::nullopt, false},
        {"", std::nullopt, std::nullopt, false},
        {"1:2:3", std::nullopt, std::nullopt, false},
        {"a:2", std::nullopt, std::nullopt, false},
        {"1:nan", std::nullopt, std::nullopt, false},
        {"1 :2", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto limits = ParseLimits(c.text);
        // The valid flag must match first, since the side checks dereference the result.
        ASSERT_EQ(limits.has_value(), c.valid);
        if (c.valid) {
            // Comparing with nullopt checks that a blank side stays unset rather than becoming 0.
            EXPECT_EQ(limits->low, c.low);
            EXPECT_EQ(limits->high, c.high);
        }
    }
}

TEST(RecordOptions, HelpListsEveryOptionAndExitCode) {
    const std::string usage = RecordUsageText();
    // Each entry need only appear somewhere in the usage text. The leading spaces and the words
    // after each exit code keep, for example, "1" from matching inside "129". 129, 130 and 143 are
    // 128 plus the POSIX numbers of SIGHUP, SIGINT and SIGTERM.
    for (const char* text : {"--simulate[=FILE]",
                             "--rate MS",
                             "--rate-index N",
                             "--zero",
                             "--clear-peak",
                             "--single",
                             "--auto",
                             "--key",
                             "--count N",
                             "--duration SECONDS",
                             "--out FILE",
                             "--format",
                             "--limits LOW:HIGH",
                             "--quiet",
                             "SIGINT",
                             "Exit codes",
                             "  0  done",
                             "  1  at least one",
                             "  2  usage",
                             "  3  instrument not found",
                             "  4  the instrument failed",
                             "  5  the output",
                             "  6  no data set",
                             "  129  ended by SIGHUP",
                             "  130  ended by SIGINT",
                             "  143  ended by SIGTERM",
                             "--allow-empty",
                             "--csv-comments",
                             "--summary FILE",
                             "--progress",
                             "--list",
                             "--device SELECTOR",
                             "--junit FILE",
                             "--dut-serial TEXT",
                             "--station TEXT",
                             "--operator TEXT",
                             "--stop-hold MS",
                             "--eval-start WHEN",
                             "--eval-end WHEN",
                             "--peak-drop PERCENT",
                             "--width MM",
                             "--limits-on FIGURE"})
        EXPECT_NE(usage.find(text), std::string::npos) << text;
    // The test option is not offered.
    EXPECT_EQ(usage.find("--fast-clock"), std::string::npos);
}

// The README's table and the man page say what --help says: every exit code and every
// option.
TEST(RecordOptions, ReadmeAndManPageListEveryExitCodeAndOptionOfHelp) {
    const std::string usage = RecordUsageText();
    // Both paths are resolved relative to the test data folder, up to the source tree's root.
    const std::string readme = test::ReadFileBytes(test::TestDataPath("../../README.md"));
    const std::string man = test::ReadFileBytes(test::TestDataPath("../../docs/man/kantrel731-record.1.in"));
    // An empty read ends the test here instead of failing every search below.
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(man.empty());
    // Only the text from the exit-code heading on is searched, so option lines above it cannot be
    // taken for codes.
    const std::string exitCodes = usage.substr(usage.find("Exit codes:"));
    std::set<std::string> codes;
    // A code is a run of digits after a newline and two spaces, followed by two spaces. For
    // example, "\n  130  ended by SIGINT" yields "130".
    const std::regex codeLine(R"(\n  (\d+)  )");
    for (std::sregex_iterator it(exitCodes.begin(), exitCodes.end(), codeLine), end; it != end; ++it)
        codes.insert((*it)[1]);
    // The set must equal this list exactly, so adding or dropping a code in the help fails until
    // the list here changes too.
    EXPECT_EQ(codes, (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "129", "130", "143"}));
    for (const std::string& code : codes) {
        SCOPED_TRACE(code);
        // The README must carry a table row beginning "| code | ", and the man page a .TP entry
        // with ".B code" on its own line.
        EXPECT_NE(readme.find("\n| " + code + " | "), std::string::npos);
        EXPECT_NE(man.find(".TP\n.B " + code + "\n"), std::string::npos);
    }
    // What the evaluation gives without a peak, in the same words.
    const auto oneSpaced = [](const std::string& text) {
        // Collapsing every whitespace run to one space lets the sentence match however each text
        // wraps its lines.
        return std::regex_replace(text, std::regex(R"(\s+)"), " ");
    };
    const std::string withoutPeak = "one without a peak gives a count of 0 and no median or mean of peaks";
    EXPECT_NE(oneSpaced(usage).find(withoutPeak), std::string::npos);
    EXPECT_NE(oneSpaced(readme).find(withoutPeak), std::string::npos);
    // Options as the man page's roff writes them: "\-\-name".
    const std::regex option(R"(  (?:-\w, )?(--[a-z-]+))");
    // Each match is two spaces, an optional short option with ", ", then a long name of lowercase
    // letters and hyphens. For example, "  -o, --out FILE" yields --out.
    for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it) {
        const std::string name = (*it)[1];
        SCOPED_TRACE(name);
        std::string roff;
        for (const char c : name)
            roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(man.find(roff), std::string::npos);
        // Three options are exempt from the README check. Every other option must appear right
        // after a backtick, as inline code.
        if (name != "--help" && name != "--version" && name != "--rate-index") {
            EXPECT_NE(readme.find("`" + name), std::string::npos);
        }
    }
}

} // namespace
} // namespace kantrel::record
