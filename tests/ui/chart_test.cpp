// The chart widget: series sets, points kept in x order and deleted by index, automatic
// scaling, and the axes of the three modes.

#include <QImage>
#include <QWheelEvent>
#include <cmath>

#include "form_fixture.h"
#include "ui/data_set_chart.h"
#include "ui/pattern_ticker.h"

namespace kantrel::ui {
namespace {

// Copies a series' points in the order of its data container, which keeps them sorted by key (x).
std::vector<std::pair<double, double>> Points(const DataSetChart& chart, int slot) {
    std::vector<std::pair<double, double>> points;
    QCPGraph* graph = chart.Series(slot);
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        points.emplace_back(it->key, it->value);
    return points;
}

class ChartTest : public test::FormTest {
protected:
    // Google Test builds a new fixture for each test, so every test starts with a new chart.
    DataSetChart chart;
};

TEST_F(ChartTest, SeriesSetsCarryTitlesColoursAndMarkers) {
    const QCPScatterStyle::ScatterShape markers[] = {QCPScatterStyle::ssSquare, QCPScatterStyle::ssDiamond,
                                                     QCPScatterStyle::ssDiamond, QCPScatterStyle::ssCircle,
                                                     QCPScatterStyle::ssCircle};
    const QColor colours[] = {QColor(0, 255, 0), QColor(128, 0, 0), QColor(255, 0, 255), QColor(0, 255, 255),
                              QColor(255, 0, 0)};
    const char* titles[] = {"Value", "Min.", "Max.", "Min. averaged", "Max. averaged"};
    // Modes 0 and 1 draw markers without lines and mode 2 draws lines without markers. The titles
    // and colours stay the same in every mode.
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        chart.InitSeriesType(mode);
        ASSERT_EQ(chart.graphCount(), 5);
        EXPECT_EQ(chart.UsesLineSeries(), mode == 2);
        for (int slot = 0; slot < 5; ++slot) {
            QCPGraph* g = chart.Series(slot);
            EXPECT_EQ(g->name(), QString::fromLatin1(titles[slot]));
            EXPECT_EQ(g->pen().color(), colours[slot]);
            if (mode == 2) {
                EXPECT_EQ(g->lineStyle(), QCPGraph::lsLine);
                EXPECT_TRUE(g->scatterStyle().isNone());
            } else {
                EXPECT_EQ(g->lineStyle(), QCPGraph::lsNone);
                EXPECT_EQ(g->scatterStyle().shape(), markers[slot]);
            }
            EXPECT_TRUE(chart.legend->hasItemWithPlottable(g));
        }
    }
    // Once the series are released, adding a point does nothing and deleting one reports false.
    chart.ReleaseSeries();
    EXPECT_EQ(chart.graphCount(), 0);
    EXPECT_FALSE(chart.HasSeries());
    chart.AddPoint(0, 1, 1); // no series: nothing happens
    EXPECT_FALSE(chart.DeletePoint(0, 0));
}

TEST_F(ChartTest, PointsStaySortedByXAndAreDeletedByIndex) {
    chart.InitSeriesType(0);
    // Added out of x order, with two points sharing x = 2, so sorting and ties are both exercised.
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{3, 30}, {1, 10}, {2, 20}, {2, 21}})
        chart.AddPoint(0, x, y);
    ASSERT_EQ(Points(chart, 0).size(), 4u);
    EXPECT_EQ(Points(chart, 0).front(), std::make_pair(1.0, 10.0));
    EXPECT_EQ(Points(chart, 0).back(), std::make_pair(3.0, 30.0));

    // Exactly the indexed point goes, also among equal x.
    const auto before = Points(chart, 0);
    // Index 2 is the second of the two x = 2 points. Because the expected list erases the same
    // index from a copy, the check does not depend on the order in which tied points are kept.
    EXPECT_TRUE(chart.DeletePoint(0, 2));
    auto expected = before;
    expected.erase(expected.begin() + 2);
    EXPECT_EQ(Points(chart, 0), expected);

    // Three points remain, so index 3 is one past the end. Both out-of-range indices return false
    // and leave the points unchanged.
    EXPECT_FALSE(chart.DeletePoint(0, 3));
    EXPECT_FALSE(chart.DeletePoint(0, -1));
    EXPECT_EQ(Points(chart, 0), expected);
    // Removing index 0 takes away (1, 10), leaving an x = 2 point first.
    EXPECT_TRUE(chart.DeletePoint(0, 0));
    EXPECT_EQ(Points(chart, 0).front().first, 2.0);

    chart.ClearPoints();
    EXPECT_EQ(chart.PointCount(0), 0);
}

TEST_F(ChartTest, AutomaticScalingSpansAllPointsAndStopsWhenTheOperatorMovesTheView) {
    chart.InitSeriesType(0);
    // A newly set-up chart scales x automatically but not y.
    EXPECT_TRUE(chart.BottomAutoScale());
    EXPECT_FALSE(chart.LeftAutoScale());
    // A known y range, so that the next check can show it was left alone.
    chart.yAxis->setRange(0, 1);
    chart.AddPoint(0, 1, 100);
    // A point of another slot also counts toward the span.
    chart.AddPoint(2, 5, -50);
    chart.ApplyAutoScale();
    EXPECT_LE(chart.xAxis->range().lower, 1);
    EXPECT_GE(chart.xAxis->range().upper, 5);
    EXPECT_EQ(chart.yAxis->range(), QCPRange(0, 1)); // left axis not yet automatic

    // ZoomAll also makes the left axis automatic, so the next ApplyAutoScale spans y as well.
    chart.ZoomAll();
    chart.ApplyAutoScale();
    EXPECT_LE(chart.yAxis->range().lower, -50);
    EXPECT_GE(chart.yAxis->range().upper, 100);
    chart.AddPoint(0, 9, 400); // later points are followed
    chart.ApplyAutoScale();
    EXPECT_GE(chart.yAxis->range().upper, 400);
    EXPECT_GE(chart.xAxis->range().upper, 9);

    chart.resize(400, 300);
    // An angle delta of 120 is one wheel notch in Qt's eighths of a degree; the zoom it causes
    // counts as the operator moving the view.
    QWheelEvent wheel(QPointF(200, 150), chart.mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&chart, &wheel);
    EXPECT_FALSE(chart.BottomAutoScale());
    EXPECT_FALSE(chart.LeftAutoScale());
    // ZoomAll restores automatic scaling on both axes.
    chart.ZoomAll();
    EXPECT_TRUE(chart.BottomAutoScale());
    EXPECT_TRUE(chart.LeftAutoScale());
}

TEST_F(ChartTest, AxesOfTheModes) {
    // These are the labels a chart shows before any SetXAxis call.
    EXPECT_EQ(chart.xAxis->label(), QStringLiteral("[n]=1"));
    EXPECT_EQ(chart.yAxis->label(), QStringLiteral("Value"));
    EXPECT_EQ(chart.LeftTicker().Pattern(), QStringLiteral("#.##0,###"));
    const struct {
        int mode;
        const char* title;
        const char* pattern;
        double step;
    } cases[] = {{0, "[n] = 1", "0", 1}, {1, "[t] = s", "0.000", 0.001}, {2, "[t] = s", "0.000", 0.001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        chart.SetXAxis(c.mode);
        EXPECT_EQ(chart.xAxis->label(), QString::fromLatin1(c.title));
        EXPECT_EQ(chart.BottomTicker().Pattern(), QString::fromLatin1(c.pattern));
        EXPECT_EQ(chart.BottomTicker().LabelStep(), c.step);
    }
    // The first argument is the decimal separator and the second the group separator: 1234.5
    // becomes "1.234,500" and 0.25 becomes "0,250".
    chart.SetSeparators(QStringLiteral(","), QStringLiteral("."));
    EXPECT_EQ(chart.LeftTicker().Label(1234.5), QStringLiteral("1.234,500"));
    EXPECT_EQ(chart.BottomTicker().Label(0.25), QStringLiteral("0,250"));
}

// The markers are drawn from a picture, once per pixel that holds points: every point of
// every series must still show its marker at its place, also where many points crowd
// one pixel and at places between whole pixels.
TEST_F(ChartTest, EveryPointShowsItsMarkerOnScreen) {
    chart.InitSeriesType(0);
    chart.resize(640, 480);
    // Hidden so that the legend cannot cover points being checked.
    chart.legend->setVisible(false);
    constexpr int kPoints = 2000;
    for (int slot = 0; slot < DataSetChart::kSlots; ++slot)
        for (int i = 0; i < kPoints; ++i) // five bands; a wave with a step every 40 points
            chart.AddPoint(slot, i * 0.37, slot * 100.0 + 30.0 * std::sin(i / 40 * 0.7) + (i % 40) * 0.01);
    chart.ZoomAll();
    chart.replot(QCustomPlot::rpImmediateRefresh);
    const QImage shown = chart.grab().toImage();
    for (int slot = 0; slot < DataSetChart::kSlots; ++slot) {
        SCOPED_TRACE(slot);
        int missing = 0;
        for (auto it = chart.Series(slot)->data()->constBegin(); it != chart.Series(slot)->data()->constEnd();
             ++it) {
            // Flooring the fractional pixel coordinate picks the pixel the point lies in. That
            // exact pixel must show the slot's colour.
            const int x = static_cast<int>(std::floor(chart.xAxis->coordToPixel(it->key)));
            const int y = static_cast<int>(std::floor(chart.yAxis->coordToPixel(it->value)));
            if (shown.pixelColor(x, y) != DataSetChart::kSeriesColours[static_cast<std::size_t>(slot)])
                ++missing;
        }
        EXPECT_EQ(missing, 0);
    }
}

// The title and the legend rows keep their measured sizes between replots; a new text or
// font is measured again.
TEST_F(ChartTest, TitleAndLegendAreMeasuredAgainWhenTheirTextOrFontChanges) {
    // Each case pairs a change with the element whose height should grow: element (0, 0) of the
    // layout is the title, and legend item 0 is the first series' row.
    const struct Case {
        const char* name;
        void (*change)(DataSetChart&);
        QCPLayoutElement* (*element)(DataSetChart&);
    } cases[] = {
        {"title of two lines", [](DataSetChart& c) { c.SetTitle(QStringLiteral("Data\nof the series")); },
         [](DataSetChart& c) { return c.plotLayout()->element(0, 0); }},
        {"title in a larger font",
         [](DataSetChart& c) {
             auto* title = qobject_cast<QCPTextElement*>(c.plotLayout()->element(0, 0));
             title->setFont(QFont(title->font().family(), 30));
         },
         [](DataSetChart& c) { return c.plotLayout()->element(0, 0); }},
        {"legend in a larger font", [](DataSetChart& c) { c.legend->setFont(QFont(c.font().family(), 30)); },
         [](DataSetChart& c) -> QCPLayoutElement* { return c.legend->item(0); }},
        {"series of two lines", [](DataSetChart& c) { c.Series(0)->setName(QStringLiteral("Value\nnow")); },
         [](DataSetChart& c) -> QCPLayoutElement* { return c.legend->item(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new chart for each case, so a change from an earlier case cannot carry over into the
        // height measured before.
        DataSetChart shown;
        shown.InitSeriesType(0);
        shown.resize(640, 480);
        shown.replot(QCustomPlot::rpImmediateRefresh);
        // Measured after a replot, so the layout is up to date.
        const int before = c.element(shown)->outerRect().height();
        c.change(shown);
        shown.replot(QCustomPlot::rpImmediateRefresh);
        EXPECT_GT(c.element(shown)->outerRect().height(), before);
    }
}

// The legend rows and the title are drawn from pictures of themselves: each must show what
// it is now. A series of lines holding one point shows it as a dot, in the legend too.
TEST_F(ChartTest, TheLegendAndTheTitleShowWhatTheyAreNow) {
    chart.InitSeriesType(2);
    chart.resize(640, 480);
    const auto row = [this] {
        chart.replot(QCustomPlot::rpImmediateRefresh);
        return chart.grab(chart.legend->item(0)->outerRect()).toImage();
    };
    // Baseline: a line series with no points shows only its line in the legend row.
    const QImage empty = row();
    chart.AddPoint(0, 1.0, 1.0);
    // A single point in a line series is drawn as a dot, so the row differs from the baseline.
    const QImage lone = row();
    EXPECT_NE(lone, empty);
    chart.AddPoint(0, 2.0, 2.0);
    // With two points the dot goes away and the row looks exactly as it did with no points.
    EXPECT_EQ(row(), empty);
    chart.Series(0)->setName(QStringLiteral("Mean"));
    EXPECT_NE(row(), empty);
    chart.Series(0)->setPen(QPen(Qt::black, 1.5));
    chart.Series(0)->setName(QStringLiteral("Value"));
    // The name is back, but the pen is new, so the row must still differ from the baseline.
    EXPECT_NE(row(), empty);

    // The title is drawn from a picture too.
    const auto title = [this] {
        chart.replot(QCustomPlot::rpImmediateRefresh);
        return chart.grab(chart.plotLayout()->element(0, 0)->outerRect()).toImage();
    };
    const QImage data = title();
    chart.SetTitle(QStringLiteral("Daten"));
    EXPECT_NE(title(), data);
    chart.SetTitle(QStringLiteral("Data"));
    // Going back to the earlier title gives a picture identical to the first one.
    EXPECT_EQ(title(), data);
}

} // namespace
} // namespace kantrel::ui
