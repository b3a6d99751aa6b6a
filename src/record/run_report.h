#pragma once

// What a run measured with and what came of it, in the output itself, so that a script
// knows which instrument, sensor and calibration stand behind the values.
//
//   jsonl, first line:
//     {"type":"run","program":"kantrel731-record","version":"1.0.0.0","device_serial":"D731-0001",
//      "sensor_serial":"S1000N-0001","firmware":"Tensolog SIM 1.0","device_error":null,
//      "nominal_value":1000.0,"unit":"N","calibration":[[0,0],[500,510],[1000,1000]],
//      "averaging_ms":100,"mode":"auto","limits":{"low":250,"high":260} or null,
//      "start":"2025-12-09T12:00:00.000+01:00","dut_serial":"P-17" or null,"station":"bench-3",
//      "operator":"anna"}
//     The instrument's fields are null when its start-up readout never completed.
//   jsonl, last line, and the file of --summary:
//     {"type":"summary","n":20,"mean":255.0,"sd":0.1,"min":254.9,"max":255.1,"range":0.2,
//      "invalid":0,"overload":0,"low_limit":250,"high_limit":260,"pass":20,"low":0,"high":0,
//      "overload_verdicts":0,"cp":1.2,"cpk":1.1,"stopped_by":null,"exit_code":0,
//      "dut_serial":null,"station":"bench-3","operator":"anna"}
//     mean to range are null without data sets, sd with fewer than two; "overload" counts
//     the data sets marked so; low_limit to cpk only with limits, where overload_verdicts
//     counts those within the limits that did not pass for it; stopped_by is "SIGINT" or
//     "SIGTERM" or "SIGHUP" when a signal ended the run; exit_code is the run's (exit_code.h).
//     With --test, n to range are those of the peaks. With --limits-on other than peak the
//     verdicts, cp and cpk are those of that figure, and at the end
//       "limits_on":"average","limits_on_statistics":{"n":19,"mean":250.2,"sd":0.3,"min":249.8,
//       "max":250.9,"range":1.1,"none":1}
//     give its statistics ("none": the tests that had none of it, left out).
//     With --test, "n" to "range", the verdict counts, cp and cpk are those of the tests
//     that ended by themselves (break, stop level, maximum time); then
//       "cut":1
//     counts the tests cut short (by the end of the run, an overload, the instrument's
//     failure), which have no verdict; "overload" counts the tests an overload ended.
//     With --mqtt, last:
//       "mqtt":{"published":20,"waiting":0,"rejected":0,"not_recorded":0}
//     published: data sets and tests the broker acknowledged during the run (also those
//     earlier runs left); waiting: not yet acknowledged, sent by the next run that
//     publishes to the same broker, topic prefix and user; rejected: lines that can never
//     be sent (too long for the broker), skipped; not_recorded: data sets that could not
//     enter the flight recording (a full or read-only recordings folder) and so are never
//     published.
//   csv with --csv-comments: the run's fields as "# key: value" lines before the header.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "measure/statistics.h"
#include "record/record_options.h"

namespace kantrel::record {

struct RunInfo {
    bool identified = false; // the start-up readout completed: the fields below are known
    std::string deviceSerial, sensorSerial, firmware;
    std::string deviceError; // empty: none reported
    double nominalValue = 0.0;
    std::string unit;
    std::vector<std::pair<double, double>> calibration; // input, output
    int averagingMs = 0;
    RecordMode mode = RecordMode::Single;
    Limits limits;
    std::string start; // ISO 8601; empty when measuring never began
    // Traceability: the part under test (empty: not given), the station and the operator.
    std::string dutSerial, station, operatorName;
};

struct VerdictCounts {
    std::int64_t pass = 0, low = 0, high = 0, overload = 0, invalid = 0;
};

// --test with --limits-on other than the peak: the statistics of that figure.
struct LimitsFigureSummary {
    LimitsOn on = LimitsOn::Peak;
    Statistics statistics;
    std::int64_t missing = 0; // tests without the figure
};

// --mqtt: what became of the data sets and tests to publish (record_publishing.h).
struct MqttCounts {
    std::int64_t published = 0, waiting = 0, rejected = 0, notRecorded = 0;
    std::int64_t refused = 0;           // publishes the broker refused; their lines are among the waiting
    std::optional<std::int64_t> stored; // --mqtt-confirm stored: confirmed by the lab's collector
};

struct RunSummary {
    Statistics statistics;
    Limits limits;
    VerdictCounts verdicts;      // pass to invalid: with limits
    std::int64_t overloaded = 0; // data sets marked overload, with or without limits; tests an overload ended
    int stopSignal = 0;          // 0, SIGINT, SIGTERM or SIGHUP
    int exitCode = 0;
    std::string dutSerial, station, operatorName; // as in RunInfo
    std::optional<LimitsFigureSummary> limitsFigure;
    std::optional<MqttCounts> mqtt;       // with --mqtt
    std::optional<std::int64_t> cutTests; // with --test: the tests that did not end by themselves
};

std::string FormatRunLine(const RunInfo& run);              // with its line end
std::string FormatCsvComments(const RunInfo& run);          // lines ending in CR LF
std::string FormatSummaryObject(const RunSummary& summary); // without a line end

} // namespace kantrel::record
