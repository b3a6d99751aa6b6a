// Where the chart puts its plot and its legend: the chart-mode group sits over the
// chart's right side, so the plot must stay clear of it and the legend whole, in every
// size and shape of the chart, with or without series.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <filesystem>

#include "form_fixture.h"
#include "support/test_environment.h"
#include "ui/data_set_chart.h"

namespace kantrel::test {
namespace {

class ChartLayoutTest : public FormTest {
protected:
    // A rectangle of the chart in the window's coordinates.
    QRect InForm(const QRect& chartRect) const { return chartRect.translated(form->Chart1->pos()); }
    QRect PlotArea() const { return InForm(form->Chart1->axisRect()->rect()); }
    QRect Legend() const { return InForm(form->Chart1->legend->outerRect()); }
    void LayOut() { form->Chart1->replot(QCustomPlot::rpImmediateRefresh); }
};

// After the legend went above the plot, the group covered the plot's right side and hid
// the newest points; in the narrowed chart the legend was cut; with no series the plot
// shrank to a strip.
TEST_F(ChartLayoutTest, PlotAreaStaysClearOfTheModeGroupAndTheLegendStaysWhole) {
    const struct {
        const char* name;
        const char* settings;
        bool startUpEndsEarly;
        QSize window;
    } cases[] = {
        {"default", "", false, {800, 562}},
        {"enlarged window", "", false, {1000, 700}},
        {"narrowed chart of the mean of means", "showMeanCompanyTrumak=1\n", false, {800, 562}},
        {"narrowed chart, enlarged window", "showMeanCompanyTrumak=1\n", false, {1000, 700}},
        {"start-up ended before the series", "", true, {800, 562}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(std::string("[Config]\n") + c.settings);
        if (c.startUpEndsEarly) { // a file where the settings folder should go
            std::filesystem::remove_all(IsolatedEnvironment::Root() + "/home/.config/Marvix");
            WriteFileBytes(IsolatedEnvironment::Root() + "/home/.config/Marvix", "not a folder");
        }
        ui::TForm1& f = CreateForm();
        f.show();
        ASSERT_EQ(f.Chart1->HasSeries(), !c.startUpEndsEarly);
        f.resize(c.window);
        LayOut();

        const QRect group = f.RadioGroupGraficMode->geometry();
        EXPECT_FALSE(PlotArea().intersects(group)) << "plot " << PlotArea().x() << "+" << PlotArea().width();
        EXPECT_GE(PlotArea().width(), f.Chart1->width() / 2);
        EXPECT_GE(PlotArea().height(), f.Chart1->height() / 2);
        if (f.Chart1->HasSeries()) {
            EXPECT_TRUE(f.Chart1->geometry().contains(Legend())) << "legend cut";
            EXPECT_FALSE(Legend().intersects(group));
            EXPECT_FALSE(Legend().intersects(PlotArea()));
            for (int slot = 0; slot < ui::DataSetChart::kSlots; ++slot) {
                SCOPED_TRACE(slot);
                QCPAbstractLegendItem* item = f.Chart1->legend->itemWithPlottable(f.Chart1->Series(slot));
                ASSERT_NE(item, nullptr);
                EXPECT_GE(item->outerRect().width(), item->minimumOuterSizeHint().width()) << "title cut";
            }
        }
        form.reset();
        std::filesystem::remove_all(IsolatedEnvironment::Root() + "/home/.config/Marvix");
    }
}

// The window could be made so small that the mode group covered the rate combo, and when
// it was enlarged only the chart grew and the banner stopped at 798 pixels. Smaller than
// drawn (a small screen, a large scale factor) the controls keep their drawn places and
// scroll.
TEST_F(ChartLayoutTest, WindowSmallerThanDrawnScrollsAndSharesExtraRoomBetweenListAndChart) {
    ui::TForm1& f = StartForm();
    f.show();
    ASSERT_EQ(f.size(), QSize(ui::kDesignWidth, ui::kDesignHeight));
    const QRect drawnModeGroup = f.RadioGroupGraficMode->geometry();
    f.resize(300, 200);
    LayOut();
    EXPECT_LT(f.width(), ui::kDesignWidth);
    EXPECT_EQ(f.RadioGroupGraficMode->geometry(), drawnModeGroup);
    EXPECT_FALSE(f.RadioGroupGraficMode->geometry().intersects(f.ComboBoxSampleRate->geometry()));
    f.resize(ui::kDesignWidth, ui::kDesignHeight);
    LayOut();

    const QRect list = f.ListView1->geometry();
    const QRect chart = f.Chart1->geometry();
    const QRect button = f.ButtonSingleShot->geometry();
    const QRect series = f.CheckBoxMean->geometry();
    f.resize(1280, 900);
    LayOut();
    const QRect bigList = f.ListView1->geometry();
    const QRect bigChart = f.Chart1->geometry();
    EXPECT_GT(bigList.width(), list.width());
    EXPECT_GT(bigList.height(), list.height());
    EXPECT_GT(bigChart.width(), chart.width());
    EXPECT_GT(bigChart.height(), chart.height());
    // The buttons below the list and the series beside the chart move down with the list.
    const int growth = bigList.height() - list.height();
    EXPECT_EQ(f.ButtonSingleShot->geometry(), button.translated(0, growth));
    EXPECT_EQ(f.CheckBoxMean->geometry(), series.translated(0, growth));
    EXPECT_GT(f.ButtonSingleShot->y(), bigList.bottom());
    EXPECT_GT(bigChart.y(), f.ButtonSingleShot->geometry().bottom());
    EXPECT_EQ(bigChart.bottom(), f.height() - 1 - (ui::kDesignHeight - 1 - chart.bottom()));
    // Nothing overlaps the list, nor the mode group the rate combo.
    EXPECT_FALSE(f.RadioGroupGraficMode->geometry().intersects(f.ComboBoxSampleRate->geometry()));
    // The banner runs to the right edge.
    EXPECT_GE(f.Image1->geometry().right(), f.width() - 3);
    EXPECT_GE(f.Image1->pixmap().width(), f.width() - 2);

    // Back at the drawn size, every control is where it was drawn.
    f.resize(ui::kDesignWidth, ui::kDesignHeight);
    EXPECT_EQ(f.ListView1->geometry(), list);
    EXPECT_EQ(f.Chart1->geometry(), chart);
    EXPECT_EQ(f.ButtonSingleShot->geometry(), button);
    EXPECT_EQ(f.Image1->geometry(), QRect(0, -3, 798, 59));
}

} // namespace
} // namespace kantrel::test
