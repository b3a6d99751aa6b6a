/*
 * Draws the running test as a black graph that grows by appending only its new points. Up to
 * kOverlaid finished tests are overlaid in turning colours, the oldest dropped first. A point's
 * key is its index minus the pre-trigger count, so the trigger sits at zero. Every change refits
 * the axes and asks ScreenPlot for one redraw.
 */
#include "ui/test_curves_plot.h"

#include <array>

#include "ui/plot_legend_item.h"

namespace kantrel::ui {

namespace {

// The colours are taken in turn; the ninth finished test gets the first colour again.
const std::array<QColor, 8> kColours = {QColor(0, 114, 189),  QColor(217, 83, 25),  QColor(0, 150, 60),
                                        QColor(126, 47, 142), QColor(200, 160, 0),  QColor(77, 190, 238),
                                        QColor(162, 20, 47),  QColor(100, 100, 100)};

} // namespace

TestCurvesPlot::TestCurvesPlot(QWidget* parent) : ScreenPlot(parent), running_(addGraph()) {
    running_->setPen(QPen(Qt::black, 2));
    running_->setName(QStringLiteral("\u25B6"));
    running_->removeFromLegend();
    setAutoAddPlottableToLegend(false); // each finished test gets a row that measures once
    legend->setVisible(false);          // until there is a finished test to name
    legend->setFont(QFont(font().family(), 8));
    axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
}

void TestCurvesPlot::SetTitles(const QString& timeTitle, const QString& valueTitle) {
    xAxis->setLabel(timeTitle);
    yAxis->setLabel(valueTitle);
}

void TestCurvesPlot::ShowRunning(std::span<const float> curve, std::int64_t preTriggerPoints) {
    const int size = static_cast<int>(curve.size());
    // A curve shorter than what is shown starts over: with 500 points shown, a curve of 20 clears
    // the graph and adds all 20.
    if (size < runningShown_) { // a new test began, or the last one ended
        running_->data()->clear();
        runningShown_ = 0;
    }
    if (size == runningShown_)
        return;
    QVector<double> keys, values;
    keys.reserve(size - runningShown_);
    values.reserve(size - runningShown_);
    for (int i = runningShown_; i < size; ++i) {
        keys.append(static_cast<double>(i - preTriggerPoints));
        values.append(static_cast<double>(curve[static_cast<std::size_t>(i)]));
    }
    // Keys rise with i and follow those already shown, so the data is passed as sorted.
    running_->addData(keys, values, true);
    runningShown_ = size;
    Rescale();
}

void TestCurvesPlot::AddFinished(const TestResult& result, const QString& name) {
    if (static_cast<int>(finished_.size()) == kOverlaid) {
        removeGraph(finished_.front());
        finished_.erase(finished_.begin());
    }
    QCPGraph* graph = addGraph();
    // coloursUsed_ counts every finished test since Clear, so the colours keep turning after old
    // graphs drop out. The eleventh test takes 10 % 8 = 2, the third colour.
    graph->setPen(QPen(kColours[static_cast<std::size_t>(coloursUsed_++) % kColours.size()], 1));
    graph->setName(name);
    legend->addItem(new MeasuredLegendItem(legend, graph));
    QVector<double> keys, values;
    keys.reserve(static_cast<int>(result.curve.size()));
    values.reserve(static_cast<int>(result.curve.size()));
    for (std::size_t i = 0; i < result.curve.size(); ++i) {
        // The index is made signed before the subtraction; size_t minus the count would wrap
        // instead of giving negative keys.
        keys.append(static_cast<double>(static_cast<std::int64_t>(i) - result.preTriggerPoints));
        values.append(static_cast<double>(result.curve[i]));
    }
    graph->setData(keys, values, true);
    finished_.push_back(graph);
    legend->setVisible(true);
    // The finished curve takes the running one's place, so the black graph empties.
    running_->data()->clear();
    runningShown_ = 0;
    Rescale();
}

void TestCurvesPlot::Clear() {
    for (QCPGraph* graph : finished_)
        removeGraph(graph);
    finished_.clear();
    legend->setVisible(false);
    running_->data()->clear();
    runningShown_ = 0;
    // Clear keeps running_, and the colours start over with the first.
    coloursUsed_ = 0;
    Redraw();
}

void TestCurvesPlot::Rescale() {
    rescaleAxes();
    Redraw();
}

} // namespace kantrel::ui
