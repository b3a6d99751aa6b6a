// No data set is marked saved that the written file does not hold, and none is thrown
// away without a question: data sets keep coming while a question or a file dialog is
// open (a recording, the instrument's key), and a name may already be taken.

#include <QCloseEvent>
#include <QPushButton>
#include <filesystem>

#include "form_fixture.h"
#include "measure/meas_data.h"
#include "support/test_environment.h"
#include "ui/data_file_dialogs.h"

namespace kantrel::test {
namespace {

namespace fs = std::filesystem;
using Answer = ui::Dialogs::UnsavedAnswer;

class SavedRanges : public DataSetSink {
public:
    void DataSetsSaved(const std::vector<SerialRange>& ranges) override {
        for (const SerialRange& r : ranges)
            count += r.last - r.first + 1;
    }
    std::int64_t count = 0;
};

int DataLinesIn(const std::string& path) {
    const std::string bytes = ReadFileBytes(path);
    return static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n')) - 1; // less the header
}

class UnsavedDataTest : public FormTest {
protected:
    UnsavedDataTest() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::create_directories(folder);
        ports().dataSets = &sink;
    }
    ~UnsavedDataTest() override {
        form.reset();
        ports().dataSets = nullptr;
    }
    // The real window: its save writes files.
    void Connected() {
        form = std::make_unique<ui::TForm1>();
        windowPort = std::make_unique<ui::FormWindowPort>(*form);
        ports().window = windowPort.get();
        form->FormShow();
        AttachInstrument();
    }
    void SingleShot() {
        form->ButtonSingleShot->click();
        FeedAndTick(1, 7);
    }
    std::string folder = IsolatedEnvironment::Root() + "/unsaved";
    std::string file = folder + "/data.txt";
    SavedRanges sink;
};

// The recording went on behind the close question and the save's dialog: the file got
// 45 data sets, 91 were marked saved.
TEST_F(UnsavedDataTest, CloseDuringARecordingSavesAndMarksTheSameDataSets) {
    Connected();
    form->Start->click();
    FeedAndTick(45, 3);
    boxes.unsavedAnswer = Answer::Save;
    boxes.saveAnswer = QString::fromStdString(file);
    boxes.whileAsking = [this] { FeedAndTick(23, 3); };
    boxes.whileChoosingFile = [this] { FeedAndTick(23, 3); };
    EXPECT_TRUE(form->close());
    EXPECT_EQ(DataLinesIn(file), 45);
    EXPECT_EQ(sink.count, 45);
}

// A data set the instrument's key takes while a dialog is open is in no file: it stays
// unsaved and is asked about before it goes.
TEST_F(UnsavedDataTest, DataSetTakenWhileADialogIsOpenIsAskedAbout) {
    const struct Case {
        const char* what;
        bool duringQuestion; // else during the file dialog
        Answer first;
        std::size_t questions;
        int held; // after the second answer, Cancel
    } cases[] = {{"during SAVE's file dialog", false, Answer::Save, 2, 3},
                 {"during the question, then Discard", true, Answer::Discard, 2, 3},
                 // Stored before SAVE made its lines: the file holds it.
                 {"during the question, then Save", true, Answer::Save, 1, 0}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.count = 0;
        boxes.unsavedQuestions.clear();
        Connected();
        SingleShot();
        SingleShot();
        const std::string path = folder + "/data" + std::to_string(++n) + ".txt";
        boxes.saveAnswer = QString::fromStdString(path);
        (c.duringQuestion ? boxes.whileAsking : boxes.whileChoosingFile) = [this] { SingleShot(); };
        boxes.nextUnsavedAnswers = {c.first, Answer::Cancel};
        form->ClrAll->click();
        EXPECT_EQ(boxes.unsavedQuestions.size(), c.questions);
        EXPECT_EQ(measData->GetDataSetCount(), c.held);
        EXPECT_EQ(form->HasUnsavedDataSets(), c.held > 0);
        if (c.first == Answer::Save)
            EXPECT_EQ(sink.count, DataLinesIn(path)) << "marked saved: what the file holds";
        boxes.nextUnsavedAnswers.clear();
        boxes.unsavedAnswer = Answer::Discard;
        form.reset();
    }
}

// LOAD asked, then a data set taken during its file dialog went with the load.
TEST_F(UnsavedDataTest, LoadAsksAgainAboutDataSetsTakenDuringItsFileDialog) {
    Connected();
    SingleShot();
    boxes.saveAnswer = QString::fromStdString(file);
    form->saveToFileClick();
    SingleShot();
    boxes.openAnswer = QString::fromStdString(file);
    boxes.whileChoosingFile = [this] { SingleShot(); };
    boxes.nextUnsavedAnswers = {Answer::Discard, Answer::Cancel};
    form->loadFromFile->click();
    EXPECT_EQ(boxes.unsavedQuestions.size(), 2u);
    EXPECT_EQ(measData->GetDataSetCount(), 3) << "the load was cancelled";
    EXPECT_FALSE(form->dataLoadedFromFile);

    boxes.whileChoosingFile = [this] { SingleShot(); };
    boxes.nextUnsavedAnswers = {Answer::Discard, Answer::Discard};
    form->loadFromFile->click();
    EXPECT_EQ(boxes.unsavedQuestions.size(), 4u);
    EXPECT_TRUE(form->dataLoadedFromFile);
}

// A second SAVE in the same minute proposed the first one's name and replaced that file
// without a word.
TEST_F(UnsavedDataTest, ProposedNameIsNeverTakenAndReplacingAFileIsAsked) {
    Connected();
    form->saveToFileClick(); // nothing to save yet: no dialog
    SingleShot();
    boxes.saveAnswer = QString::fromStdString(file);
    form->saveToFileClick(); // the folder of the saves is where the dialog starts
    boxes.takeProposedName = true;
    SingleShot();
    form->saveToFileClick();
    const QString first = boxes.saveDirectory;
    SingleShot();
    form->saveToFileClick();
    EXPECT_NE(boxes.saveDirectory, first);
    EXPECT_TRUE(fs::exists(first.toStdString()));
    EXPECT_TRUE(fs::exists(boxes.saveDirectory.toStdString()));
    EXPECT_EQ(boxes.replaceQuestions.size(), 0u);

    // Picked by hand: asked; No writes nothing and keeps the data sets unsaved.
    boxes.takeProposedName = false;
    SingleShot();
    const std::string before = ReadFileBytes(file);
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        boxes.replaceAnswer = replace;
        const auto asked = boxes.replaceQuestions.size();
        form->saveToFileClick();
        EXPECT_EQ(boxes.replaceQuestions.size(), asked + 1);
        EXPECT_NE(boxes.replaceQuestions.back().find("data.txt"), std::string::npos);
        EXPECT_EQ(ReadFileBytes(file) == before, !replace);
        EXPECT_EQ(form->HasUnsavedDataSets(), !replace);
    }
}

TEST_F(UnsavedDataTest, ProposedPathCountsOnPastTakenNames) {
    WriteSettings("[Config]\nLastDataFolder=" + folder + "\n");
    Connected();
    const QDateTime now(QDate(2026, 12, 13), QTime(14, 5));
    const QString plain = QString::fromStdString(folder + "/kantrel731-2026-12-13_14-05");
    EXPECT_EQ(ui::ProposedDataFilePath(now), plain + ".txt");
    WriteFileBytes(plain.toStdString() + ".txt", "x");
    WriteFileBytes(plain.toStdString() + "_2.txt", "x");
    EXPECT_EQ(ui::ProposedDataFilePath(now), plain + "_3.txt");
}

} // namespace
} // namespace kantrel::test
