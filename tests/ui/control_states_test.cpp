// The enabled state of the operator controls after each event of the system.

#include <QLabel>
#include <QPushButton>
#include <functional>

#include "device/link_flags.h"
#include "form_fixture.h"
#include "measure/meas_data.h"
#include "support/measurement_fixture.h"

namespace kantrel::test {
namespace {

// The controls whose enabled state every test checks, by object name. With() puts its result in
// this order, so an expected set written in any order lines up with what Enabled() reports from
// this same list.
const std::vector<std::string> kOperatorControls = {"clrPeak",
                                                    "Zero",
                                                    "ClrLast",
                                                    "ClrAll",
                                                    "ButtonSingleShot",
                                                    "CheckBoxAutoClrPeak",
                                                    "Start",
                                                    "Stop",
                                                    "loadFromFile",
                                                    "saveToFile",
                                                    "ButtonExcel",
                                                    "ButtonZoom",
                                                    "ComboBoxSampleRate",
                                                    "Language",
                                                    "RadioGroupGraficMode",
                                                    "CheckBPeak1msUp",
                                                    "CheckBPeakfilteredUp",
                                                    "CheckBoxMean",
                                                    "CheckBPeakfilteredDn",
                                                    "CheckBPeak1msLo"};

// The mode group and the series check boxes under the chart. The tests add or leave them out as
// one group.
const std::vector<std::string> kChartChoice = {"RadioGroupGraficMode", "CheckBPeak1msUp",
                                               "CheckBPeakfilteredUp", "CheckBoxMean",
                                               "CheckBPeakfilteredDn", "CheckBPeak1msLo"};

// Joins the two lists and keeps only names found in kOperatorControls, in that list's order. Each
// control is visited once, so duplicates collapse, and an unknown name drops out silently.
// Example: With({"Start", "clrPeak"}, {"Zero", "Start"}) gives {"clrPeak", "Zero", "Start"}.
std::vector<std::string> With(std::vector<std::string> names, const std::vector<std::string>& more) {
    names.insert(names.end(), more.begin(), more.end());
    std::vector<std::string> ordered;
    for (const std::string& n : kOperatorControls) {
        if (std::find(names.begin(), names.end(), n) != names.end())
            ordered.push_back(n);
    }
    return ordered;
}

// Only the exact colour Qt::red counts as red text; any other shade reads as not red.
bool IsShownInRed(const QLabel& label) {
    return label.palette().color(QPalette::WindowText) == QColor(Qt::red);
}

class ControlStatesTest : public FormTest {
protected:
    // The names of the enabled controls among kOperatorControls, taken from the fixture's window.
    std::vector<std::string> Enabled() const { return EnabledOf(*form, kOperatorControls); }
};

// CreateForm builds the window without the start-up, so each state method can be called in turn
// and checked on its own.
TEST_F(ControlStatesTest, CreationStartUpAndInstrumentNotFound) {
    CreateForm();
    EXPECT_EQ(Enabled(),
              With({"CheckBoxAutoClrPeak", "loadFromFile", "ButtonZoom", "ComboBoxSampleRate", "Language"},
                   kChartChoice));
    form->StartupState();
    EXPECT_EQ(Enabled(), With({"ClrAll"}, kChartChoice));
    form->InstrumentNotFoundState();
    EXPECT_EQ(Enabled(),
              With({"ClrAll", "loadFromFile", "ButtonExcel", "ButtonZoom", "ComboBoxSampleRate", "Language"},
                   kChartChoice));
    EXPECT_EQ(form->StatusText(), QStringLiteral("Tensolog not found"));
}

// Here the full start-up runs with no instrument attached. It must end in the same controls and
// text as InstrumentNotFoundState above.
TEST_F(ControlStatesTest, StartUpWithoutInstrumentEndsInNotFound) {
    StartForm();
    EXPECT_EQ(Enabled(),
              With({"ClrAll", "loadFromFile", "ButtonExcel", "ButtonZoom", "ComboBoxSampleRate", "Language"},
                   kChartChoice));
    EXPECT_EQ(form->StatusText(), QStringLiteral("Tensolog not found"));
}

TEST_F(ControlStatesTest, OpenedThenReadoutDoneIsTheReadyState) {
    CreateForm();
    form->StartupState();
    // Opening the instrument adds the recording and peak keys to what StartupState left on.
    form->SetTensologKeys(true); // opened
    const std::vector<std::string> keys = {"ClrLast", "ClrAll", "ButtonSingleShot",   "Start",
                                           "clrPeak", "Zero",   "CheckBoxAutoClrPeak"};
    EXPECT_EQ(Enabled(), With(keys, kChartChoice));
    form->ReadoutDoneState();
    // The readout adds the file, zoom, sample-rate and language controls on top. Nesting With just
    // merges the sets.
    EXPECT_EQ(Enabled(), With(With(keys, kChartChoice),
                              {"loadFromFile", "ButtonZoom", "ComboBoxSampleRate", "Language"}));
}

// The ready state with an empty table, so SAVE and the clipboard key are off. It is built at
// namespace scope from the two lists above, which are defined earlier in this file and so are set
// up first.
const std::vector<std::string> kReady =
    With({"ClrLast", "ClrAll", "ButtonSingleShot", "Start", "clrPeak", "Zero", "CheckBoxAutoClrPeak",
          "loadFromFile", "ButtonZoom", "ComboBoxSampleRate", "Language"},
         kChartChoice);

TEST_F(ControlStatesTest, SingleShotThenClearAll) {
    StartForm();
    AttachInstrument();
    ASSERT_EQ(Enabled(), With(kReady, {"ButtonExcel"})); // not found left "Clipboard + Excel" on
    // ButtonExcel is turned off here, so the check after the shot shows that the shot itself turns
    // it back on.
    form->ButtonExcel->setEnabled(false);
    form->ButtonSingleShot->click();
    std::vector<std::string> afterShot;
    // After a single shot SAVE and the clipboard come on and the chart choice goes off.
    for (const auto& n : With(kReady, {"ButtonExcel", "saveToFile"}))
        if (std::find(kChartChoice.begin(), kChartChoice.end(), n) == kChartChoice.end())
            afterShot.push_back(n);
    EXPECT_EQ(Enabled(), afterShot);
    form->ClrAll->click();
    // CLR ALL empties the table, so SAVE and the clipboard go off again and the chart choice comes
    // back.
    EXPECT_EQ(Enabled(), kReady);
}

TEST_F(ControlStatesTest, AutomaticRecordingStartStopAndTheRefreshAfterIt) {
    StartForm();
    AttachInstrument();
    form->Start->click();
    // While recording, only the peak keys, STOP and zoom stay usable.
    EXPECT_EQ(Enabled(), With({"clrPeak", "Zero", "CheckBoxAutoClrPeak", "Stop", "ButtonZoom"}, {}));
    form->TimerGetMeasTimer();
    form->Stop->click();
    // STOP leaves the window busy until the next tick ends the calculation.
    EXPECT_EQ(Enabled(), With({"clrPeak", "Zero", "CheckBoxAutoClrPeak", "ButtonZoom"}, {}));
    EXPECT_EQ(form->StatusText(), QStringLiteral("BUSY by Calculation"));
    form->TimerGetMeasTimer();
    // The chart-choice controls stay off until CLR ALL.
    EXPECT_EQ(Enabled(), With({"clrPeak", "Zero", "CheckBoxAutoClrPeak", "ButtonZoom", "saveToFile",
                               "loadFromFile", "ButtonSingleShot", "Start", "ClrLast", "ClrAll",
                               "ComboBoxSampleRate", "Language", "ButtonExcel"},
                              {}));
    EXPECT_EQ(form->StatusText(), QString());
    form->ClrAll->click();
    // Once CLR ALL has emptied the table, SAVE and the clipboard drop out and the chart choice
    // returns.
    EXPECT_EQ(Enabled(),
              With({"clrPeak", "Zero", "CheckBoxAutoClrPeak", "ButtonZoom", "loadFromFile",
                    "ButtonSingleShot", "Start", "ClrLast", "ClrAll", "ComboBoxSampleRate", "Language"},
                   kChartChoice));
}

TEST_F(ControlStatesTest, LastClearedOnlyWhenNoDataSetIsLeft) {
    StartForm();
    AttachInstrument();
    // Two data sets are taken, so the position of the last one is index 1.
    for (int shot = 0; shot < 2; ++shot) {
        form->ButtonSingleShot->click();
        FeedAndTick(1, 10);
    }
    ASSERT_EQ(measData->GetDataListPos(), 1);
    // One data set is still left, so SAVE and the clipboard stay on. Only the second CLR LAST
    // turns them off.
    form->ClrLast->click();
    EXPECT_TRUE(form->saveToFile->isEnabled());
    EXPECT_TRUE(form->ButtonExcel->isEnabled());
    form->ClrLast->click();
    EXPECT_FALSE(form->saveToFile->isEnabled());
    EXPECT_FALSE(form->ButtonExcel->isEnabled());
}

TEST_F(ControlStatesTest, FileLoadedAfterClearAll) {
    StartForm();
    AttachInstrument();
    form->ClrAllClick();
    form->FileLoadedState();
    std::vector<std::string> expected;
    // A loaded file enables the clipboard too but leaves the mode group off. SAVE stays off.
    for (const auto& n : With(kReady, {"ButtonExcel"}))
        if (n != "RadioGroupGraficMode")
            expected.push_back(n);
    EXPECT_EQ(Enabled(), expected);
}

TEST_F(ControlStatesTest, ConnectionLostDisablesTheRecordingKeys) {
    StartForm();
    AttachInstrument();
    PushSample(*measData, '5', 0);
    form->TimerGetMeasTimer();
    // After the save the window waits for the instrument.
    EXPECT_EQ(form->StatusText(), QStringLiteral("Waiting for the Tensolog: plug it in or switch it on"));
    // Each key is checked on its own, with its name in the trace, so one failure shows which key
    // stayed on.
    for (const char* key :
         {"ClrLast", "ClrAll", "ButtonSingleShot", "Start", "clrPeak", "Zero", "CheckBoxAutoClrPeak"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(form->findChild<QWidget*>(QString::fromLatin1(key))->isEnabled());
    }
}

// Once the instrument is found, the status line no longer says that it is missing: it
// said "Tensolog not found" (or that it waited) in red until the instrument's own status
// came, and for good when none came.
TEST_F(ControlStatesTest, StatusLineLeavesTheMissingInstrumentOnceItIsFound) {
    // What the status line shows between finding the instrument and receiving its own status.
    const std::string reading = "Tensolog found, reading its parameters";
    struct Case {
        const char* what;
        std::function<void()> loseIt;
    } cases[] = {
        {"not found at the start", [] {}},
        {"connection lost",
         [this] {
             AttachInstrument();
             PushSample(*measData, '5', 0);
             form->TimerGetMeasTimer();
         }},
        {"calibration error, then lost",
         [this] {
             AttachInstrument();
             form->SetErrorStatusText(QStringLiteral("Sensor Calibration Error"));
             form->WaitForInstrument();
         }},
    };
    // Each pass builds its own window with StartForm and drops it at the end, so each case starts
    // fresh.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartForm();
        c.loseIt();
        // This guards that the case really reached a missing-instrument state before the
        // instrument is attached.
        ASSERT_TRUE(IsShownInRed(*form->ErrorString));
        AttachInstrument();
        EXPECT_EQ(form->StatusText().toStdString(), reading);
        EXPECT_FALSE(IsShownInRed(*form->ErrorString));
        // The instrument's own status, read with its parameters, replaces it.
        form->SetDeviceStatusText(QStringLiteral("No Error"));
        EXPECT_EQ(form->StatusText().toStdString(), "No Error");
        EXPECT_FALSE(IsShownInRed(*form->ErrorString));
        form.reset(); // closes the window: the link goes down, the store is destroyed
    }
}

} // namespace
} // namespace kantrel::test
