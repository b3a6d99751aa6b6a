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

#include <QObject>
#include <QPointer>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/test_detector.h"
#include "recording/tests_file.h"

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
    void Record(const TestResult& result);
    bool MayDiscardSeries();

    TForm1& form_;
    QPointer<TestsWindow> window_;
    TestDetector detector_;
    std::vector<TestResult> series_;
    std::size_t savedTests_ = 0; // the first tests of the series, written by a Tests Save
    std::optional<TestsRecord> record_;
    std::function<void(const std::string&)> onTestsFileStarted_;
};

} // namespace kantrel::ui
