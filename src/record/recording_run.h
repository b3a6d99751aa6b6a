#pragma once

// One run of kantrel731-record: connect the instrument, wait for its start-up readout,
// zero and clear the peaks when asked, record data sets with the store's own requests
// (single shot, automatic recording, instrument key), write each one out as it comes,
// and end on the count, the duration, a stop signal or a failure of the instrument.
//
// The store's processing cycle does the measuring, exactly as in the window; the run
// takes the data sets from the store's table after each processing tick, so that a run
// longer than the table (10240 data sets) loses none of them.
//
// --test records tests instead of data sets: the processing cycle feeds the run's test
// detector every 1 ms reading, and the run writes each finished test (and its curve, with
// --curves) after the tick that finished it. Limits judge the figure --limits-on chooses
// (the peak by default); a test that has none of it gets no verdict. A test cut short (by
// the end of the run, an overload, the instrument's failure) is written without a verdict
// and stays out of the statistics: it is no measurement of the part, and never a pass.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/local_instant.h"
#include "core/ports.h"
#include "measure/statistics.h"
#include "measure/test_detector.h"
#include "record/output_format.h"
#include "record/exit_code.h"
#include "record/junit_report.h"
#include "record/output_format_workbook.h"
#include "record/record_options.h"
#include "record/run_report.h"

namespace kantrel {
class MainThreadTimer;
struct tDataListArray;
} // namespace kantrel

namespace kantrel::record {

class Console;
class EventLoop;
class OutputFile;
class RecordWindow;

// An instrument whose start-up readout or zeroing takes longer than this is not working.
inline constexpr std::int64_t kReadoutLimitMs = 10000;
inline constexpr std::int64_t kZeroLimitMs = 5000;
// The instrument clears its peaks a few milliseconds after "#B03"; recording starts
// after this much measuring time, so that the first data set's peaks are the new ones.
inline constexpr std::int64_t kPeakClearSettleMs = 200;
inline constexpr int kProcessTickMs = 100;       // the window's display refresh
inline constexpr int kPollTickMs = 10;           // the window's wait for the readout
inline constexpr int kProgressTickMs = 1000;     // the line on a terminal
inline constexpr int kProgressLogTickMs = 10000; // --progress into a log

// "Tensolog not found", as the window's status line says it.
inline constexpr std::string_view kTensologNotFound = "Tensolog not found";
// What the processing cycle says when the calibration table has no segment for a reading.
// The reading is dropped; with no one at a window to see it, the run fails instead.
inline constexpr std::string_view kSensorCalibrationError = "Sensor Calibration Error";

class RecordingRun {
public:
    RecordingRun(const RecordOptions& options, EventLoop& loop, Console& console, OutputFile& output,
                 RecordWindow& window);
    ~RecordingRun();
    RecordingRun(const RecordingRun&) = delete;
    RecordingRun& operator=(const RecordingRun&) = delete;

    // Connects, records until the run ends, disconnects and reports. The exit code.
    int Execute();
    // The run cannot start (a usage error or no instrument found before connecting): the
    // output says so and ends. The exit code.
    enum class StartFailure { Usage, NoInstrument, Output, Resources };
    int EndBeforeStart(StartFailure failure, std::string message);
    // After Execute or EndBeforeStart, once the run's exit code is decided: writes the
    // output's last part, which states it (the jsonl summary line, the workbook), and
    // closes the output. False when the output failed.
    bool EndOutput(int exitCode);
    // --junit: each data set or test also becomes a test case there.
    void SetJunit(JunitReport* junit) { junit_ = junit; }
    // The first failure of the run, said as the console said it; empty when none.
    const std::string& FailureText() const { return failure_; }
    // How long the run took, from its start to its end.
    double Seconds() const { return static_cast<double>(endedAtMs_ - startedAtMs_) / 1000.0; }

    // Main thread: the instrument failed; what was recorded is written and the run ends.
    void Fail(std::string message);
    // Called with each data set the run keeps (and writes out), in order.
    void SetOnAccepted(std::function<void(const tDataListArray&)> accepted) { accepted_ = std::move(accepted); }
    // --test: called with each test the run keeps, as its JSON object, in order.
    void SetOnTestAccepted(std::function<void(const std::string& testJson)> accepted) {
        testAccepted_ = std::move(accepted);
    }

    // --mqtt: ends publishing when the run ends, before the summary, which holds the
    // counts it gives back (the stop signal cuts the wait for the broker short).
    void SetPublishingEnd(std::function<MqttCounts(int stopSignal)> end) { publishingEnd_ = std::move(end); }

    // What the output holds about the run and its end (for --summary).
    RunSummary Summary() const;
    std::int64_t Recorded() const { return recorded_; }
    const RunInfo& Info() const { return runInfo_; }
    // What happened, for the exit code (exit_code.h).
    RunOutcome Outcome() const;
    // The data sets that the output holds, for the flight recording's bookkeeping: none
    // when the output failed, the first ones only when the workbook filled up.
    std::vector<SerialRange> SavedDataSets() const;

private:
    enum class Phase { Readout, Draining, Zeroing, Settling, Recording, Ended };

    void OnPollTick();
    void OnProcessTick();
    void OnProgressTick();
    bool PrepareCurvesFolder();
    bool Connect();
    void FailForResources(std::string message);
    void FinishOutput();
    void ReportEnd();
    std::string Counted(std::int64_t n) const;
    void BeginMeasuring();
    void AdvancePreparation();
    void ClearPeakOrStartRecording();
    void StartRecording();
    void TakeNewDataSets();
    void Accept(const tDataListArray& row);
    bool ArmTestDetector();
    void TakeFinishedTests();
    void AcceptTest(const TestResult& finished);
    void CountTestVerdict(const std::optional<Verdict>& verdict);
    void NoteCutTest(const TestResult& result);
    std::optional<Verdict> JudgeAcceptedTest(const TestResult& result);
    double Shown(double value) const;
    bool LimitsOnPeak() const { return !Testing() || options_.test.limitsOn == LimitsOn::Peak; }
    void WriteCurve(const TestResult& result);
    void ReleaseTestDetector();
    bool Testing() const { return options_.mode == RecordMode::Test; }
    bool Overloaded(const tDataListArray& row, double value) const;
    void CountVerdict(const OutputDataSet& dataSet);
    void WriteStartOnce();
    void ReportOutputFailure();
    void NoteFailure(std::string text);
    bool RecordingComplete() const;
    std::optional<std::string> InstrumentFailure() const;
    void End();
    void FlushOutput();
    int ExitCode() const;

    const RecordOptions& options_;
    EventLoop& loop_;
    Console& console_;
    OutputFile& output_;
    RecordWindow& window_;

    Phase phase_ = Phase::Readout;
    bool began_ = false; // the readout completed and measuring began
    std::unique_ptr<MainThreadTimer> pollTimer_, processTimer_, progressTimer_;
    std::int64_t startedAtMs_ = 0;     // loop time of the connection
    std::int64_t endedAtMs_ = 0;
    std::int64_t commandSentAtMs_ = 0; // sample time of "#A03" or "#B03"
    bool zeroRunning_ = false;
    double zeroBefore_ = 0.0;
    std::int64_t recordFromMs_ = 0; // sample time at which recording began
    int takenPos_ = -1;             // the table row of the last data set taken

    OutputContext context_;
    OutputLineWriter lineWriter_;
    RunInfo runInfo_;
    bool startWritten_ = false; // the header and the run's lines
    StatisticsAccumulator statistics_; // of the values, the peaks with --test
    // --test with --limits-on other than the peak: that figure's statistics, and the tests
    // that had none of it.
    StatisticsAccumulator limitsFigure_;
    std::int64_t limitsFigureMissing_ = 0;
    VerdictCounts verdicts_;
    std::int64_t overloaded_ = 0;
    bool deviceErrorReported_ = false;
    std::int64_t recorded_ = 0;
    bool failed_ = false; // the instrument failed
    bool noInstrument_ = false;
    bool usageError_ = false;
    bool filesFailed_ = false; // an output could not be opened
    std::optional<SampleClockInstants> instants_; // from the start of measuring
    std::optional<std::int64_t> firstSerial_;     // of the first data set taken
    std::int64_t lastSavedSerial_ = 0;            // of the last one the output holds
    std::string failure_;
    JunitReport* junit_ = nullptr;
    std::int64_t unjudged_ = 0;    // tests without a verdict although limits were given
    std::int64_t cut_ = 0;         // tests that did not end by themselves (the overloaded included)
    bool resourcesFailed_ = false; // a thread could not be started
    int stopSignal_ = 0;           // the signal that ended the run
    bool outputErrorShown_ = false;
    std::function<void(const tDataListArray&)> accepted_;
    std::function<void(const std::string&)> testAccepted_;
    std::function<MqttCounts(int stopSignal)> publishingEnd_;
    std::optional<MqttCounts> mqtt_; // what publishing did, once it ended

    OutputWorkbook workbook_; // --format xlsx: the data sets until the run ends
    bool workbookFull_ = false;
    bool workbookFailed_ = false;

    TestDetector detector_;
    bool testSettingsRejected_ = false;
    bool curvesFailed_ = false;
};

} // namespace kantrel::record
