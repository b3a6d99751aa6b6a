#pragma once

// The command line of kantrel731-record: what to record, how long, where to write it and
// against which limits. Parsing is pure; the program applies the result.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/statistics.h"
#include "measure/test_evaluation_settings.h"

namespace kantrel::record {

// The exit codes, as --help and the README list them; exit_code.h decides which.
enum ExitCode : int {
    kExitDone = 0,             // done, and every data set within the limits
    kExitOutsideLimits = 1,    // at least one data set outside the limits
    kExitUsage = 2,            // the command line is wrong
    kExitNoInstrument = 3,     // instrument not found or not openable
    kExitInstrumentFailed = 4, // the instrument failed during the run
    kExitOutputFailed = 5,     // the output could not be written
    kExitNothingRecorded = 6,  // the run recorded no data set (unless --allow-empty)
    kExitNoResources = 7,      // the program could not get a thread or memory it needs
    kExitHangUp = 129,         // ended by SIGHUP (128 + the signal)
    kExitInterrupted = 130,    // ended by SIGINT before it was done
    kExitTerminated = 143,     // ended by SIGTERM
};

enum class RecordMode {
    Single, // the next completed mean
    Auto,   // every completed mean
    Key,    // a data set per press of the instrument key
    Test,   // triggered tests: a result per test instead of data sets
};

enum class OutputFormat { Tsv, Csv, Jsonl, Xlsx };

// --test: when a test starts and ends (test_detector.h), and how many the run takes.
struct TestRunOptions {
    std::optional<double> startLevel; // required with --test
    bool startBelow = false;          // compression: the reading falls below the start level
    std::int64_t preTriggerMs = 100;
    double breakDropPercent = 50.0;
    std::optional<double> breakArmLevel; // nullopt: 10 % of the nominal value
    std::optional<double> stopLevel;
    std::int64_t stopHoldMs = 20; // the reading stays past the stop level this long
    std::int64_t maxTestMs = 60000;
    std::int64_t tests = 1;
    std::string curvesFolder; // not empty: each test's curve as a data file there
    // --eval-start, --eval-end, --peak-drop, --width: the evaluation of each test.
    TestEvaluationSettings evaluation;
    LimitsOn limitsOn = LimitsOn::Peak; // --limits-on: the figure --limits judges
};

// --mqtt: every recorded data set also goes to an MQTT broker.
struct MqttRunOptions {
    std::string url; // empty: no publishing
    std::string topic, user, passwordFile, caFile;
    bool live = false;
    // --mqtt-confirm stored: delivered means stored in the lab's database, as its collector
    // says (the default, broker: acknowledged by the broker).
    bool confirmStored = false;
    std::int64_t drainMs = 10000; // the wait for acknowledgements at the end of the run
};

struct RecordOptions {
    bool simulate = false;
    std::string scenarioFile; // empty: the built-in scenario
    // The simulated instrument's clock runs as fast as the program takes its data, with
    // no waiting on the wall clock. Not in --help: it serves the tests, and a run on it
    // has time stamps that race ahead of the wall clock and a pacing that depends on the
    // machine's load, which is no use to a bench and easy to mistake for a real run.
    bool fastClock = false;

    std::optional<int> rateIndex; // nullopt: the setting "SampleRate"
    RecordMode mode = RecordMode::Single;
    std::optional<std::int64_t> count;
    std::optional<std::int64_t> durationMs;
    bool zero = false;
    bool clearPeak = false;
    std::string outPath; // empty or "-": standard output
    OutputFormat format = OutputFormat::Tsv;
    Limits limits;
    bool quiet = false;
    std::string configDir;      // --config-dir; empty: the per-user settings folder
    bool allowEmpty = false;    // a run without data sets is done, not a failure
    bool csvComments = false;   // "# key: value" lines of the run before the csv header
    std::string summaryPath;    // not empty: the summary as a JSON object goes there
    bool progress = false;      // a progress line every 10 s also when no one watches
    TestRunOptions test;        // with RecordMode::Test
    std::string device;         // which instrument on USB; empty: the only one
    bool list = false;          // list the instruments found and end
    bool flightRecorder = true; // --no-flight-recorder: no recording in the recordings folder
    MqttRunOptions mqtt;        // publishing to a broker
    std::string junitPath;      // not empty: a JUnit XML report goes there
    // Traceability: the part under test, the station (default: the host name) and the
    // operator (default: the login name).
    std::string dutSerial;
    std::optional<std::string> station, operatorName;
};

struct ParsedCommandLine {
    RecordOptions options;
    bool help = false;
    bool version = false;
    std::string error; // not empty: a usage error
};

// arguments[0] is the program name.
ParsedCommandLine ParseRecordCommandLine(const std::vector<std::string>& arguments);

// "LOW:HIGH", either side may be empty; a decimal comma is taken as a point.
std::optional<Limits> ParseLimits(const std::string& text);

std::string RecordUsageText();
std::string RecordVersionText();

} // namespace kantrel::record
