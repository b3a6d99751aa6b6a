// The flight recorder with the window: what the window stores is recorded, SAVE (and not
// the clipboard) tells the recorder which data sets are saved, and the unsaved data sets
// of an ended run are offered in one box once the start-up is over: shown in the table,
// where SAVE counts for them too, or saved to a file.

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QTreeView>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fmt/format.h>

#include "core/host_identity.h"
#include "files/data_file_writer.h"
#include "form_fixture.h"
#include "measure/device_parameters.h"
#include "measure/meas_data.h"
#include "recording/flight_recorder.h"
#include "recording/recording_recovery.h"
#include "support/test_environment.h"
#include "ui/context_menus.h"
#include "ui/data_set_list.h"
#include "ui/statistics_feature.h"
#include "ui/tests_feature.h"
#include "ui/tests_window.h"

namespace kantrel::test {
namespace {

namespace fs = std::filesystem;

class SaveCounter : public DataSetSink {
public:
    void DataSetsSaved(const std::vector<SerialRange>& ranges) override {
        ++saves;
        saved = ranges;
    }
    void DataSetsDiscarded(const std::vector<SerialRange>& ranges) override { discarded = ranges; }
    int saves = 0;
    std::vector<SerialRange> saved;
    std::vector<SerialRange> discarded;
};

const std::string kHeaderN = "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t"
                             "[MinFilt] = N\t[MaxFilt] = N\t(1ms)";

std::string DataLine(int number) {
    return fmt::format("{}\t09.12.2025\t12:00:00\t{:03}\t   {},0\t   1,0\t   2,0\t   1,0\t   2,0\r\n", number,
                       number % 1000, number);
}

class FlightRecorderFormTest : public FormTest {
protected:
    FlightRecorderFormTest() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::create_directories(folder);
    }
    ~FlightRecorderFormTest() override {
        if (recorder)
            recorder->Close();
        ports().dataSets = nullptr;
    }
    // The real window: its save writes files.
    ui::TForm1& Connected() {
        form = std::make_unique<ui::TForm1>();
        windowPort = std::make_unique<ui::FormWindowPort>(*form);
        ports().window = windowPort.get();
        form->FormShow();
        AttachInstrument();
        return *form;
    }
    void Save(const std::string& path) {
        boxes.saveAnswer = QString::fromStdString(path);
        form->saveToFileClick();
    }
    void SingleShot(std::int16_t raw) {
        form->ButtonSingleShot->click();
        FeedAndTick(1, raw);
    }
    FlightRecorder& StartRecorder() {
        RecorderOptions options;
        options.folder = folder;
        if (form) {
            form->ReceiveRecoveryOffers(options);
            options.trace = ui::RecordedDataSetTrace(*form);
        }
        recorder = std::make_unique<FlightRecorder>(std::move(options));
        ports().dataSets = recorder.get();
        recorder->Start();
        recorder->writer().WaitUntilWritten();
        return *recorder;
    }
    std::vector<std::string> Recordings() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (IsRecordingFileName(entry.path().filename().string()))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string folder = IsolatedEnvironment::Root() + "/recordings";
    std::unique_ptr<FlightRecorder> recorder;
};

TEST_F(FlightRecorderFormTest, RecordsWhatTheWindowStoresAfterEachTick) {
    ui::TForm1& f = Connected();
    StartRecorder();
    f.Start->click(); // START AUTO
    FeedAndTick(250, 3);
    QCoreApplication::processEvents(); // the hand-off posted by the tick
    recorder->writer().WaitUntilWritten();

    ASSERT_EQ(Recordings().size(), 1u);
    const std::string bytes = ReadFileBytes(folder + "/" + Recordings()[0]);
    const std::string header = BuildHeaderLine(DataSetCaptions("N"), sampleRateIndex);
    EXPECT_EQ(bytes.substr(0, header.size() + 2), header + "\r\n");
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1 + 250);
    // The last line as SAVE writes it, with the instant of the data set behind its number.
    std::string last = bytes.substr(bytes.rfind("\n250 ") + 1);
    last.erase(3, last.find('\t') - 3);
    EXPECT_EQ(last, FormatDataSetLine(*measData, 250, 249) + "\r\n");
}

// The data sets name the part the Tests window names, this computer and its user; another
// part typed during the run begins a recording of its own.
TEST_F(FlightRecorderFormTest, EachRecordingNamesThePartOfTheTestsWindowTheStationAndTheOperator) {
    ui::TForm1& f = Connected();
    StartRecorder();
    f.Start->click(); // START AUTO
    FeedAndTick(5, 3);
    QCoreApplication::processEvents();
    f.tests->Open();
    f.tests->Window()->Part->setText(QStringLiteral("P-17"));
    FeedAndTick(5, 3);
    QCoreApplication::processEvents();
    recorder->writer().WaitUntilWritten();

    const std::vector<std::string> names = Recordings();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(ReadRecordingTrace(folder, names[0]), (RecordingTrace{"", HostName(), LoginName()}));
    EXPECT_EQ(ReadRecordingTrace(folder, names[1]), (RecordingTrace{"P-17", HostName(), LoginName()}));
}

TEST_F(FlightRecorderFormTest, OnlyASaveTellsTheRecorderWhichDataSetsAFileHolds) {
    setenv("PATH", "", 1); // no spreadsheet program
    const struct Case {
        const char* name;
        bool withDataSets;
        std::function<void()> act;
        int saves;
    } cases[] = {
        {"saved", true, [this] { Save(folder + "/saved.txt"); }, 1},
        {"save cancelled", true, [this] { Save(""); }, 0},
        {"save failed", true, [this] { Save(folder + "/missing/x.txt"); }, 0},
        {"nothing to save", false, [this] { Save(folder + "/empty.txt"); }, 0},
        {"clipboard: gone after a crash", true, [this] { form->ButtonExcelClick(); }, 0},
        {"clipboard of an empty table", false, [this] { form->ButtonExcelClick(); }, 0},
    };
    Connected();
    SaveCounter counter;
    ports().dataSets = &counter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->ClrAllClick();
        if (c.withDataSets)
            SingleShot(5);
        counter.saves = 0;
        const bool unsavedBefore = measData->HoldsUnsavedDataSets();
        c.act();
        EXPECT_EQ(counter.saves, c.saves);
        EXPECT_EQ(measData->HoldsUnsavedDataSets(), c.withDataSets && c.saves == 0);
        EXPECT_EQ(unsavedBefore, c.withDataSets);
        if (c.saves == 1) {
            const std::int64_t serial = measData->Row(measData->GetDataListPos()).serial;
            EXPECT_EQ(counter.saved, (std::vector<SerialRange>{{serial, serial}}));
        }
    }
}

// Data sets the operator answered Discard for are never offered again; those kept in the
// table (Cancel, a LOAD given up at its file dialog) or saved are not discarded.
TEST_F(FlightRecorderFormTest, OnlyDataSetsThrownAwayAfterDiscardAreToldAsDiscarded) {
    setenv("PATH", "", 1);
    using Answer = ui::Dialogs::UnsavedAnswer;
    const struct Case {
        const char* name;
        Answer answer;
        std::function<void()> act;
        bool discarded;
        bool kept;
    } cases[] = {
        {"CLR ALL, Discard", Answer::Discard, [this] { form->ClrAllClick(); }, true, false},
        {"CLR ALL, Cancel", Answer::Cancel, [this] { form->ClrAllClick(); }, false, true},
        {"CLR ALL, Save", Answer::Save, [this] { form->ClrAllClick(); }, false, false},
        {"LOAD, Discard, file dialog cancelled", Answer::Discard, [this] { form->loadFromFileClick(); }, false, true},
        {"START AUTO, Discard", Answer::Discard, [this] { form->StartClick(); form->StopClick(); }, true, false},
        {"closing, Discard", Answer::Discard, [this] { EXPECT_TRUE(form->close()); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connected();
        SaveCounter counter;
        ports().dataSets = &counter;
        SingleShot(5);
        SingleShot(6);
        const std::int64_t newest = measData->Row(measData->GetDataListPos()).serial;
        boxes.unsavedAnswer = c.answer;
        boxes.saveAnswer = QString::fromStdString(folder + "/saved.txt");
        boxes.openAnswer = QString();
        c.act();
        const std::vector<SerialRange> both{{newest - 1, newest}};
        EXPECT_EQ(counter.discarded, c.discarded ? both : std::vector<SerialRange>{});
        if (measData)
            EXPECT_EQ(measData->GetDataSetCount(), c.kept ? 2 : 0);
        ports().dataSets = nullptr;
    }
}

TEST_F(FlightRecorderFormTest, DataSetsDiscardedOnClosingAreNotOfferedAtTheNextStart) {
    Connected();
    StartRecorder();
    SingleShot(5);
    SingleShot(6);
    QCoreApplication::processEvents();
    boxes.unsavedAnswer = ui::Dialogs::UnsavedAnswer::Discard;
    EXPECT_TRUE(form->close());
    recorder->Close();
    EXPECT_TRUE(FindUnsavedRecordings(folder).empty());
    ASSERT_EQ(Recordings().size(), 1u);
    EXPECT_EQ(CountRecordedDataSets(folder, Recordings()[0]), 2) << "the recording keeps them";
}

// A recording longer than the table: after STOP and SAVE the title lost its mark and
// closing asked nothing, though the data sets pushed out of the table were in no file.
// They keep the window unsaved, the status line says where they are, closing asks, and
// the next start offers all of them.
TEST_F(FlightRecorderFormTest, DataSetsThatLeftTheTableUnsavedKeepTheWindowUnsaved) {
    ui::TForm1& f = Connected();
    StartRecorder();
    f.Start->click();
    FeedAndTick(kDataListSize + 60, 3);
    f.Stop->click();
    f.TimerGetMeasTimer();
    EXPECT_EQ(f.DataSetsLeftUnsaved(), 60);
    EXPECT_TRUE(f.StatusText().startsWith(QStringLiteral("Data sets that left the full table unsaved: 60.")))
        << f.StatusText().toStdString();

    Save(folder + "/table.txt");
    EXPECT_FALSE(measData->HoldsUnsavedDataSets());
    EXPECT_TRUE(f.HasUnsavedDataSets());
    EXPECT_TRUE(f.isWindowModified());
    EXPECT_TRUE(f.StatusText().startsWith(QStringLiteral("Data sets that left the full table unsaved: 60.")))
        << f.StatusText().toStdString();

    boxes.messages.clear();
    boxes.chooseAnswer = 1; // Cancel
    EXPECT_FALSE(f.close());
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].caption, "WARNING");
    EXPECT_EQ(boxes.messages[0].text.rfind(
                  "Data sets of this run that left the full table and are in no file: 60.", 0),
              0u)
        << boxes.messages[0].text;
    boxes.chooseAnswer = 0; // Close
    EXPECT_TRUE(f.close());
    recorder->Close();
    const std::vector<UnsavedRecording> unsaved = FindUnsavedRecordings(folder);
    ASSERT_EQ(unsaved.size(), 1u);
    EXPECT_EQ(unsaved[0].Count(), 60) << "offered at the next start";
}

// The data sets a long recording pushed out of the full table unsaved are saved from the
// flight recording in the running session, from the close question or the list's menu: all
// of them go to the chosen file, they count as saved in the recording, the title loses its
// mark and closing asks no more. A cancelled file dialog keeps them.
TEST_F(FlightRecorderFormTest, SaveAllWritesTheDataSetsThatLeftTheTableFromTheRecording) {
    const auto listMenuEntry = [this] {
        QWidget* list = form->ListView1->viewport();
        QContextMenuEvent event(QContextMenuEvent::Mouse, {10, 10}, list->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(list, &event);
        QMenu* menu = form->statistics->Menus().OpenMenu();
        EXPECT_NE(menu, nullptr);
        for (QAction* action : menu ? menu->actions() : QList<QAction*>{})
            if (action->text() == QString::fromUtf8(ui::kSaveAllThatLeftTheTable))
                return action;
        return static_cast<QAction*>(nullptr);
    };
    const struct Case {
        const char* name;
        std::function<void()> saveAll; // with the file dialog answered
    } cases[] = {
        {"close question",
         [this] {
             boxes.chooseAnswer = 2; // Save all...
             EXPECT_EQ(form->close(), !boxes.saveAnswer.isEmpty()) << "closes once they are saved";
         }},
        {"list's menu",
         [&] {
             QAction* entry = listMenuEntry();
             ASSERT_NE(entry, nullptr);
             entry->trigger();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (recorder)
            recorder->Close();
        folder = IsolatedEnvironment::Root() + "/recordings-" + c.name;
        ui::TForm1& f = Connected();
        StartRecorder();
        f.Start->click();
        FeedAndTick(kDataListSize + 60, 3);
        f.Stop->click();
        f.TimerGetMeasTimer();
        ASSERT_EQ(f.DataSetsLeftUnsaved(), 60);
        Save(folder + "/table.txt");

        boxes.saveAnswer.clear();
        c.saveAll();
        EXPECT_EQ(f.DataSetsLeftUnsaved(), 60) << "the file dialog was cancelled";
        EXPECT_TRUE(f.isWindowModified());

        const std::string path = folder + "/left.txt";
        boxes.saveAnswer = QString::fromStdString(path);
        c.saveAll();
        EXPECT_EQ(f.DataSetsLeftUnsaved(), 0);
        EXPECT_FALSE(f.isWindowModified());
        const std::string bytes = ReadFileBytes(path);
        EXPECT_EQ(bytes.rfind("Number\t", 0), 0u) << bytes.substr(0, 80);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1 + 60) << "the header and the 60 data sets";

        boxes.messages.clear();
        boxes.chooseAnswer = 1; // Cancel, were it asked
        EXPECT_TRUE(f.close());
        EXPECT_TRUE(boxes.messages.empty()) << "closing asks no more";
        EXPECT_EQ(listMenuEntry(), nullptr) << "the menu is as before";
        recorder->Close();
        EXPECT_TRUE(FindUnsavedRecordings(folder).empty()) << "the recording counts them as saved";
    }
}

// Single shots into a full table push out one data set each: said at once.
TEST_F(FlightRecorderFormTest, SingleShotIntoAFullTableSaysThatTheOldestLeftUnsaved) {
    ui::TForm1& f = Connected();
    StartRecorder();
    f.Start->click();
    FeedAndTick(kDataListSize, 3);
    f.Stop->click();
    f.TimerGetMeasTimer();
    EXPECT_EQ(f.DataSetsLeftUnsaved(), 0);
    SingleShot(4);
    SingleShot(5);
    EXPECT_EQ(f.DataSetsLeftUnsaved(), 2);
    EXPECT_TRUE(f.StatusText().startsWith(QStringLiteral("Data sets that left the full table unsaved: 2.")))
        << f.StatusText().toStdString();
    EXPECT_TRUE(f.isWindowModified());
}

class RecoveryOfferTest : public FlightRecorderFormTest {
protected:
    // A recording of an ended run with `lines` data sets, of which the state says
    // `savedLines` are saved.
    void PutRecording(int lines, const std::string& savedLines) {
        std::string bytes = kHeaderN + "\r\n";
        for (int i = 1; i <= lines; ++i)
            bytes += DataLine(i);
        WriteFileBytes(folder + "/" + kName, bytes);
        WriteFileBytes(folder + "/" + StateFileName(kName), "[Recording]\nSavedLines=" + savedLines + "\n");
    }
    // Starts the window and the recorder, and lets the offer come.
    ui::TForm1& StartAndOffer(int answer) {
        boxes.chooseAnswer = answer;
        ui::TForm1& f = Connected();
        StartRecorder();
        EXPECT_TRUE(boxes.messages.empty()); // not inside the start-up
        QCoreApplication::processEvents();
        return f;
    }
    std::vector<UnsavedRecording> Unsaved() const { return FindUnsavedRecordings(folder); }
    QString ValueCell(int line) { return form->listModel->Cell(line, 4); }

    const std::string kName = "recording-2025-12-09_11-00-00-000Z.txt";
};

TEST_F(RecoveryOfferTest, LaterKeepsTheOfferAndChangesNothing) {
    PutRecording(5, "2-3");
    StartAndOffer(2); // Later
    ASSERT_GE(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].caption, "INFORMATION");
    EXPECT_EQ(boxes.messages[0].text.rfind(RecoveryMessage({folder, {{kName, {{1, 1}, {4, 5}}}}}), 0), 0u)
        << boxes.messages[0].text;
    EXPECT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(measData->GetDataSetCount(), 0);
    EXPECT_EQ(Unsaved().size(), 1u);
}

TEST_F(RecoveryOfferTest, OpenShowsTheUnsavedInTheTableAndSaveCountsForThem) {
    PutRecording(5, "2-3");
    ui::TForm1& f = StartAndOffer(0); // Open
    EXPECT_EQ(boxes.messages.size(), 1u) << "they all fit: nothing more to say";
    ASSERT_EQ(measData->GetDataSetCount(), 3);
    EXPECT_EQ(ValueCell(0), QStringLiteral("1,0"));
    EXPECT_EQ(ValueCell(1), QStringLiteral("4,0"));
    EXPECT_EQ(ValueCell(2), QStringLiteral("5,0"));
    EXPECT_TRUE(measData->HoldsUnsavedDataSets());
    EXPECT_TRUE(f.saveToFile->isEnabled()) << "the title marks them unsaved: SAVE keeps them";

    // CLR LAST: what SAVE then writes is all that counts as saved.
    f.ClrLastClick();
    Save(folder + "/kept.txt");
    EXPECT_FALSE(measData->HoldsUnsavedDataSets());
    const std::vector<UnsavedRecording> left = Unsaved();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].unsaved, (LineRanges{{5, 5}}));
}

TEST_F(RecoveryOfferTest, OpenedAndDiscardedAreNotOfferedAgain) {
    PutRecording(5, "2-3");
    ui::TForm1& f = StartAndOffer(0); // Open
    boxes.unsavedAnswer = ui::Dialogs::UnsavedAnswer::Discard;
    f.ClrAllClick();
    EXPECT_EQ(measData->GetDataSetCount(), 0);
    EXPECT_TRUE(Unsaved().empty());
}

TEST_F(RecoveryOfferTest, OpenOfMoreThanTheTableShowsTheNewestAndSaysSo) {
    PutRecording(kDataListSize + 5, "");
    StartAndOffer(0);
    ASSERT_EQ(boxes.messages.size(), 2u);
    EXPECT_NE(boxes.messages[1].text.find("newest 10240 of the 10245"), std::string::npos)
        << boxes.messages[1].text;
    ASSERT_EQ(measData->GetDataSetCount(), kDataListSize);
    EXPECT_EQ(ValueCell(0), QStringLiteral("6,0"));
    Save(folder + "/kept.txt");
    const std::vector<UnsavedRecording> left = Unsaved();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].unsaved, (LineRanges{{1, 5}}));
}

TEST_F(RecoveryOfferTest, SaveWritesAllOfThemToTheChosenFile) {
    PutRecording(kDataListSize + 5, "3-4");
    boxes.saveAnswer = QString::fromStdString(folder + "/all.txt");
    StartAndOffer(1); // Save...
    ASSERT_EQ(boxes.messages.size(), 2u);
    EXPECT_EQ(boxes.messages[1].caption, "INFORMATION");
    EXPECT_EQ(measData->GetDataSetCount(), 0) << "the table is left alone";
    const std::string bytes = ReadFileBytes(folder + "/all.txt");
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1 + kDataListSize + 3);
    EXPECT_EQ(bytes.substr(0, kHeaderN.size() + 2 + DataLine(1).size()), kHeaderN + "\r\n" + DataLine(1));
    EXPECT_TRUE(Unsaved().empty());
}

TEST_F(RecoveryOfferTest, FailedOrCancelledSaveKeepsTheOffer) {
    PutRecording(4, "");
    for (const QString& answer : {QString(), QString::fromStdString(folder + "/missing/x.txt")}) {
        SCOPED_TRACE(answer.toStdString());
        boxes.messages.clear();
        boxes.saveAnswer = answer;
        if (recorder)
            recorder->Close();
        StartAndOffer(1);
        EXPECT_EQ(Unsaved().size(), 1u);
    }
    EXPECT_EQ(boxes.messages.back().caption, "Error");
}

// One line per recording made the box taller than the screen from about 60 recordings.
TEST_F(RecoveryOfferTest, BoxNamesTheFirstFewRecordingsAndCountsTheRest) {
    for (int k = 0; k < 8; ++k) {
        const std::string name = fmt::format("recording-2025-12-09_11-00-{:02}-000Z.txt", k);
        WriteFileBytes(folder + "/" + name, kHeaderN + "\r\n" + DataLine(1));
        WriteFileBytes(folder + "/" + StateFileName(name), "[Recording]\nSavedLines=\n");
    }
    StartAndOffer(2); // Later
    ASSERT_GE(boxes.messages.size(), 1u);
    const std::string& text = boxes.messages[0].text;
    EXPECT_NE(text.find("recording-2025-12-09_11-00-04-000Z.txt (1 data set)\n\u2026 and 3 more\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("11-00-05"), std::string::npos) << text;
}

// A data set the instrument's key took while the box was open silently left the table when
// OPEN filled it with the recovered ones (it stayed unsaved in the recording).
TEST_F(RecoveryOfferTest, OpenAsksAboutUnsavedDataSetsBeforeTheyLeaveTheTable) {
    using Answer = ui::Dialogs::UnsavedAnswer;
    const struct Case {
        const char* what;
        Answer answer;
        int held;
        const char* firstValue;
    } cases[] = {{"Cancel keeps the table", Answer::Cancel, 1, "7"},
                 {"Discard shows the recovered ones", Answer::Discard, 3, "1,0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (recorder)
            recorder->Close();
        fs::remove_all(folder);
        fs::create_directories(folder);
        PutRecording(5, "2-3");
        boxes.messages.clear();
        boxes.unsavedQuestions.clear();
        boxes.unsavedAnswer = c.answer;
        boxes.whileChoosing = [this] { SingleShot(7); };
        StartAndOffer(0); // Open
        EXPECT_EQ(boxes.unsavedQuestions.size(), 1u);
        ASSERT_EQ(measData->GetDataSetCount(), c.held);
        EXPECT_TRUE(ValueCell(0).trimmed().startsWith(QString::fromLatin1(c.firstValue)))
            << ValueCell(0).toStdString();
        boxes.unsavedAnswer = Answer::Discard;
        form.reset();
    }
}

} // namespace
} // namespace kantrel::test
