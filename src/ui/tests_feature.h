#pragma once

// Tests in the main window: "Tests…" in the context menus and F8 open the Tests window
// (made when first opened); Arm lets the processing cycle feed the test detector, and
// after every display refresh the finished tests and the running curve go to the window.
// A test that ends in one refresh interval shows at the end of that refresh.
//
// The series keeps every finished test with its curve until the next Arm; it holds at
// most kMaxTestsInSeries tests, after which the detector is disarmed, so that a detector
// left armed cannot fill the memory.
//
// Each test that joins the series is also appended to the run's tests file in the
// recordings folder (recording/tests_file.h) while the flight recorder is on, whether
// publishing is set up or not: a crash loses none. The series counts as saved once a
// Tests Save has written all of it; closing the window and Arm ask before unsaved tests go.
// What a Tests Save wrote and what the operator let go is marked in the tests files'
// states (recording/tests_state.h), so that only the tests left unsaved are offered at
// the next start; those the operator opens from there join the series with the curves
// kept beside them (recording/tests_curves.h). A test whose curve was not kept says so in
// the window and at its Tests Save, which writes no curve file for it.

#include <QObject>
#include <QPointer>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "measure/test_detector.h"
#include "recording/recording_state.h"
#include "recording/tests_file.h"
#include "recording/tests_state.h"

namespace kantrel::ui {

class TForm1;
class TestsWindow;

class TestsFeature : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t kMaxTestsInSeries = 1000;

    explicit TestsFeature(TForm1& form);
    ~TestsFeature() override;

    void Open();
    void ArmClick();
    void StopClick();
    void CopyClick();
    void SaveClick();
    // The readings stopped (a lost connection, a data error): a running test ends as
    // interrupted and shows at once; the series stays armed for the instrument's return.
    void ReadingsStopped();

    // Tests that no Tests Save has written yet.
    bool HasUnsavedTests() const { return series_.size() > savedTests_; }
    // Closing the window ends the series; true when no unsaved test is left unasked about
    // (the question: Save / Discard / Cancel).
    bool MayClose();

    // Called when the run's tests file is made, before its first test (the publisher
    // keeps its position from there), with the recording's name it is named after.
    void SetOnTestsFileStarted(std::function<void(const std::string& recordingName)> started) {
        onTestsFileStarted_ = std::move(started);
    }
    // Lets go of the tests file: a later test starts a new one.
    void CloseTestsFile();

    // Unsaved tests of an ended run join the series (unsaved, so that Tests Save and the
    // questions cover them) and the Tests window shows them.
    void AddRecovered(std::span<const UnsavedTest> tests);
    // Where each test of the series is kept (an empty file: in no tests file).
    const std::vector<TestLine>& KeptAt() const { return keptAt_; }

    // The part the Tests window names (empty without the window or a part).
    std::string PartUnderTest() const;
    TestsWindow* Window() const;
    const std::vector<TestResult>& Series() const { return series_; }
    const TestDetector& Detector() const { return detector_; }

private:
    void DisplayRefreshed();
    void ShowState();
    double NominalValue() const;
    std::string UnitText() const;
    void KeepLimitsUnit(std::array<std::optional<double>, 4>& limits);
    void Disarm();
    TestLine Record(const TestResult& result);
    bool MayDiscardSeries();
    // Marks the first `count` tests of the series as saved in their tests files.
    void MarkKept(std::size_t count);
    // The unit the series is shown and saved in: the instrument's, else that of tests recovered.
    std::string SeriesUnit() const;

    TForm1& form_;
    QPointer<TestsWindow> window_;
    TestDetector detector_;
    std::vector<TestResult> series_;
    std::vector<TestLine> keptAt_; // of each test of the series
    std::string recoveredUnit_;
    std::size_t savedTests_ = 0; // the first tests of the series, written by a Tests Save
    std::optional<TestsRecord> record_;
    std::function<void(const std::string&)> onTestsFileStarted_;
};

// What the data sets the window records are measured for: the part the Tests window names
// (none without it), this computer as the station and its user as the operator
// (RecorderOptions::trace; read at each hand-off, on the main thread).
std::function<RecordingTrace()> RecordedDataSetTrace(const TForm1& form);

} // namespace kantrel::ui
