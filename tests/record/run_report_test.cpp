// What a run measured with and how it ended, as the output and --summary write it.

#include <gtest/gtest.h>

#include <csignal>

#include "record/run_report.h"

namespace kantrel::record {
namespace {

// BenchRun fills every field of a RunInfo, so the run line and the CSV comments can be compared
// field by field; identified is set here, while the test after the next leaves RunInfo at its
// defaults.
RunInfo BenchRun() {
    RunInfo r;
    r.identified = true;
    r.deviceSerial = "D731-0001";
    r.sensorSerial = "S1000N-0001";
    r.firmware = "Tensolog SIM 1.0";
    r.nominalValue = 1000.0;
    r.unit = "N";
    // Each pair is written as [0,0] in the JSON run line and as 0:0 in the CSV comments, in the
    // order given.
    r.calibration = {{0, 0}, {500, 510}, {1000, 1000}};
    r.averagingMs = 100;
    r.mode = RecordMode::Auto;
    // The JSON writes 250.0 as 250 and keeps 260.5, so whole numbers lose their fraction; the CSV
    // comment joins the two as 250:260.5.
    r.limits = {250.0, 260.5};
    // The start time is written exactly as stored, offset included; nothing here converts it to
    // UTC.
    r.start = "2025-12-09T12:00:00.000+01:00";
    r.dutSerial = "P-17";
    r.station = "bench-3";
    r.operatorName = "anna";
    return r;
}

// The expected text splices the KANTREL_VERSION macro into the literal, so this test holds for any
// version; keys come in a fixed order and the line ends with a newline.
TEST(RunReport, RunLineNamesTheInstrumentAndTheRun) {
    // deviceError is unset in BenchRun and comes out as null, while nominalValue 1000.0 comes out
    // as 1000.
    EXPECT_EQ(
        FormatRunLine(BenchRun()),
        "{\"type\":\"run\",\"program\":\"kantrel731-record\",\"version\":\"" KANTREL_VERSION "\","
        "\"device_serial\":\"D731-0001\",\"sensor_serial\":\"S1000N-0001\",\"firmware\":\"Tensolog SIM 1.0\","
        "\"device_error\":null,\"nominal_value\":1000,\"unit\":\"N\","
        "\"calibration\":[[0,0],[500,510],[1000,1000]],\"averaging_ms\":100,\"mode\":\"auto\","
        "\"limits\":{\"low\":250,\"high\":260.5},\"start\":\"2025-12-09T12:00:00.000+01:00\","
        "\"dut_serial\":\"P-17\",\"station\":\"bench-3\",\"operator\":\"anna\"}\n");
}

// With nothing set, every absent text field and the calibration are written as null rather than as
// an empty string, and the default mode is written as single.
TEST(RunReport, RunLineOfAnInstrumentThatNeverAnsweredHasNulls) {
    RunInfo r;
    r.averagingMs = 1000;
    // An absent low limit is written as "low":null next to a present high limit of 5.
    r.limits = {std::nullopt, 5.0};
    EXPECT_EQ(FormatRunLine(r),
              "{\"type\":\"run\",\"program\":\"kantrel731-record\",\"version\":\"" KANTREL_VERSION "\","
              "\"device_serial\":null,\"sensor_serial\":null,\"firmware\":null,\"device_error\":null,"
              "\"nominal_value\":null,\"unit\":null,\"calibration\":null,\"averaging_ms\":1000,"
              "\"mode\":\"single\",\"limits\":{\"low\":null,\"high\":5},\"start\":null,"
              "\"dut_serial\":null,\"station\":null,\"operator\":null}\n");
}

// The CSV comments end each line with CRLF and carry the same fields as the run line, one per
// line.
TEST(RunReport, CsvCommentsCarryTheSameFieldsOnOneLineEach) {
    RunInfo r = BenchRun();
    // CR and LF inside a value are each turned into a space, so "Over\r\nrange" becomes "Over
    // range" with two spaces and stays on one comment line.
    r.deviceError = "Over\r\nrange";
    EXPECT_EQ(FormatCsvComments(r), "# program: kantrel731-record\r\n"
                                    "# version: " KANTREL_VERSION "\r\n"
                                    "# device_serial: D731-0001\r\n"
                                    "# sensor_serial: S1000N-0001\r\n"
                                    "# firmware: Tensolog SIM 1.0\r\n"
                                    "# device_error: Over  range\r\n"
                                    "# nominal_value: 1000\r\n"
                                    "# unit: N\r\n"
                                    "# calibration: 0:0 500:510 1000:1000\r\n"
                                    "# averaging_ms: 100\r\n"
                                    "# mode: auto\r\n"
                                    "# limits: 250:260.5\r\n"
                                    "# start: 2025-12-09T12:00:00.000+01:00\r\n"
                                    "# dut_serial: P-17\r\n"
                                    "# station: bench-3\r\n"
                                    "# operator: anna\r\n");
}

// The statistics are set directly rather than computed, so the summary must write them as given:
// mean 2.0 as 2, sd 0.5 as 0.5, cp 1.5 and cpk 1.25.
Statistics WithLimits() {
    Statistics s;
    s.n = 2;
    s.mean = 2.0;
    s.stdDev = 0.5;
    s.min = 1.0;
    s.max = 3.0;
    s.range = 2.0;
    s.cp = 1.5;
    s.cpk = 1.25;
    return s;
}

// Each RunSummary is built positionally: statistics, limits, verdict counts, overload count, the
// stopping signal, the exit code, DUT serial, station, operator, the limits-on figure, the MQTT
// counts and the count of cut tests.
TEST(RunReport, SummaryObject) {
    const struct {
        const char* name;
        // The limit keys, verdicts and cp/cpk appear only in cases whose limits are set; the first
        // three cases have none of them.
        RunSummary summary;
        // Unlike the run line, the summary object ends without a newline.
        const char* json;
    } cases[] = {
        {"nothing recorded",
         {{}, {}, {}, 0, 0, 6, "", "", "", std::nullopt, std::nullopt, std::nullopt},
         "{\"type\":\"summary\",\"n\":0,\"mean\":null,\"sd\":null,\"min\":null,\"max\":null,\"range\":null,"
         "\"invalid\":0,\"overload\":0,\"stopped_by\":null,\"exit_code\":6,\"dut_serial\":null,"
         "\"station\":null,\"operator\":null}"},
        {"one data set, stopped by SIGTERM",
         {ComputeStatistics(std::vector<double>{255.5}),
          {},
          {},
          1,
          SIGTERM,
          143,
          "P-17",
          "bench-3",
          "anna",
          std::nullopt,
          std::nullopt,
          std::nullopt},
         "{\"type\":\"summary\",\"n\":1,\"mean\":255.5,\"sd\":null,\"min\":255.5,\"max\":255.5,\"range\":0,"
         "\"invalid\":0,\"overload\":1,\"stopped_by\":\"SIGTERM\",\"exit_code\":143,\"dut_serial\":\"P-17\","
         "\"station\":\"bench-3\",\"operator\":\"anna\"}"},
        {"stopped by SIGHUP",
         {{}, {}, {}, 0, SIGHUP, 129, "", "", "", std::nullopt, std::nullopt, std::nullopt},
         "{\"type\":\"summary\",\"n\":0,\"mean\":null,\"sd\":null,\"min\":null,\"max\":null,\"range\":null,"
         "\"invalid\":0,\"overload\":0,\"stopped_by\":\"SIGHUP\",\"exit_code\":129,\"dut_serial\":null,"
         "\"station\":null,\"operator\":null}"},
        {"with limits",
         {WithLimits(),
          {0.0, 6.0},
          {1, 0, 0, 1, 0},
          1,
          SIGINT,
          1,
          "",
          "",
          "",
          std::nullopt,
          std::nullopt,
          std::nullopt},
         "{\"type\":\"summary\",\"n\":2,\"mean\":2,\"sd\":0.5,\"min\":1,\"max\":3,\"range\":2,"
         "\"invalid\":0,\"overload\":1,\"low_limit\":0,\"high_limit\":6,\"pass\":1,\"low\":0,\"high\":0,"
         "\"overload_verdicts\":1,\"cp\":1.5,\"cpk\":1.25,\"stopped_by\":\"SIGINT\",\"exit_code\":1,"
         "\"dut_serial\":null,\"station\":null,\"operator\":null}"},
        // The peaks keep their statistics; the verdicts and the capability are the average's.
        {"limits on the average of tests",
         {WithLimits(),
          {-1.0, 5.0},
          {2, 1, 0, 0, 0},
          0,
          0,
          1,
          "",
          "",
          "",
          LimitsFigureSummary{LimitsOn::Average, ComputeStatistics(std::vector<double>{1, 2, 3}, {-1.0, 5.0}),
                              1},
          std::nullopt,
          std::nullopt},
         "{\"type\":\"summary\",\"n\":2,\"mean\":2,\"sd\":0.5,\"min\":1,\"max\":3,\"range\":2,"
         "\"invalid\":0,\"overload\":0,\"low_limit\":-1,\"high_limit\":5,\"pass\":2,\"low\":1,\"high\":0,"
         "\"overload_verdicts\":0,\"cp\":1,\"cpk\":1,\"stopped_by\":null,\"exit_code\":1,"
         "\"dut_serial\":null,\"station\":null,\"operator\":null,\"limits_on\":\"average\","
         "\"limits_on_statistics\":{\"n\":3,\"mean\":2,\"sd\":1,\"min\":1,\"max\":3,\"range\":2,\"none\":1}"
         "}"},
        // --test: the statistics and verdicts are those of the completed tests; then the
        // tests cut short, and the overloaded ones among them.
        {"a passing test and one an overload ended",
         {ComputeStatistics(std::vector<double>{255.5}),
          {100.0, 400.0},
          {1, 0, 0, 0, 0},
          1,
          0,
          1,
          "",
          "",
          "",
          std::nullopt,
          std::nullopt,
          1},
         "{\"type\":\"summary\",\"n\":1,\"mean\":255.5,\"sd\":null,\"min\":255.5,\"max\":255.5,\"range\":0,"
         "\"invalid\":0,\"overload\":1,\"low_limit\":100,\"high_limit\":400,\"pass\":1,\"low\":0,\"high\":0,"
         "\"overload_verdicts\":0,\"cp\":null,\"cpk\":null,\"stopped_by\":null,\"exit_code\":1,"
         "\"dut_serial\":null,\"station\":null,\"operator\":null,\"cut\":1}"},
        // --mqtt: last, what publishing did; the refusals (publishes the broker refused, a
        // line again at each try) are among the waiting, and written: exit 5 says why.
        {"published to a broker",
         {{}, {}, {}, 0, SIGTERM, 5, "", "", "", std::nullopt, MqttCounts{17, 3, 1, 2, 3}, std::nullopt},
         "{\"type\":\"summary\",\"n\":0,\"mean\":null,\"sd\":null,\"min\":null,\"max\":null,\"range\":null,"
         "\"invalid\":0,\"overload\":0,\"stopped_by\":\"SIGTERM\",\"exit_code\":5,\"dut_serial\":null,"
         "\"station\":null,\"operator\":null,"
         "\"mqtt\":{\"published\":17,\"waiting\":3,\"rejected\":1,\"not_recorded\":2,\"refused\":3,"
         "\"stored\":null}}"},
        // --mqtt-confirm stored: what the lab's collector confirmed as stored.
        {"stored in the lab's database",
         {{}, {}, {}, 0, 0, 0, "", "", "", std::nullopt, MqttCounts{20, 0, 0, 0, 0, 20}, std::nullopt},
         "{\"type\":\"summary\",\"n\":0,\"mean\":null,\"sd\":null,\"min\":null,\"max\":null,\"range\":null,"
         "\"invalid\":0,\"overload\":0,\"stopped_by\":null,\"exit_code\":0,\"dut_serial\":null,"
         "\"station\":null,\"operator\":null,"
         "\"mqtt\":{\"published\":20,\"waiting\":0,\"rejected\":0,\"not_recorded\":0,\"refused\":0,"
         "\"stored\":20}}"},
    };
    // The exit code is written as given, not derived from the signal: SIGINT writes 1 and SIGTERM
    // writes 143 in one case and 5 in another. A signal of 0 gives "stopped_by":null.
    for (const auto& c : cases) {
        // In the limits-on-average case, cp and cpk both come out as 1, not the 1.5 and 1.25 of
        // WithLimits, because they are taken from the average's statistics. Those figures match
        // (5−(−1))/(6·1) = 1 and min(5−2, 2−(−1))/(3·1) = 1 for mean 2 and sd 1.
        SCOPED_TRACE(c.name);
        // A single value (255.5) gives sd, cp and cpk as null and a range of 0. When the sixth
        // MQTT count is left out, stored is written as null.
        EXPECT_EQ(FormatSummaryObject(c.summary), c.json);
    }
}

} // namespace
} // namespace kantrel::record
