#pragma once

// Tests in the main window: "Tests…" in the context menus and F8 open the Tests window
// (made when first opened); Arm lets the processing cycle feed the test detector, and
// after every display refresh the finished tests and the running curve go to the window.
// A test that ends in one refresh interval shows at the end of that refresh.
//
// The series keeps every finished test with its curve until the next Arm; it holds at
// most kMaxTestsInSeries tests, after which the detector is disarmed, so that a detector
// left armed cannot fill the memory.

#include <QObject>
#include <QPointer>
#include <array>
#include <functional>
#include <string_view>
#include <vector>

#include "measure/test_detector.h"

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

    // Called with each test that joins the series, and the unit of its values.
    void SetOnFinished(std::function<void(const TestResult&, std::string_view unit)> finished) {
        onFinished_ = std::move(finished);
    }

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

    TForm1& form_;
    QPointer<TestsWindow> window_;
    TestDetector detector_;
    std::vector<TestResult> series_;
    std::function<void(const TestResult&, std::string_view)> onFinished_;
};

} // namespace kantrel::ui
