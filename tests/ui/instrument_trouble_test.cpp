// The window on the simulated instrument when something goes wrong: a calibration error,
// the readout still under way, a lost connection, a data error, the instrument unplugged
// and plugged in again. What the window shows must be true, the keys must fit the state,
// no data set may be lost, and the program measures on once the instrument is back.

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <optional>
#include <thread>

#include "core/ports.h"
#include "core/value_text.h"
#include "device/connection.h"
#include "device/unit_usb.h"
#include "measure/meas_data.h"
#include "settings/settings.h"
#include "simulated_form_fixture.h"
#include "ui/data_set_chart.h"
#include "ui/data_set_list.h"

namespace kantrel::test {
namespace {

const QString kWaiting = QStringLiteral("Waiting for the Tensolog: plug it in or switch it on");

bool ShownInRed(const QLabel& label) {
    return label.palette().color(QPalette::WindowText) == QColor(Qt::red);
}

class InstrumentTroubleTest : public SimulatedFormTest {
protected:
    void TearDown() override { SetProcessEndHook({}); }

    // Single shots, each listed before the next.
    void TakeSingleShots(int count) {
        for (int i = 0; i < count; ++i) {
            form->ButtonSingleShot->click();
            Run(200);
        }
    }
    // Runs until the window shows a live mean again; the milliseconds it took, or -1.
    int RunUntilLive(int limitMs) {
        for (int t = 0; t <= limitMs; t += 10) {
            if (form->InstrumentLive() && ShownMean() > 0)
                return t;
            Run(10);
        }
        return -1;
    }
    int ListedDataSets() const { return measData ? measData->GetDataSetCount() : -1; }
    std::vector<std::string> EnabledKeys() const {
        return EnabledOf(*form, {"ButtonSingleShot", "Start", "Stop", "Zero", "clrPeak"});
    }
    int BoxesSaying(const std::string& text) const {
        return static_cast<int>(std::count_if(boxes.messages.begin(), boxes.messages.end(),
                                              [&](const Box& b) { return b.text == text; }));
    }
};

// The box came back after every OK, the status said "No Error" and the labels " N".
TEST_F(InstrumentTroubleTest, CalibrationErrorIsSaidOnceAndStaysInTheStatusLine) {
    sim::Scenario scenario = SteadyScenario();
    scenario.faultyCalibration = true;
    Open(scenario);
    RunUntilReady();
    Run(3000);
    EXPECT_EQ(BoxesSaying("Sensor Calibration Error"), 1);
    EXPECT_EQ(form->StatusText(), QStringLiteral("Sensor Calibration Error"));
    EXPECT_TRUE(ShownInRed(*form->ErrorString));
    EXPECT_EQ(form->meas300->text(), QStringLiteral("-"));
    EXPECT_EQ(form->pkMax->text(), QStringLiteral("-"));
    EXPECT_TRUE(form->close());
}

// SINGLE SHOT and START AUTO during a slow readout left START AUTO, SINGLE SHOT, LOAD
// and the rate enabled beside STOP AUTO once the readout had ended.
TEST_F(InstrumentTroubleTest, RecordingKeysWaitForTheReadout) {
    sim::Scenario scenario = SteadyScenario();
    scenario.answerDelayMs = 400;
    Open(scenario);
    Run(1200);
    ASSERT_FALSE(form->TimerGetMeas->IsActive()) << "the readout should still be under way";
    EXPECT_EQ(EnabledKeys(), std::vector<std::string>{});
    form->ButtonSingleShot->click();
    form->Start->click();
    RunUntilReady();
    EXPECT_EQ(EnabledKeys(), (std::vector<std::string>{"ButtonSingleShot", "Start", "Zero", "clrPeak"}));
    EXPECT_TRUE(form->loadFromFile->isEnabled());
    EXPECT_TRUE(form->ComboBoxSampleRate->isEnabled());
    EXPECT_EQ(ListedDataSets(), 0);
}

// After "No connection": SINGLE SHOT did nothing, START AUTO wiped the table, the labels
// kept the last value, and only a restart brought the instrument back.
TEST_F(InstrumentTroubleTest, LostConnectionKeepsTheTableAndTheInstrumentComesBack) {
    sim::Scenario scenario = SteadyScenario();
    scenario.connectionLostAtMs = 3000;
    Open(scenario);
    RunUntilReady();
    TakeSingleShots(3);
    for (int t = 0; t < 3000 && Saves() == 0; t += 10)
        Run(10);
    ASSERT_EQ(Saves(), 1) << "the loss is saved";
    Run(10);
    EXPECT_EQ(form->StatusText(), kWaiting);
    EXPECT_TRUE(ShownInRed(*form->ErrorString));
    EXPECT_EQ(EnabledKeys(), std::vector<std::string>{});
    EXPECT_EQ(form->meas300->text(), QStringLiteral("-"));
    form->StartClick();
    form->ButtonSingleShotClick();
    EXPECT_EQ(ListedDataSets(), 3);
    EXPECT_EQ(form->listModel->LineCount(), 3);
    EXPECT_FALSE(form->Stop->isEnabled());
    EXPECT_TRUE(form->saveToFile->isEnabled());

    const int back = RunUntilLive(2500);
    std::printf("lost connection to the first live value again: %d ms\n", back);
    ASSERT_GE(back, 0);
    EXPECT_EQ(ListedDataSets(), 3);
    TakeSingleShots(1);
    EXPECT_EQ(ListedDataSets(), 4);
    EXPECT_EQ(form->listModel->LineCount(), 4);
    EXPECT_EQ(form->StatusText(), QStringLiteral("No Error"));
}

// A measurement stream that stalls is a data error: its message and the save; then the
// window waits and measures on, or, with EndAfterDataError=1, the program ends.
class DataErrorTest : public InstrumentTroubleTest {
protected:
    void RunIntoTheDataError() {
        // The end of the program, as far as the link is concerned: it goes down.
        SetProcessEndHook([this] {
            ++ends;
            QMetaObject::invokeMethod(
                qApp, [this] { form->interface_offClick(); }, Qt::QueuedConnection);
        });
        sim::Scenario scenario = SteadyScenario();
        scenario.r2Stall = {3000, 5000};
        Open(scenario);
        RunUntilReady();
        TakeSingleShots(2);
        for (int t = 0; t < 4000 && Saves() == 0; t += 10)
            Run(10);
        ASSERT_EQ(Saves(), 1);
        Run(10);
        EXPECT_EQ(BoxesSaying(std::string(kDataError)), 1);
    }
    int ends = 0;
};

TEST_F(DataErrorTest, WindowWaitsAndMeasuresOnAfterADataError) {
    RunIntoTheDataError();
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(form->StatusText(), kWaiting);
    EXPECT_EQ(EnabledKeys(), std::vector<std::string>{});
    EXPECT_EQ(form->meas300->text(), QStringLiteral("-"));
    ASSERT_GE(RunUntilLive(2500), 0);
    EXPECT_NEAR(ShownMean(), 250.0, 0.5);
    TakeSingleShots(1);
    EXPECT_EQ(ListedDataSets(), 3);
    EXPECT_EQ(form->listModel->LineCount(), 3);
}

TEST_F(DataErrorTest, EndAfterDataErrorKeepsTheEndOfTheProgram) {
    WriteSettings("[Config]\nEndAfterDataError=1\n");
    RunIntoTheDataError();
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(form->TimerReconnect->IsActive());
}

// With nothing in the table there is nothing to save: after the error box came a save
// that only said "No valid data sets available", a second error for the same event.
TEST_F(InstrumentTroubleTest, DataErrorWithAnEmptyTableOffersNoSave) {
    sim::Scenario scenario = SteadyScenario();
    scenario.r2Stall = {3000, 5000};
    Open(scenario);
    RunUntilReady();
    for (int t = 0; t < 4000 && form->StatusText() != kWaiting; t += 10)
        Run(10);
    EXPECT_EQ(form->StatusText(), kWaiting);
    EXPECT_EQ(BoxesSaying(std::string(kDataError)), 1);
    EXPECT_EQ(Saves(), 0);
    ASSERT_GE(RunUntilLive(2500), 0);
}

// Zero during a stall of the command pipe: the ERROR box, a save, and then the status
// said "No Error", the mean froze for good, SINGLE SHOT enabled SAVE without adding a row
// and START AUTO recorded nothing. Now the window waits and measures on.
TEST_F(InstrumentTroubleTest, CommandPipeStallIsADataErrorAfterWhichTheWindowMeasuresOn) {
    sim::Scenario scenario = SteadyScenario();
    scenario.s1Stall = {6000, 10000};
    Open(scenario);
    RunUntilReady();
    TakeSingleShots(1);
    while (clock.NowMs() < 7000)
        Run(10);
    // The write of Zero waits on the main thread for the instrument's clock: another
    // thread moves it past the write's wait.
    std::thread clockHand([this] {
        ASSERT_TRUE(instrument->WaitUntilBlocked(sim::SimulatedInstrument::kCommandPipe, std::chrono::seconds(10)));
        clock.Advance(1500);
    });
    form->Zero->click();
    clockHand.join();
    Run(10);
    EXPECT_EQ(boxes.messages.at(0), (Box{std::string(kDataError), "ERROR"}));
    EXPECT_EQ(Saves(), 1);
    EXPECT_EQ(form->StatusText(), kWaiting);
    EXPECT_EQ(EnabledKeys(), std::vector<std::string>{});
    form->ButtonSingleShotClick();
    form->StartClick();
    EXPECT_EQ(ListedDataSets(), 1);
    ASSERT_GE(RunUntilLive(2500), 0);
    TakeSingleShots(1);
    EXPECT_EQ(ListedDataSets(), 2);
    EXPECT_EQ(form->listModel->LineCount(), 2);
}

// Unplugged, the instrument is waited for; plugged in again, it is opened, read out and
// measures on with the data sets still in the table.
TEST_F(InstrumentTroubleTest, UnpluggedInstrumentIsFoundAgainWhenPluggedIn) {
    sim::Scenario scenario = SteadyScenario();
    scenario.unplugAtMs = 3000;
    scenario.replugAtMs = 6000;
    Open(scenario);
    RunUntilReady();
    TakeSingleShots(2);
    const std::int64_t replugAt = *instrument->FirstOpenAttemptMs() + 6000;
    while (clock.NowMs() < replugAt)
        Run(10);
    EXPECT_EQ(Saves(), 1);
    EXPECT_EQ(form->StatusText(), kWaiting);
    EXPECT_FALSE(form->ButtonSingleShot->isEnabled());
    const int back = RunUntilLive(5000);
    std::printf("replug to the first live value: %d ms (simulated instrument)\n", back);
    ASSERT_GE(back, 0);
    EXPECT_LT(back, 2000);
    EXPECT_EQ(ListedDataSets(), 2);
    TakeSingleShots(1);
    EXPECT_EQ(form->listModel->LineCount(), 3);
}

// Unplugged while recording automatically: the recording ends and its data sets are
// listed and offered for saving at once, the look for the instrument goes on while the
// save's dialog is open, no stale value stays shown, and the status says that and why the
// recording ended, also once the instrument is back (where it used to say "No Error").
TEST_F(InstrumentTroubleTest, UnpluggedWhileRecordingEndsTheRecordingAndSaysSo) {
    sim::Scenario scenario = SteadyScenario();
    scenario.unplugAtMs = 3000;
    scenario.replugAtMs = 6000;
    Open(scenario);
    RunUntilReady();
    bool lookingWhileSaving = false;
    static_cast<CountingForm*>(form.get())->whileSaving = [&] {
        lookingWhileSaving = form->TimerReconnect->IsActive();
    };
    form->Start->click();
    Run(500);
    ASSERT_TRUE(measData->IsAutoRecording());
    const std::int64_t replugAt = *instrument->FirstOpenAttemptMs() + 6000;
    while (clock.NowMs() < replugAt - 100)
        Run(10);
    EXPECT_EQ(Saves(), 1) << "the recorded data sets are offered for saving at once";
    EXPECT_TRUE(lookingWhileSaving);
    EXPECT_FALSE(measData->IsAutoRecording());
    EXPECT_GT(ListedDataSets(), 10);
    EXPECT_EQ(form->listModel->LastDataLine() + 1, ListedDataSets());
    EXPECT_EQ(form->StatusText(),
              QStringLiteral("Recording ended, the Tensolog was lost: plug it in or switch it on"));
    EXPECT_EQ(form->meas300->text(), QStringLiteral("-"));
    EXPECT_EQ(BoxesSaying(std::string(kDataError)), 0) << "a lost instrument is no data error";

    ASSERT_GE(RunUntilLive(5000), 0);
    EXPECT_EQ(form->StatusText(), QStringLiteral("Recording ended when the Tensolog was lost"));
    form->Start->click();
    EXPECT_NE(form->StatusText(), QStringLiteral("Recording ended when the Tensolog was lost"));
}

TEST_F(InstrumentTroubleTest, InstrumentPluggedInAfterTheStartIsFound) {
    sim::Scenario scenario = SteadyScenario();
    scenario.replugAtMs = 1500;
    Open(scenario);
    EXPECT_EQ(form->StatusText(), QStringLiteral("Tensolog not found"));
    EXPECT_FALSE(form->ButtonSingleShot->isEnabled());
    const int live = RunUntilLive(4000);
    ASSERT_GE(live, 0);
    EXPECT_LT(live, 1500 + 2000);
    EXPECT_TRUE(form->ButtonSingleShot->isEnabled());
    EXPECT_EQ(boxes.messages, std::vector<Box>{});
}

// Where the system tells of devices plugged in, the window looks at once instead of at
// its next once-a-second look, after a start without the instrument and after an unplug;
// once the instrument is found, and when the window closes, it no longer watches.
TEST_F(InstrumentTroubleTest, PluggedInInstrumentIsLookedForAtOnceWhereTheSystemTells) {
    const struct Case {
        const char* what;
        std::optional<std::int64_t> unplugAtMs;
        std::int64_t replugAtMs;
        QString statusBefore;
    } cases[] = {{"absent at the start", std::nullopt, 1500, QStringLiteral("Tensolog not found")},
                 {"unplugged", 3000, 6000, kWaiting}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Scenario scenario = SteadyScenario();
        scenario.unplugAtMs = c.unplugAtMs;
        scenario.replugAtMs = c.replugAtMs;
        Open(scenario, true);
        const std::int64_t pluggedInAt = *instrument->FirstOpenAttemptMs() + c.replugAtMs;
        while (clock.NowMs() < pluggedInAt)
            Run(10);
        ASSERT_EQ(form->StatusText(), c.statusBefore);
        ASSERT_TRUE(arrivals->Watching());
        ASSERT_TRUE(form->TimerReconnect->IsActive()); // the poll stays, for a stall that ends
        reconnectTickedAtMs = elapsedMs; // the poll's next look is a second away
        arrivals->TellArrival();
        QCoreApplication::sendPostedEvents();
        EXPECT_FALSE(arrivals->Watching());
        EXPECT_FALSE(form->TimerReconnect->IsActive());
        EXPECT_EQ(form->StatusText(), QStringLiteral("Tensolog found, reading its parameters"));
        const int live = RunUntilLive(2000);
        std::printf("%s: plugged in to the first live value, told at once: %d ms\n", c.what, live);
        EXPECT_GE(live, 0);

        form.reset();
        SetUsbTransport(nullptr);
        arrivals.reset();
        instrument.reset();
        reconnectTickedAtMs = -1;
    }
}

// Data sets taken with the instrument's key could not be saved: only SINGLE SHOT enabled
// SAVE and the clipboard.
TEST_F(InstrumentTroubleTest, DataSetsOfTheInstrumentsKeyCanBeSaved) {
    WriteSettings("[Config]\nuseSelKeySingleShot=1\n");
    sim::Scenario scenario = SteadyScenario();
    scenario.keyPressAtMs = {2500, 2800};
    Open(scenario);
    RunUntilReady();
    EXPECT_FALSE(form->saveToFile->isEnabled());
    while (clock.NowMs() < 3200)
        Run(10);
    ASSERT_EQ(form->listModel->LineCount(), 2);
    EXPECT_TRUE(form->saveToFile->isEnabled());
    EXPECT_TRUE(form->ButtonExcel->isEnabled());
    EXPECT_TRUE(form->HasUnsavedDataSets());
}

// The status line was blank after STOP AUTO and LOAD, and showed "No Error" in red.
TEST_F(InstrumentTroubleTest, StatusLineIsNeverBlankAndNoErrorIsNotRed) {
    Open();
    RunUntilReady();
    EXPECT_EQ(form->StatusText(), QStringLiteral("No Error"));
    EXPECT_FALSE(ShownInRed(*form->ErrorString));
    struct Case {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"STOP AUTO",
         [this] {
             form->Start->click();
             Run(500);
             form->Stop->click();
             Run(200);
         }},
        {"LOAD cancelled", [this] { form->loadFromFile->click(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        EXPECT_EQ(form->StatusText(), QStringLiteral("No Error"));
        EXPECT_FALSE(ShownInRed(*form->ErrorString));
    }
}

// CLR ALL, START AUTO, LOAD and closing ask before unsaved data sets go; CLR LAST does
// not. The caption marks unsaved data sets.
TEST_F(InstrumentTroubleTest, UnsavedDataSetsAreNotThrownAwayWithoutAQuestion) {
    using Answer = ui::Dialogs::UnsavedAnswer;
    Open();
    RunUntilReady();
    EXPECT_FALSE(form->isWindowModified());
    TakeSingleShots(3);
    EXPECT_TRUE(form->HasUnsavedDataSets());
    EXPECT_TRUE(form->isWindowModified());

    form->ClrLast->click();
    EXPECT_EQ(boxes.unsavedQuestions.size(), 0u);
    EXPECT_EQ(ListedDataSets(), 2);

    boxes.unsavedAnswer = Answer::Cancel;
    struct Case {
        const char* what;
        std::function<void()> act;
    } refused[] = {
        {"CLR ALL", [this] { form->ClrAll->click(); }},
        {"START AUTO", [this] { form->Start->click(); }},
        {"LOAD", [this] { form->loadFromFile->click(); }},
        {"close", [this] { EXPECT_FALSE(form->close()); }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const auto asked = boxes.unsavedQuestions.size();
        c.act();
        Run(200);
        EXPECT_EQ(boxes.unsavedQuestions.size(), asked + 1);
        EXPECT_EQ(ListedDataSets(), 2);
        EXPECT_EQ(form->listModel->LineCount(), 2);
        EXPECT_FALSE(form->Stop->isEnabled());
    }

    // SAVE chosen, but nothing was saved (the counting window saves nothing): kept.
    boxes.unsavedAnswer = Answer::Save;
    form->ClrAll->click();
    EXPECT_EQ(Saves(), 1);
    EXPECT_EQ(ListedDataSets(), 2);

    boxes.unsavedAnswer = Answer::Discard;
    form->ClrAll->click();
    EXPECT_EQ(ListedDataSets(), 0);
    EXPECT_FALSE(form->isWindowModified());
    const auto asked = boxes.unsavedQuestions.size();
    EXPECT_TRUE(form->close());
    EXPECT_EQ(boxes.unsavedQuestions.size(), asked) << "nothing unsaved is left to ask about";
}

// Typed text stayed in the rate box while the rate stayed what it was.
TEST_F(InstrumentTroubleTest, SampleRateTakesNoTypedText) {
    Open();
    RunUntilReady();
    const QString before = form->ComboBoxSampleRate->currentText();
    QTest::keyClicks(form->ComboBoxSampleRate, QStringLiteral("abc 7 ms"));
    EXPECT_EQ(form->ComboBoxSampleRate->currentText(), before);
}

// A recording longer than the table says once that older data sets leave it.
TEST_F(InstrumentTroubleTest, WrapDuringARecordingIsSaidOnce) {
    Open();
    RunUntilReady();
    measData->dataListSize = 5;
    form->Start->click();
    Run(1000);
    const QString said = form->StatusText();
    EXPECT_TRUE(said.contains(QStringLiteral("recording"))) << said.toStdString();
    form->SetStatusText(QStringLiteral("something else"));
    Run(500);
    EXPECT_EQ(form->StatusText(), QStringLiteral("something else"));
    form->Stop->click();
    Run(200);
}

// In the time modes the chart of a recording showed table positions 0..10240 under the
// title "[t] = s", and its curve jumped back when the table wrapped.
TEST_F(InstrumentTroubleTest, RecordingIsChartedOverTimeInTheTimeModes) {
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        WriteSettings("[Config]\ngraficMode=" + std::to_string(mode) + "\n");
        Open();
        RunUntilReady();
        measData->dataListSize = 8; // averaging 100 ms: the table wraps after 0.8 s
        form->Start->click();
        Run(2000);
        const QCPGraph* values = form->Chart1->Series(ui::kSlotValue);
        ASSERT_NE(values, nullptr);
        ASSERT_EQ(values->data()->size(), 8);
        const double first = values->data()->at(0)->key;
        const double last = values->data()->at(7)->key;
        EXPECT_NEAR(last - first, 0.7, 0.01) << "eight means 100 ms apart";
        EXPECT_GT(first, 1.0) << "the oldest points left with their rows";
        EXPECT_LT(last, 2.1);
        form->Stop->click();
        Run(200);
        form.reset();
    }
}

// Past the table's size a recording was drawn out of order in the "number" mode: each
// point sat at the row it was written to, so the newest data sets were drawn at the left
// of the oldest. In every mode the chart follows the table, while recording and after:
// x grows from the oldest data set held to the newest, each point shows its data set, and
// in "number" x is the data set's line.
TEST_F(InstrumentTroubleTest, AWrappedRecordingIsChartedInTheTablesOrder) {
    // `everyDrawn`: one point per data set held, in order (else, at 1 ms, one in 100).
    const auto expectChartFollowsTable = [this](int mode, bool everyDrawn) {
        const QCPGraph* values = form->Chart1->Series(ui::kSlotValue);
        ASSERT_NE(values, nullptr);
        const int held = measData->GetDataSetCount();
        const int points = values->data()->size();
        ASSERT_GT(points, 1);
        if (everyDrawn)
            ASSERT_EQ(points, held);
        for (int k = 0; k < points; ++k) {
            SCOPED_TRACE(k);
            const double key = values->data()->at(k)->key;
            if (k > 0)
                EXPECT_GT(key, values->data()->at(k - 1)->key);
            const int line = mode == 0 ? static_cast<int>(key) : k + 1;
            if (mode == 0)
                EXPECT_EQ(key, line) << "a line of the table";
            ASSERT_TRUE(line >= 1 && line <= held) << key;
            const std::string mean = measData->GetRowMean(measData->RowOfDataSet(line - 1));
            EXPECT_EQ(ParseValueText(mean, regional().DecimalSeparator()), values->data()->at(k)->value);
        }
    };
    sim::Scenario rising = SteadyScenario(); // every mean above the one before
    rising.shape = sim::SignalShape::Ramp;
    rising.amplitude = 700.0;
    rising.periodMs = 100000;
    const struct Case {
        const char* name;
        int mode;
        const char* averaging;
        int tableSize; // 0: the table's own
        int recordMs;
    } cases[] = {
        {"number, 100 ms, a table of 8", 0, "", 8, 1250},
        {"time, 100 ms, a table of 8", 1, "", 8, 1250},
        {"time with lines, 100 ms, a table of 8", 2, "", 8, 1250},
        {"number, 1 ms, the table's 10240 rows", 0, "SampleRate=0\n", 0, kDataListSize + 1750},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings("[Config]\ngraficMode=" + std::to_string(c.mode) + "\n" + c.averaging);
        Open(rising);
        RunUntilReady();
        if (c.tableSize > 0)
            measData->dataListSize = c.tableSize;
        form->Start->click();
        Run(c.recordMs);
        ASSERT_TRUE(measData->IsDataListWrapped());
        {
            SCOPED_TRACE("while recording");
            expectChartFollowsTable(c.mode, c.tableSize > 0);
        }
        form->Stop->click();
        Run(200);
        {
            SCOPED_TRACE("after the recording");
            expectChartFollowsTable(c.mode, true);
        }
        form.reset();
    }
}

// A single data set was invisible in "time with lines".
TEST_F(InstrumentTroubleTest, SingleDataSetShowsInTimeWithLines) {
    WriteSettings("[Config]\ngraficMode=2\n");
    Open();
    RunUntilReady();
    TakeSingleShots(1);
    const QCPGraph* values = form->Chart1->Series(ui::kSlotValue);
    ASSERT_EQ(values->data()->size(), 1);
    EXPECT_NE(values->scatterStyle().shape(), QCPScatterStyle::ssNone);
    TakeSingleShots(1);
    EXPECT_EQ(values->scatterStyle().shape(), QCPScatterStyle::ssNone) << "two points make a line";
}

} // namespace
} // namespace kantrel::test
