#pragma once

// The curves of a series of tests, over the milliseconds from each test's start (its
// pre-trigger at negative times): the running test in black, drawn as it grows, and the
// latest finished tests overlaid in colours, with a legend.

#include <qcustomplot.h>
#include <span>
#include <vector>

#include "measure/test_detector.h"
#include "ui/screen_plot.h"

namespace kantrel::ui {

class TestCurvesPlot : public ScreenPlot {
    Q_OBJECT

public:
    // How many finished tests stay overlaid: more would only hide each other.
    static constexpr int kOverlaid = 10;

    explicit TestCurvesPlot(QWidget* parent);

    void SetTitles(const QString& timeTitle, const QString& valueTitle);
    // The running test's curve so far; points already drawn are not drawn again.
    void ShowRunning(std::span<const float> curve, std::int64_t preTriggerPoints);
    void AddFinished(const TestResult& result, const QString& name);
    void Clear();

    int OverlaidCount() const { return static_cast<int>(finished_.size()); }
    int RunningPointCount() const { return runningShown_; }

private:
    void Rescale();

    QCPGraph* running_;
    int runningShown_ = 0;
    std::vector<QCPGraph*> finished_; // oldest first
    int coloursUsed_ = 0;
};

} // namespace kantrel::ui
