// The Tests window on the simulated instrument pulling a sample once a second, on a
// manual clock: F8 opens it, Arm catches the tests, each shows in the refresh that
// processed its break, Stop ends the series, Save writes results and curves; settings
// entered are stored at once and a window never opened leaves the tests alone; with
// MqttUrl each finished test lands in the tests outbox; without it the tests file is written
// all the same; closing the window and Arm ask about tests not saved.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <thread>

#include "core/host_identity.h"
#include "core/json_text.h"
#include "core/value_text.h"
#include "files/data_file_reader.h"
#include "measure/format_value.h"
#include "measure/test_detector.h"
#include "measure/test_evaluation.h"
#include "recording/outbox_position.h"
#include "recording/recording_file.h"
#include "recording/recording_retention.h"
#include "recording/recording_writer.h"
#include "settings/settings.h"
#include "simulated_form_fixture.h"
#include "support/test_environment.h"
#include "ui/dialogs.h"
#include "ui/statistics_feature.h"
#include "ui/statistics_window.h"
#include "ui/test_curves_plot.h"
#include "ui/tests_feature.h"
#include "ui/tests_window.h"
#include "ui/window_publishing.h"

namespace kantrel::test {
namespace {

constexpr int kPeriodMs = 1000;
constexpr int kBreakAtMs = 600; // the pull drops back at 60 % of its period

sim::Scenario PullScenario() {
    sim::Scenario s;
    s.shape = sim::SignalShape::Pull;
    s.level = 0;
    s.amplitude = 500;
    s.periodMs = kPeriodMs;
    s.noise = 0;
    return s;
}

class TestsWindowTest : public SimulatedFormTest {
protected:
    // The recordings folder is the test process's: a publisher started here would send, and
    // count as waiting, the tests files that earlier tests of the process left in it.
    TestsWindowTest() {
        std::error_code ignored;
        std::filesystem::remove_all(*RecordingsFolderPath(), ignored);
    }
    ui::TestsWindow& OpenByKey() {
        form->show();
        QApplication::setActiveWindow(form.get());
        QTest::keyClick(form.get(), Qt::Key_F8);
        ui::TestsWindow* window = form->tests->Window();
        EXPECT_NE(window, nullptr);
        return *window;
    }
    QString Cell(const ui::TestsWindow& w, int row, int column) const {
        const QTableWidgetItem* item = w.Results->item(row, column);
        return item ? item->text() : QString();
    }
    // The column with that caption; -1 when there is none.
    static int Column(const ui::TestsWindow& w, const QString& caption) {
        for (int c = 0; c < w.Results->columnCount(); ++c)
            if (w.Results->horizontalHeaderItem(c)->text() == caption)
                return c;
        return -1;
    }
    QString Cell(const ui::TestsWindow& w, int row, const char* caption) const {
        return Cell(w, row, Column(w, QString::fromUtf8(caption)));
    }
    static double Number(QString text) {
        return text.trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
    }
    static void Enter(QLineEdit* edit, const QString& text) {
        edit->setText(text);
        emit edit->editingFinished();
    }
    // Arms the Tests window and runs until the first test is listed.
    void TakeOneTest() {
        ui::TestsWindow& w = OpenByKey();
        w.Arm->click();
        for (int guard = 0; w.Results->rowCount() < 1 && guard < 300; ++guard)
            Run(10);
        ASSERT_EQ(w.Results->rowCount(), 1);
    }
    // The files of the recordings folder with that ending.
    static std::vector<std::string> FilesEndingWith(const std::string& ending) {
        std::vector<std::string> names;
        const std::string folder = *RecordingsFolderPath();
        if (std::filesystem::exists(folder))
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path().filename().string().ends_with(ending))
                    names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(TestsWindowTest, ArmedSeriesCatchesThreeTestsShowsThemAtOnceAndSavesThem) {
    WriteSettings("[Config]\nTestLimitLow=450\nTestLimitHigh=550\n");
    Open(PullScenario());
    RunUntilReady();
    ui::TestsWindow& w = OpenByKey();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isModal());
    w.Arm->click();
    EXPECT_FALSE(w.Arm->isEnabled());
    EXPECT_TRUE(w.StopTest->isEnabled());

    // Run until three tests are listed; each must show in the refresh that processed the
    // reading after its break (the frames of 10 ms come in on the way).
    int slowest = 0;
    for (int guard = 0; w.Results->rowCount() < 3 && guard < 600; ++guard) {
        const int before = w.Results->rowCount();
        Run(10);
        if (w.Results->rowCount() > before) {
            const std::int64_t breakAt = (elapsedMs - kBreakAtMs) / kPeriodMs * kPeriodMs + kBreakAtMs;
            slowest = std::max(slowest, static_cast<int>(elapsedMs - breakAt));
        }
        if (form->tests->Detector().IsRunning()) {
            EXPECT_GT(w.Curves->RunningPointCount(), 0);
        }
    }
    ASSERT_EQ(w.Results->rowCount(), 3);
    RecordProperty("slowest_break_to_result_ms", slowest);
    EXPECT_LE(slowest, 110);

    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Cell(w, row, 0), QString::number(row + 1));
        // The peak lies just below level + amplitude, reached 538 ms after the start at 50.
        EXPECT_NEAR(Number(Cell(w, row, "Peak [N]")), 499.2, 0.1);
        EXPECT_EQ(Cell(w, row, "Time to peak (ms)"), QStringLiteral("538"));
        EXPECT_EQ(Cell(w, row, "End"), QStringLiteral("break"));
        EXPECT_EQ(Cell(w, row, "Verdict"), QStringLiteral("PASS"));
    }
    EXPECT_EQ(w.Curves->OverlaidCount(), 3);
    EXPECT_TRUE(w.SeriesFigures->text().contains(QStringLiteral("n 3")));
    EXPECT_TRUE(w.SeriesFigures->text().contains(QStringLiteral("PASS 3")));

    w.StopTest->click();
    EXPECT_FALSE(form->tests->Detector().IsArmed());
    EXPECT_EQ(testDetector, nullptr);
    const int listed = w.Results->rowCount(); // a test running at Stop is kept, ended by hand
    EXPECT_GE(listed, 3);
    Run(2000);
    EXPECT_EQ(w.Results->rowCount(), listed); // disarmed: nothing more

    const std::string path = TestFolder() + "/series";
    boxes.saveAnswer = QString::fromStdString(path);
    w.Save->click();
    EXPECT_TRUE(boxes.messages.empty());
    const std::string results = ReadFileBytes(path + ".txt");
    EXPECT_EQ(std::count(results.begin(), results.end(), '\n'), listed + 1) << results;
    // Each curve beside the results is a data file that LOAD reads back value for value:
    // the pre-trigger, the rise, the peak and the reading at the break.
    const std::vector<TestResult>& series = form->tests->Series();
    ASSERT_EQ(static_cast<int>(series.size()), listed);
    for (const TestResult& test : series) {
        SCOPED_TRACE(test.number);
        const DataFileContent loaded =
            LoadDataFile(path + "-curves/test-000" + std::to_string(test.number) + ".txt", {});
        ASSERT_EQ(loaded.stop, DataFileStop::EndOfFile) << loaded.errorText;
        ASSERT_EQ(loaded.storedRows, static_cast<int>(test.curve.size()));
        double highest = -1e9;
        for (std::size_t i = 0; i < test.curve.size(); ++i) {
            const std::optional<double> value = ParseValueText(loaded.rows[i].subItems[3], ",");
            ASSERT_TRUE(value) << loaded.rows[i].subItems[3];
            EXPECT_EQ(*value, ParseValueText(FormatValue(test.curve[i]), ","));
            highest = std::max(highest, *value);
        }
        EXPECT_NEAR(highest, test.peak, 0.05);
        if (test.breakValue) {
            EXPECT_NEAR(*ParseValueText(loaded.rows[test.curve.size() - 1].subItems[3], ","), *test.breakValue, 0.05);
        }
    }
}

TEST_F(TestsWindowTest, SettingsAreStoredAtOnceAndWrongEntriesStay) {
    Open(PullScenario());
    RunUntilReady();
    ui::TestsWindow& w = OpenByKey();
    // Not set: the levels follow the nominal value of 1000.
    EXPECT_EQ(w.Entries[ui::TestsWindow::kStart]->placeholderText(), QStringLiteral("50"));
    EXPECT_EQ(w.Entries[ui::TestsWindow::kBreakArm]->placeholderText(), QStringLiteral("100"));

    Enter(w.Entries[ui::TestsWindow::kStart], QStringLiteral("12,5"));
    Enter(w.Entries[ui::TestsWindow::kPreTrigger], QStringLiteral("250"));
    Enter(w.Entries[ui::TestsWindow::kStop], QStringLiteral("5"));
    EXPECT_EQ(w.Entries[ui::TestsWindow::kStopHold]->text(), QStringLiteral("20")); // the default
    Enter(w.Entries[ui::TestsWindow::kStopHold], QStringLiteral("50"));
    EXPECT_EQ(w.Entries[ui::TestsWindow::kPeakDrop]->text(), QStringLiteral("5")); // the default
    Enter(w.Entries[ui::TestsWindow::kEvalStart], QStringLiteral(" 300 "));
    Enter(w.Entries[ui::TestsWindow::kEvalEnd], QStringLiteral("80 %"));
    Enter(w.Entries[ui::TestsWindow::kPeakDrop], QStringLiteral("2,5"));
    Enter(w.Entries[ui::TestsWindow::kWidth], QStringLiteral("25"));
    w.LimitsOnChoice->setCurrentIndex(2);
    emit w.LimitsOnChoice->activated(2);
    EXPECT_EQ(settings.Tests.TestStartLevel, 12.5);
    EXPECT_EQ(settings.Tests.TestPreTriggerMs, 250);
    EXPECT_EQ(settings.Tests.TestStopHoldMs, 50);
    EXPECT_EQ(settings.Tests.TestEvalStart, (EvaluationBound{300, false}));
    EXPECT_EQ(settings.Tests.TestEvalEnd, (EvaluationBound{80, true}));
    EXPECT_EQ(settings.Tests.TestPeakDrop, 2.5);
    EXPECT_EQ(settings.Tests.TestWidthMm, 25.0);
    EXPECT_EQ(settings.Tests.TestLimitsOn, LimitsOn::PeaksMedian);
    // As stored, and the peak limits name the figure they judge.
    EXPECT_EQ(w.Entries[ui::TestsWindow::kEvalEnd]->text(), QStringLiteral("80%"));
    EXPECT_EQ(w.Captions[ui::TestsWindow::kLowLimit]->text(),
              QStringLiteral("Low limit of the peaks median"));
    std::string stored = ReadSettingsFile();
    for (const char* line : {"TestStartLevel=12.5", "TestPreTriggerMs=250", "TestStopLevel=5",
                             "TestStopHoldMs=50", "TestEvalStart=300", "TestEvalEnd=80%", "TestPeakDrop=2.5",
                             "TestWidthMm=25", "TestLimitsOn=peaks_median"})
        EXPECT_NE(stored.find(line), std::string::npos) << line << "\n" << stored;
    // Emptied, a bound is the test's own start again.
    Enter(w.Entries[ui::TestsWindow::kEvalStart], QString());
    EXPECT_FALSE(settings.Tests.TestEvalStart);
    stored = ReadSettingsFile();
    EXPECT_NE(stored.find("TestEvalStart=\n"), std::string::npos) << stored;

    struct Case {
        ui::TestsWindow::Field field;
        const char* text;
    } wrong[] = {
        {ui::TestsWindow::kPreTrigger, "2,5"}, {ui::TestsWindow::kPreTrigger, "-1"},
        {ui::TestsWindow::kMaxTime, "0"},      {ui::TestsWindow::kBreakDrop, "100"},
        {ui::TestsWindow::kStart, "fast"},     {ui::TestsWindow::kHighLimit, "1.000"},
        {ui::TestsWindow::kStopHold, "-1"},    {ui::TestsWindow::kStopHold, "1,5"},
        {ui::TestsWindow::kEvalStart, "150%"}, {ui::TestsWindow::kEvalStart, "soon"},
        {ui::TestsWindow::kEvalEnd, "2,5"},    {ui::TestsWindow::kEvalEnd, "-20%"},
        {ui::TestsWindow::kPeakDrop, "0"},     {ui::TestsWindow::kPeakDrop, "101"},
        {ui::TestsWindow::kWidth, "0"},        {ui::TestsWindow::kWidth, "wide"},
    };
    for (const Case& c : wrong) {
        SCOPED_TRACE(c.text);
        Enter(w.Entries[c.field], QString::fromUtf8(c.text));
        EXPECT_FALSE(w.Hint->text().isEmpty());
        EXPECT_EQ(w.Entries[c.field]->text(), QString::fromUtf8(c.text)); // left to mend
        EXPECT_NE(w.Entries[c.field]->palette().color(QPalette::Text), w.palette().color(QPalette::Text));
        EXPECT_EQ(ReadSettingsFile(), stored);
    }
    // A refused entry would arm with what was stored before it: Arm waits for it to be mended.
    EXPECT_TRUE(w.HasInvalidEntry());
    w.Arm->click();
    EXPECT_FALSE(form->tests->Detector().IsArmed());
    EXPECT_NE(w.Hint->text().indexOf(QStringLiteral("red")), -1) << w.Hint->text().toStdString();
    form->tests->Open(); // shows the settings as stored
    EXPECT_FALSE(w.HasInvalidEntry());
    EXPECT_EQ(w.Entries[ui::TestsWindow::kWidth]->text(), QStringLiteral("25"));
    EXPECT_EQ(w.Entries[ui::TestsWindow::kWidth]->palette().color(QPalette::Text),
              w.palette().color(QPalette::Text));

    // A window that ends before it starts cannot be armed: the hint says why.
    Enter(w.Entries[ui::TestsWindow::kEvalStart], QStringLiteral("90%"));
    w.Arm->click();
    EXPECT_FALSE(form->tests->Detector().IsArmed());
    EXPECT_NE(w.Hint->text().indexOf(QStringLiteral("ends before it starts")), -1)
        << w.Hint->text().toStdString();
    Enter(w.Entries[ui::TestsWindow::kEvalStart], QString());
    // A hold longer than a test cannot be armed: the hint says why.
    Enter(w.Entries[ui::TestsWindow::kMaxTime], QStringLiteral("40"));
    w.Arm->click();
    EXPECT_FALSE(form->tests->Detector().IsArmed());
    EXPECT_NE(w.Hint->text().indexOf(QStringLiteral("hold")), -1) << w.Hint->text().toStdString();
    Enter(w.Entries[ui::TestsWindow::kMaxTime], QStringLiteral("60000"));

    // A break activation level on the wrong side cannot be armed: the hint says why.
    Enter(w.Entries[ui::TestsWindow::kBreakArm], QStringLiteral("-5"));
    w.Arm->click();
    EXPECT_FALSE(form->tests->Detector().IsArmed());
    EXPECT_NE(w.Hint->text().indexOf(QStringLiteral("activation level")), -1) << w.Hint->text().toStdString();

    w.Direction->setCurrentIndex(1);
    emit w.Direction->activated(1);
    EXPECT_EQ(settings.Tests.TestDirection, 1);
    EXPECT_NE(ReadSettingsFile().find("TestDirection=1"), std::string::npos);
}

// Limits on the break value, entered in the window, are stored and judge the tests: the
// pull drops back to its level at once, so the break is read far below a low limit of 100.
TEST_F(TestsWindowTest, BreakLimitsEnteredInTheWindowJudgeTheBreakValue) {
    Open(PullScenario());
    RunUntilReady();
    ui::TestsWindow& w = OpenByKey();
    Enter(w.Entries[ui::TestsWindow::kLowLimit], QStringLiteral("450"));
    Enter(w.Entries[ui::TestsWindow::kBreakLowLimit], QStringLiteral("100"));
    Enter(w.Entries[ui::TestsWindow::kBreakHighLimit], QStringLiteral("250"));
    EXPECT_EQ(settings.Tests.TestBreakLimitLow, 100.0);
    const std::string stored = ReadSettingsFile();
    for (const char* line : {"TestBreakLimitLow=100", "TestBreakLimitHigh=250"})
        EXPECT_NE(stored.find(line), std::string::npos) << line << "\n" << stored;

    w.Arm->click();
    for (int guard = 0; w.Results->rowCount() < 1 && guard < 300; ++guard)
        Run(10);
    ASSERT_EQ(w.Results->rowCount(), 1);
    EXPECT_LT(Number(Cell(w, 0, "Break [N]")), 100.0);
    const int verdict = w.Results->columnCount() - 1;      // last, for its colour
    EXPECT_EQ(Cell(w, 0, verdict), QStringLiteral("LOW")); // the peak alone would pass
    EXPECT_EQ(w.Results->item(0, verdict)->background().color(), ui::TestVerdictColour(Verdict::Low));
    EXPECT_TRUE(w.SeriesFigures->text().contains(QStringLiteral("LOW 1"))) << w.SeriesFigures->text().toStdString();
    w.StopTest->click();
}

// The part entered names each test as it finishes; it can change while armed, for the
// next part. The Part column comes with the first test that names one, after the number;
// the tests before it keep an empty cell and every other column keeps its content.
TEST_F(TestsWindowTest, PartEnteredNamesEachTestAndGetsItsColumnWithTheFirstOne) {
    WriteSettings("[Config]\nTestLimitLow=450\nTestLimitHigh=550\n");
    Open(PullScenario());
    RunUntilReady();
    ui::TestsWindow& w = OpenByKey();
    w.Arm->click();
    const auto runUntilRows = [&](int rows) {
        for (int guard = 0; w.Results->rowCount() < rows && guard < 300; ++guard)
            Run(10);
        ASSERT_EQ(w.Results->rowCount(), rows);
    };
    ASSERT_NO_FATAL_FAILURE(runUntilRows(1));
    const int columns = w.Results->columnCount();
    EXPECT_EQ(Column(w, QStringLiteral("Part")), -1); // no part named: no column for it
    for (const char* part : {" A-17 ", "B-2"}) {
        EXPECT_TRUE(w.Part->isEnabled());
        w.Part->setText(QString::fromUtf8(part));
        ASSERT_NO_FATAL_FAILURE(runUntilRows(w.Results->rowCount() + 1));
    }
    ASSERT_EQ(w.Results->columnCount(), columns + 1);
    EXPECT_EQ(Column(w, QStringLiteral("Part")), 1);
    const char* const parts[] = {"", "A-17", "B-2"};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(form->tests->Series()[static_cast<std::size_t>(row)].part, parts[row]);
        EXPECT_EQ(Cell(w, row, 0), QString::number(row + 1));
        EXPECT_EQ(Cell(w, row, 1), QString::fromUtf8(parts[row]));
        EXPECT_EQ(Cell(w, row, 11), QStringLiteral("break"));
        EXPECT_EQ(Cell(w, row, columns), QStringLiteral("PASS"));
        EXPECT_EQ(w.Results->item(row, columns)->background().color(), ui::TestVerdictColour(Verdict::Pass));
    }
    w.StopTest->click();

    w.Copy->click();
    const QStringList copied = QApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    ASSERT_GE(copied.size(), 4);
    EXPECT_TRUE(copied[0].startsWith(QStringLiteral("Test\tPart\tDate"))) << copied[0].toStdString();
    EXPECT_TRUE(copied[2].startsWith(QStringLiteral("2\tA-17\t"))) << copied[2].toStdString();

    // A new series without a part: the table as it always was.
    w.Part->clear();
    w.Arm->click();
    EXPECT_EQ(w.Results->rowCount(), 0);
    ASSERT_NO_FATAL_FAILURE(runUntilRows(1));
    EXPECT_EQ(w.Results->columnCount(), columns);
    EXPECT_EQ(Cell(w, 0, columns - 1), QStringLiteral("PASS"));
    w.StopTest->click();
}

TEST_F(TestsWindowTest, WithMqttUrlAFinishedTestLandsInTheTestsOutbox) {
    // Nothing listens on port 1: the test waits in the outbox.
    WriteSettings("[Config]\nMqttUrl=mqtt://127.0.0.1:1\nTestLimitLow=450\nTestLimitHigh=550\n");
    Open(PullScenario());
    RecorderOptions recorder;
    std::unique_ptr<ui::WindowPublishing> publishing = ui::WindowPublishing::Start(*form, recorder);
    ASSERT_NE(publishing, nullptr);
    RunUntilReady();
    TakeOneTest();

    const std::vector<std::string> files = FilesEndingWith(std::string(kTestsExtension));
    ASSERT_EQ(files.size(), 1u);
    const std::string path = *RecordingsFolderPath() + "/" + files[0];
    EXPECT_TRUE(RecordingInUse(path)) << "the window writes it";
    const std::string line = ReadFileBytes(path);
    EXPECT_TRUE(line.starts_with("{\"type\":\"test\",\"number\":1,\"start\":\"")) << line;
    EXPECT_NE(line.find("\"verdict\":\"PASS\",\"end\":\"break\""), std::string::npos) << line;
    // As it is published: where, by whom, the limits that judged it and that it passed.
    EXPECT_NE(
        line.find(",\"limits_on\":\"peak\",\"limit_low\":450,\"limit_high\":550,\"break_limit_low\":null,"
                  "\"break_limit_high\":null,\"evaluation_start\":null,\"evaluation_end\":null,\"width_mm\":null,"),
        std::string::npos)
        << line;
    EXPECT_EQ(line.find("limits_on", line.find("limits_on") + 1), std::string::npos) << "the limits once";
    EXPECT_NE(
        line.find(fmt::format(",\"station\":{},\"operator\":{},\"pass\":true}}\n", JsonString(HostName()),
                              JsonString(LoginName()))),
        std::string::npos)
        << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    const std::string recording =
        files[0].substr(0, files[0].size() - kTestsExtension.size()) + std::string(kRecordingExtension);
    const auto position = ReadOutboxPosition(*RecordingsFolderPath(), recording, OutboxKind::Tests);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->lines, 0);
    EXPECT_TRUE(HoldsUnpublishedData(*RecordingsFolderPath(), recording, line.size(), OutboxKind::Tests));
    // The state line counts it (the publisher's thread finds the broker away meanwhile).
    const QString waiting = QStringLiteral("MQTT: broker not reachable, 1 test waiting");
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The line goes on with the cause of the failure.
    while (!publishing->Label()->text().startsWith(waiting) && std::chrono::steady_clock::now() < giveUpAt) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(publishing->Label()->text().startsWith(waiting)) << publishing->Label()->text().toStdString();
    publishing->Finish();
    EXPECT_FALSE(RecordingInUse(path)) << "let go at the end: the next program that publishes sends it";
}

// The tests file is the tests' flight recorder: written whether publishing is set up or
// not, and off with the flight recorder. Without MqttUrl nothing is kept for a broker.
TEST_F(TestsWindowTest, EveryFinishedTestGoesToTheTestsFileWithoutMqttUrl) {
    struct Case {
        const char* name;
        const char* settings;
        std::size_t filesMade;
    } const cases[] = {
        {"flight recorder on", "[Config]\nTestLimitLow=450\nTestLimitHigh=550\n", 1},
        {"flight recorder off", "[Config]\nFlightRecorder=0\nTestLimitLow=450\nTestLimitHigh=550\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.settings);
        Open(PullScenario());
        RecorderOptions recorder;
        EXPECT_EQ(ui::WindowPublishing::Start(*form, recorder), nullptr);
        RunUntilReady();
        // The folder is the test process's: other tests may have left theirs.
        const std::vector<std::string> before = FilesEndingWith(std::string(kTestsExtension));
        const auto published = FilesEndingWith(std::string(kTestsOutboxExtension)).size();
        ASSERT_NO_FATAL_FAILURE(TakeOneTest());
        std::vector<std::string> made = FilesEndingWith(std::string(kTestsExtension));
        std::erase_if(made, [&](const std::string& name) { return std::ranges::count(before, name) > 0; });
        ASSERT_EQ(made.size(), c.filesMade);
        EXPECT_EQ(FilesEndingWith(std::string(kTestsOutboxExtension)).size(), published);
        if (c.filesMade == 1) {
            const std::string path = *RecordingsFolderPath() + "/" + made[0];
            EXPECT_TRUE(RecordingInUse(path)) << "the window writes it";
            const std::string line = ReadFileBytes(path);
            EXPECT_TRUE(line.starts_with("{\"type\":\"test\",\"number\":1,\"start\":\"")) << line;
            EXPECT_NE(line.find("\"verdict\":\"PASS\",\"end\":\"break\""), std::string::npos) << line;
            EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
            form->tests->CloseTestsFile();
            EXPECT_FALSE(RecordingInUse(path)) << "let go: the next program that publishes sends it";
        }
        form.reset();
    }
}

// Closing the window and Arm ask about tests no Tests Save has written, as CLR ALL asks
// about data sets: Save writes them (a cancelled save keeps them), Discard lets them go,
// Cancel keeps everything as it was.
class UnsavedTestsTest : public TestsWindowTest {
protected:
    using Answer = ui::Dialogs::UnsavedAnswer;
    static constexpr std::string_view kQuestion =
        "The tests in the series have not been saved. Save them first?";

    // One test in the series, the series stopped.
    ui::TestsWindow& OneUnsavedTest() {
        WriteSettings("[Config]\nTestLimitLow=450\nTestLimitHigh=550\n");
        Open(PullScenario());
        RunUntilReady();
        TakeOneTest();
        ui::TestsWindow& w = *form->tests->Window();
        w.StopTest->click();
        return w;
    }
    // The results a Tests Save wrote there, in lines (0: no file).
    static long LinesIn(const std::string& path) {
        if (!std::filesystem::exists(path))
            return 0;
        const std::string text = ReadFileBytes(path);
        return std::count(text.begin(), text.end(), '\n');
    }
};

struct UnsavedTestsCase {
    const char* name;
    std::vector<ui::Dialogs::UnsavedAnswer> answers;
    bool saveDialogCancelled;
    bool letGo; // the window closes / Arm starts a new series
    bool written;
};

const UnsavedTestsCase kUnsavedTestsCases[] = {
    {"Save", {ui::Dialogs::UnsavedAnswer::Save}, false, true, true},
    {"Save, file dialog cancelled", {ui::Dialogs::UnsavedAnswer::Save}, true, false, false},
    {"Discard", {ui::Dialogs::UnsavedAnswer::Discard}, false, true, false},
    {"Cancel", {ui::Dialogs::UnsavedAnswer::Cancel}, false, false, false},
};

TEST_F(UnsavedTestsTest, ClosingTheWindowAsksAboutUnsavedTests) {
    for (const UnsavedTestsCase& c : kUnsavedTestsCases) {
        SCOPED_TRACE(c.name);
        OneUnsavedTest();
        boxes.unsavedQuestions.clear();
        boxes.nextUnsavedAnswers.assign(c.answers.begin(), c.answers.end());
        boxes.unsavedAnswer = Answer::Cancel; // a second question would keep the window
        const std::string path = TestFolder() + "/closing-" + std::to_string(&c - kUnsavedTestsCases);
        boxes.saveAnswer = c.saveDialogCancelled ? QString() : QString::fromStdString(path);
        EXPECT_EQ(form->close(), c.letGo);
        EXPECT_EQ(boxes.unsavedQuestions, std::vector<std::string>{std::string(kQuestion)});
        EXPECT_EQ(LinesIn(path + ".txt"), c.written ? 2 : 0);
        EXPECT_EQ(form->tests->Series().size(), 1u) << "the series stays until the window goes";
        form.reset();
    }
}

TEST_F(UnsavedTestsTest, ArmAsksBeforeItClearsUnsavedTests) {
    for (const UnsavedTestsCase& c : kUnsavedTestsCases) {
        SCOPED_TRACE(c.name);
        ui::TestsWindow& w = OneUnsavedTest();
        boxes.unsavedQuestions.clear();
        boxes.nextUnsavedAnswers.assign(c.answers.begin(), c.answers.end());
        boxes.unsavedAnswer = Answer::Cancel;
        const std::string path = TestFolder() + "/arming-" + std::to_string(&c - kUnsavedTestsCases);
        boxes.saveAnswer = c.saveDialogCancelled ? QString() : QString::fromStdString(path);
        w.Arm->click();
        EXPECT_EQ(boxes.unsavedQuestions, std::vector<std::string>{std::string(kQuestion)});
        EXPECT_EQ(form->tests->Detector().IsArmed(), c.letGo);
        EXPECT_EQ(form->tests->Series().size(), c.letGo ? 0u : 1u);
        EXPECT_EQ(w.Results->rowCount(), c.letGo ? 0 : 1);
        EXPECT_EQ(LinesIn(path + ".txt"), c.written ? 2 : 0);
        w.StopTest->click();
        boxes.unsavedAnswer = Answer::Discard;
        form.reset();
    }
}

// A Tests Save that succeeded marks the series saved: closing and Arm ask nothing; a
// test taken after the save is asked about again.
TEST_F(UnsavedTestsTest, ASavedSeriesGoesWithoutAQuestionUntilATestJoinsIt) {
    ui::TestsWindow& w = OneUnsavedTest();
    boxes.saveAnswer = QString::fromStdString(TestFolder() + "/saved");
    w.Save->click();
    EXPECT_FALSE(form->tests->HasUnsavedTests());
    boxes.unsavedQuestions.clear();
    w.Arm->click();
    EXPECT_TRUE(boxes.unsavedQuestions.empty());
    ASSERT_TRUE(form->tests->Detector().IsArmed());

    for (int guard = 0; w.Results->rowCount() < 1 && guard < 300; ++guard)
        Run(10);
    ASSERT_EQ(w.Results->rowCount(), 1);
    EXPECT_TRUE(form->tests->HasUnsavedTests());
    boxes.unsavedAnswer = Answer::Cancel;
    EXPECT_FALSE(form->close());
    EXPECT_FALSE(form->tests->Detector().IsArmed()) << "closing ends the series, as it ends a recording";
    EXPECT_EQ(boxes.unsavedQuestions.size(), 1u);

    boxes.saveAnswer = QString::fromStdString(TestFolder() + "/saved-again");
    w.Save->click();
    boxes.unsavedQuestions.clear();
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(boxes.unsavedQuestions.empty());
}

// The connection lost halfway up a pull: the window learns it where it waits for the
// instrument, and the running test ends interrupted, without a verdict, not by hand.
TEST_F(TestsWindowTest, ConnectionLostDuringATestEndsItInterruptedWithoutAVerdict) {
    WriteSettings("[Config]\nTestLimitLow=450\nTestLimitHigh=550\n");
    sim::Scenario scenario = PullScenario();
    constexpr std::int64_t kLostAtMs = 5300; // 300 ms up the sixth pull
    scenario.connectionLostAtMs = kLostAtMs;
    Open(scenario);
    RunUntilReady();
    ASSERT_LT(elapsedMs, kLostAtMs - kPeriodMs);
    ui::TestsWindow& w = OpenByKey();
    w.Arm->click();
    while (elapsedMs < kLostAtMs - 50)
        Run(10);
    ASSERT_TRUE(form->tests->Detector().IsRunning());
    const std::size_t before = form->tests->Series().size();
    for (int guard = 0; form->tests->Series().size() == before && guard < 300; ++guard)
        Run(10);
    const std::vector<TestResult>& series = form->tests->Series();
    ASSERT_EQ(series.size(), before + 1);
    EXPECT_EQ(series.back().end, TestEnd::Interrupted);
    EXPECT_FALSE(series.back().verdict);
    EXPECT_FALSE(form->tests->Detector().IsRunning());
    const int row = w.Results->rowCount() - 1;
    EXPECT_EQ(Cell(w, row, "End"), QStringLiteral("interrupted"));
    EXPECT_EQ(Cell(w, row, "Verdict"), QString());
    // Its peak stopped short: the figures of the series leave it out.
    const QString figures = w.SeriesFigures->text();
    EXPECT_TRUE(figures.contains(QStringLiteral("n %1,").arg(before))) << figures.toStdString();
}

// Stop while a pull is on its way up: the test is kept, ended by hand, but it measured
// only part of the pull: no verdict, and the figures of the series leave it out.
TEST_F(TestsWindowTest, StopDuringATestKeepsItByHandWithoutAVerdict) {
    WriteSettings("[Config]\nTestLimitLow=450\nTestLimitHigh=550\n");
    Open(PullScenario());
    RunUntilReady();
    ui::TestsWindow& w = OpenByKey();
    w.Arm->click();
    for (int guard = 0; w.Results->rowCount() < 2 && guard < 600; ++guard)
        Run(10);
    ASSERT_EQ(w.Results->rowCount(), 2);
    for (int guard = 0; !form->tests->Detector().IsRunning() && guard < 300; ++guard)
        Run(10);
    Run(200);
    ASSERT_TRUE(form->tests->Detector().IsRunning());
    w.StopTest->click();

    const std::vector<TestResult>& series = form->tests->Series();
    ASSERT_EQ(series.size(), 3u);
    EXPECT_EQ(series.back().end, TestEnd::ByHand);
    EXPECT_FALSE(series.back().verdict);
    ASSERT_EQ(w.Results->rowCount(), 3);
    EXPECT_EQ(Cell(w, 2, "End"), QStringLiteral("by hand"));
    EXPECT_EQ(Cell(w, 2, "Verdict"), QString());
    const QString figures = w.SeriesFigures->text();
    EXPECT_TRUE(figures.contains(QStringLiteral("n 2,"))) << figures.toStdString();
    EXPECT_TRUE(figures.contains(QStringLiteral("PASS 2,"))) << figures.toStdString();
    // Counted as the recorder's summary counts it: cut short, not without a verdict.
    EXPECT_FALSE(figures.contains(QStringLiteral("no verdict"))) << figures.toStdString();
    EXPECT_TRUE(figures.contains(QStringLiteral("cut short 1"))) << figures.toStdString();
}

// The evaluation's figures stand before the verdict, with a width also per mm. The pull
// rises straight to its peak and breaks: the whole test holds one peak (the break is its
// fall), the rise from 20 % to 80 % none. A test whose judged figure is none gets no
// verdict, and its row says why; the figures over the series count it.
TEST_F(TestsWindowTest, EvaluationColumnsPerWidthAndATestWithoutItsFigureSaysWhy) {
    const std::optional<EvaluationBound> whole;
    const EvaluationBound from20{20, true}, to80{80, true};
    struct Case {
        LimitsOn limitsOn;
        std::optional<EvaluationBound> start, end;
        std::optional<double> widthMm;
        const char* verdict;
        const char* why;     // the row's tooltip
        const char* figures; // in the figures over the series
    } cases[] = {
        {LimitsOn::Peak, whole, whole, std::nullopt, "PASS", "", "Peaks median:  n 1,  mean 499"},
        // The average of the rise lies halfway up it.
        {LimitsOn::Average, from20, to80, 25.0, "LOW", "No peak in the evaluation window.",
         "Average:  n 1,  mean 27"},
        // Judged without the figure: the cell and the counts say so (the cell was empty and
        // the test counted nowhere).
        {LimitsOn::PeaksMedian, from20, to80, std::nullopt, "no verdict", "No peak in the evaluation window.",
         "Peaks median:  n 0,  missing 1;  PASS 0,  LOW 0,  HIGH 0,  no verdict 1"},
        // A window of 5 readings gives no figures at all.
        {LimitsOn::Average, EvaluationBound{100, false}, EvaluationBound{104, false}, std::nullopt,
         "no verdict", "The evaluation window holds 5 readings, fewer than 10.",
         "Average:  n 0,  missing 1;  PASS 0,  LOW 0,  HIGH 0,  no verdict 1"},
    };
    WriteSettings("[Config]\nTestLimitLow=450\nTestLimitHigh=550\n");
    Open(PullScenario());
    RunUntilReady();
    ui::TestsWindow& w = OpenByKey();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.figures);
        settings.Tests.TestLimitsOn = c.limitsOn;
        settings.Tests.TestEvalStart = c.start;
        settings.Tests.TestEvalEnd = c.end;
        settings.Tests.TestWidthMm = c.widthMm;
        w.Arm->click();
        for (int guard = 0; w.Results->rowCount() < 1 && guard < 300; ++guard)
            Run(10);
        ASSERT_EQ(w.Results->rowCount(), 1);
        const TestResult& test = form->tests->Series().front();
        const int average = Column(w, QStringLiteral("Average [N]"));
        ASSERT_GT(average, Column(w, QStringLiteral("End")));
        EXPECT_EQ(w.Results->horizontalHeaderItem(w.Results->columnCount() - 1)->text(),
                  QStringLiteral("Verdict"));
        const QString averageText =
            test.evaluation.average ? QString::fromStdString(FormatValue(*test.evaluation.average)).trimmed()
                                    : QString();
        EXPECT_EQ(Cell(w, 0, average).trimmed(), averageText);
        for (const char* caption :
             {"Minimum [N]", "Maximum [N]", "Peaks", "Peaks median [N]", "Peaks mean [N]"})
            EXPECT_NE(Column(w, QString::fromUtf8(caption)), -1) << caption;
        const int peakPerWidth = Column(w, QStringLiteral("Peak/width [N/mm]"));
        EXPECT_EQ(peakPerWidth != -1, c.widthMm.has_value());
        EXPECT_EQ(Column(w, QStringLiteral("Average/width [N/mm]")) != -1, c.widthMm.has_value());
        if (c.widthMm) {
            // Three decimals finer than the force, shown to 0.1 N: what the width divides stays.
            const auto expectPerWidth = [](const QString& cell, double expected) {
                const QString text = cell.trimmed();
                EXPECT_EQ(text.size() - text.indexOf(QLatin1Char(',')) - 1, 4) << text.toStdString();
                EXPECT_NEAR(Number(text), expected, 0.00005) << text.toStdString();
            };
            expectPerWidth(Cell(w, 0, peakPerWidth), test.peak / 25);
            expectPerWidth(Cell(w, 0, "Average/width [N/mm]"), *test.evaluation.average / 25);
        }
        EXPECT_EQ(Cell(w, 0, "Verdict"), QString::fromUtf8(c.verdict));
        EXPECT_EQ(w.Results->item(0, 0)->toolTip(), QString::fromUtf8(c.why));
        EXPECT_EQ(w.Results->item(0, w.Results->columnCount() - 1)->toolTip(), QString::fromUtf8(c.why));
        EXPECT_TRUE(w.SeriesFigures->text().contains(QString::fromUtf8(c.figures)))
            << w.SeriesFigures->text().toStdString();
        w.StopTest->click();
    }
}

// The keyboard alone runs a series: Arm, Stop, Copy and Save have keys, Tab goes through
// the setup column by column (it jumped from Direction to the far right), the list shows a
// current row once it has the focus, and the window's boxes open over it (over the main
// window, which then came in front).
TEST_F(TestsWindowTest, KeyboardAloneRunsTheTestsWindow) {
    Open(PullScenario());
    RunUntilReady();
    TakeOneTest();
    ui::TestsWindow& w = *form->tests->Window();
    w.StopTest->click();
    w.activateWindow();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_EQ(ui::DialogOwner(), &w);

    w.Direction->setFocus();
    std::vector<QWidget*> expected(w.Entries.begin(), w.Entries.end());
    expected.insert(expected.end(), {w.LimitsOnChoice, w.Arm, w.StopTest, w.Part, w.Copy, w.Save, w.Results});
    for (QWidget* next : expected) {
        if (!next->isEnabled())
            continue; // Tab passes it by (Stop while nothing is armed)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    EXPECT_EQ(w.Results->currentRow(), 0) << "the focus frame has a row";

    const struct {
        const char* what;
        QKeySequence key;
        void (ui::TestsWindow::*signal)();
    } keys[] = {{"Arm", QKeySequence(Qt::Key_F5), &ui::TestsWindow::ArmClicked},
                {"Stop", QKeySequence(Qt::Key_Escape), &ui::TestsWindow::StopClicked},
                {"Copy", QKeySequence::Copy, &ui::TestsWindow::CopyClicked},
                {"Save", QKeySequence::Save, &ui::TestsWindow::SaveClicked}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.what);
        QSignalSpy spy(&w, k.signal);
        QTest::keySequence(&w, k.key);
        // A button's key presses it visibly: the click comes when it is released again.
        EXPECT_TRUE(spy.count() == 1 || spy.wait(2000));
        EXPECT_EQ(spy.count(), 1);
    }
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(ui::DialogOwner(), form.get());
}

// The Tests window opened at 1100 x 800, cut on the right of a 1024 x 600 screen, and made
// as small as it went showed one result row; the Statistics window cut its histogram. Both
// open within the screen's free room, and what does not fit scrolls.
TEST_F(TestsWindowTest, ToolWindowsFitTheScreenAndTheirContentScrolls) {
    Open(PullScenario());
    RunUntilReady();
    ui::TestsWindow& tests = OpenByKey();
    QTest::keyClick(form.get(), Qt::Key_F9);
    QWidget* statistics = form->statistics->Window();
    ASSERT_NE(statistics, nullptr);
    for (QWidget* w : {static_cast<QWidget*>(&tests), statistics}) {
        SCOPED_TRACE(w->objectName().toStdString());
        const QRect free = w->screen()->availableGeometry();
        EXPECT_LE(w->width(), free.width());
        EXPECT_LE(w->height(), free.height());
        w->resize(400, 300);
        QCoreApplication::processEvents();
        auto* scroll = w->findChild<QScrollArea*>(QStringLiteral("Scroll"));
        ASSERT_NE(scroll, nullptr);
        EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
        EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height()) << "scrolls, not squeezed";
    }
    EXPECT_GE(tests.Results->height(), 5 * tests.Results->verticalHeader()->defaultSectionSize());
}

TEST_F(TestsWindowTest, UnusedTheTestsStayOutOfTheProcessingCycle) {
    Open(PullScenario());
    RunUntilReady();
    Run(1500);
    EXPECT_EQ(form->tests->Window(), nullptr);
    EXPECT_EQ(testDetector, nullptr);
    EXPECT_TRUE(form->tests->Series().empty());
}

} // namespace
} // namespace kantrel::test
