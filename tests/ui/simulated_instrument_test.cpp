// The window on the simulated instrument, through the real device link and its threads,
// on a manual clock: the readout, the live value, recording and the instrument's
// commands, a lost connection, a missing instrument and a close during the readout.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "device/connection.h"
#include "measure/format_value.h"
#include "measure/meas_data.h"
#include "simulated_form_fixture.h"
#include "ui/data_set_chart.h"
#include "ui/data_set_list.h"

namespace kantrel::test {
namespace {

// Adds nothing to the fixture; the tests get their own suite name.
class SimulatedInstrumentTest : public SimulatedFormTest {};

TEST_F(SimulatedInstrumentTest, ReadoutShowsTheInstrumentAndTheLiveValue) {
    Open();
    RunUntilReady();
    ui::TForm1& f = *form;
    EXPECT_EQ(f.Label1->text(), QStringLiteral("Tensolog SIM 1.0"));
    EXPECT_EQ(f.SerialDev->text(), QStringLiteral("D731-0001"));
    EXPECT_EQ(f.SerialSens->text(), QStringLiteral("S1000N-0001"));
    // The nominal value is FormatValue's text without its first character, followed by the unit.
    EXPECT_EQ(f.NomVal->text().toStdString(), FormatValue(1000.0).substr(1) + " N");
    EXPECT_NEAR(ShownMean(), 250.0, 0.5);
    EXPECT_EQ(f.State->text(), QStringLiteral("0 / 10240"));
    for (QWidget* w : {static_cast<QWidget*>(f.ButtonSingleShot), static_cast<QWidget*>(f.Start),
                       static_cast<QWidget*>(f.loadFromFile), static_cast<QWidget*>(f.ButtonZoom)})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
}

TEST_F(SimulatedInstrumentTest, SingleShotsAndAnAutomaticRecordingThroughTheLink) {
    Open();
    RunUntilReady();
    ui::TForm1& f = *form;
    // Every series box is ticked so that each chart slot takes a point.
    for (int slot = 0; slot < ui::kSeriesSlots; ++slot)
        if (!f.IsSeriesChecked(slot))
            f.SeriesCheckBox(slot)->click();
    f.ButtonSingleShot->click();
    Run(200);
    ASSERT_EQ(f.listModel->LineCount(), 1);
    EXPECT_EQ(f.listModel->Cell(0, 0), QStringLiteral("1"));
    for (int slot = 0; slot < ui::kSeriesSlots; ++slot)
        EXPECT_EQ(f.Chart1->PointCount(slot), 1) << slot;

    f.ClrAll->click();
    f.Start->click();
    Run(1000); // averaging 100 ms: about ten data sets
    f.Stop->click();
    Run(100);
    // The list position counts from zero, so the data sets recorded are one more; the list model
    // shows one line more than that.
    const int recorded = measData->GetDataListPos() + 1;
    EXPECT_GE(recorded, 9);
    EXPECT_EQ(f.listModel->LineCount(), recorded + 1);
    EXPECT_EQ(f.Chart1->PointCount(ui::kSlotValue), recorded);
}

TEST_F(SimulatedInstrumentTest, ZeroAndAutomaticPeakClearReachTheInstrument) {
    // Turns on the peak clear after each single shot, run by a timer set to 250 ms.
    WriteSettings("[Config]\nClrPeakAfterSingleShot=1\nTimerClrPeakMs=250\n");
    Open();
    RunUntilReady();
    form->Zero->click();
    Run(1500); // the instrument starts a zeroing of 1000 readings
    // The zero command must have reached the instrument, and the live mean falls from 250 to about
    // 0.
    EXPECT_TRUE(Sent("#A03"));
    EXPECT_NEAR(ShownMean(), 0.0, 0.5);

    form->ButtonSingleShot->click();
    // The click alone sends no peak clear; it goes out only when the timer's handler runs, called
    // here directly because Run does not tick that timer.
    EXPECT_FALSE(Sent("#B03"));
    form->TimerZeroSingleTimer(); // 250 ms later
    EXPECT_TRUE(Sent("#B03"));
}

TEST_F(SimulatedInstrumentTest, LostConnectionIsShownAndTheDataSetsSaved) {
    sim::Scenario scenario = SteadyScenario();
    scenario.connectionLostAtMs = 2000;
    Open(scenario);
    RunUntilReady();
    // Steps 10 ms at a time for at most 2500 ms, stopping at the first save; the scenario loses
    // the connection 2000 ms into the instrument's clock.
    for (int t = 0; t < 2500 && Saves() == 0; t += 10)
        Run(10);
    EXPECT_FALSE(form->ButtonSingleShot->isEnabled());
    EXPECT_EQ(Saves(), 1);
    // Then the window waits for the instrument.
    Run(10);
    EXPECT_EQ(form->StatusText(), QStringLiteral("Waiting for the Tensolog: plug it in or switch it on"));
}

TEST_F(SimulatedInstrumentTest, MissingInstrumentIsReported) {
    sim::Scenario scenario = SteadyScenario();
    scenario.present = false;
    Open(scenario);
    // With no instrument present, starting the form reports it at once, with no Run and no readout
    // timer started.
    EXPECT_EQ(form->StatusText(), QStringLiteral("Tensolog not found"));
    EXPECT_FALSE(form->TimerInit2->IsActive());
    EXPECT_TRUE(form->loadFromFile->isEnabled());
    EXPECT_FALSE(form->ButtonSingleShot->isEnabled());
}

TEST_F(SimulatedInstrumentTest, ClosingDuringTheReadoutStopsTheThreadsBeforeTheStore) {
    Open();
    // Only 300 ms have passed, so the readout is still in progress when the window closes.
    Run(300);
    ASSERT_NE(CommandThread(), nullptr);
    form->close();
    // Closing stops both link threads and releases the store before it returns, and the chart's
    // series are gone.
    EXPECT_EQ(CommandThread(), nullptr);
    EXPECT_EQ(MeasuringThread(), nullptr);
    EXPECT_EQ(measData, nullptr);
    EXPECT_FALSE(form->Chart1->HasSeries());
}

} // namespace
} // namespace kantrel::test
