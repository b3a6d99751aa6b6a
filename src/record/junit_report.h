#pragma once

// The run as a JUnit XML report (--junit FILE), for CI servers and report tools (Jenkins,
// GitLab, Surefire, Ant's junitreport, xunit-viewer):
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <testsuite name="STATION (PART)" tests="3" failures="1" errors="0" skipped="0" time="12.500"
//              timestamp="2025-12-09T12:00:00.000+01:00" hostname="bench-pc-3">
//     <properties>
//       <property name="device_serial" value="D731-0001"/>   ... one per run field
//     </properties>
//     <testcase classname="kantrel731-record.STATION" name="data set 1 (PART)" time="0.000">
//       <failure message="412.3 N is below the low limit 450 N" type="LOW">412.3 N is below ...</failure>
//       <system-out>412.3 N at 2025-12-09T12:00:00.001+01:00, LOW</system-out>
//     </testcase>
//     ...
//   </testsuite>
//
// One <testsuite> is the root: Ant's junitreport takes no other, and the rest read it too.
// The suite is named after the station and the part under test (" (PART)" only when it is
// named), so that a viewer that merges suites of one name keeps the parts apart; its
// timestamp is the run's start (when measuring began, else when the run started), its
// hostname the computer's. One test case per data set ("data set N", time 0) or per test
// with --test ("test N", time = its duration), each with " (PART)" when the part is named.
// A data set outside the limits or overloaded (an overloaded value never passes, with or
// without limits), a test whose figure is outside the limits or that an overload ended:
// a <failure> of type LOW, HIGH, OVERLOAD or INVALID. A test cut short otherwise (the run
// ended while it ran, its readings stopped): an <error> of type INTERRUPTED; it has no
// verdict. A run that ended in a failure (no instrument, the instrument failed, a usage
// error found after the options, nothing recorded, a signal before it was done) gets one
// more test case "run" (time: the run's) with an <error> of type "exit code N" that
// carries the cause (the run's own message, else what the exit code means), so that a CI
// server shows it errored, never passed. The failure's text is both its message
// attribute (Jenkins shows it) and its content (GitLab shows only that). The case's
// <system-out> holds the value, unit and time stamp: both servers show it; neither shows
// the properties of a test case.
//
// The suite's properties are always all there, empty where unknown (the instrument's
// fields before its start-up readout completed, a part or operator not given), so that a
// script finds the same names in every report: device_serial, sensor_serial, firmware,
// nominal_value, unit, limits ("LOW:HIGH", either side empty), dut_serial, station,
// operator, exit_code, version.
//
// Texts are made valid XML 1.0 in UTF-8: bytes that are not UTF-8 are read as
// Windows-1252 (the instrument's texts), & < > " ' become references, and a control
// character that XML 1.0 forbids becomes U+FFFD.
//
// The file: Open puts a report in place at once that says the run has not finished (so
// that a run killed before Finish never leaves the last run's result behind), and keeps
// the test cases in a temporary file beside it, whose name is removed at once, so that no
// way out of the program leaves it behind, and memory stays the same however long the run.
// Finish writes the whole report to a new file and moves it over the old one
// (core/replace_file.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/file_calls.h"
#include "measure/statistics.h"
#include "measure/test_detector.h"
#include "record/output_format.h"
#include "record/run_report.h"

namespace kantrel::record {

enum class JunitOutcome { Pass, Failure, Error };

struct JunitCase {
    std::string name; // "data set 12", "test 3"
    double seconds = 0.0;
    JunitOutcome outcome = JunitOutcome::Pass;
    std::string type;    // Failure, Error: "LOW", "HIGH", "OVERLOAD", "INVALID", "INTERRUPTED"
    std::string message; // Failure, Error: one line that says what went wrong
    std::string output;  // <system-out>: what was measured; empty: none
};

// A data set as a test case. timestamp: its ISO 8601 time stamp, as the other outputs
// write it. A verdict other than PASS counts only with limits (context.withVerdict);
// an overload counts always.
JunitCase JunitDataSetCase(const OutputContext& context, const OutputDataSet& dataSet,
                           std::string_view timestamp, const Limits& limits, std::string_view part = {});
// A test of --test as a test case, judged by its verdict on the figure the limits are on
// (limitsOn). start: its ISO 8601 start. A test that an overload ended is a failure of
// type OVERLOAD; one cut short otherwise (the run ended while it ran, its readings
// stopped) an error of type INTERRUPTED. With limits (context.withVerdict), a test
// without a verdict is a failure of type NO VERDICT that says why.
JunitCase JunitTestCase(const OutputContext& context, const TestResult& result, std::string_view start,
                        const Limits& limits, LimitsOn limitsOn);

// Counts of the test cases written so far.
struct JunitCounts {
    std::int64_t tests = 0, failures = 0, errors = 0;
};

class JunitReport {
public:
    explicit JunitReport(const FileCalls& calls = fileCalls()) : calls_(calls) {}
    ~JunitReport();
    JunitReport(const JunitReport&) = delete;
    JunitReport& operator=(const JunitReport&) = delete;

    // Checks the path (a regular file or none; a symbolic link only of our own), puts the
    // "not finished" report there and creates the temporary file. station: the suite's
    // name, the cases' class "kantrel731-record.STATION" and the property "station".
    bool Open(const std::string& path, const std::string& station);
    bool IsOpen() const { return bodyFd_ >= 0; }
    // Appends a test case; false once writing has failed.
    bool Add(const JunitCase& testCase);
    // Writes the report of the run and closes. runError: why the run failed (empty: it did
    // not); with a non-empty runError, or an exit code other than 0 and 1 (a verdict
    // outside the limits, which the cases show), the case "run" gets an <error>.
    // RunInfo::station is not read: the station given to Open names the suite.
    bool Finish(const RunInfo& run, double seconds, int exitCode, const std::string& runError = {});
    // Lets go of the temporary file; the report in place still says the run did not finish.
    void Abandon();

    JunitCounts Counts() const { return counts_; }
    // Names the file and the cause of the first failure.
    const std::string& Error() const { return error_; }

private:
    bool FlushBody();
    void Fail(std::string_view cause);
    void CloseBody();

    const FileCalls& calls_;
    std::string path_;
    std::string station_;
    std::string startedAt_; // ISO 8601: when Open was called, the run's start
    std::string host_;
    int bodyFd_ = -1;
    std::uint64_t bodyBytes_ = 0; // written to the temporary file
    std::string pending_;         // test cases not yet written
    JunitCounts counts_;
    std::string error_;
};

} // namespace kantrel::record
