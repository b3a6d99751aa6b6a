// The tests an ended run left unsaved come back with its data sets: the box after the
// start-up counts them, SAVE writes them to a tests file, OPEN puts them into the Tests
// window's series, where Tests Save and the questions about unsaved tests cover them;
// whatever was saved or let go is not offered again. The window's own tests stay offered
// until a Tests Save wrote them.

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <fmt/format.h>

#include "core/date_time.h"
#include "files/data_file_writer.h"
#include "files/test_curve_file.h"
#include "files/test_results_text.h"
#include "form_fixture.h"
#include "measure/test_detector.h"
#include "recording/flight_recorder.h"
#include "recording/recording_file.h"
#include "recording/recording_recovery.h"
#include "recording/tests_state.h"
#include "settings/settings.h"
#include "support/test_environment.h"
#include "ui/qt_language.h"
#include "ui/qt_text.h"
#include "ui/tests_feature.h"
#include "ui/tests_window.h"

namespace kantrel::test {
namespace {

namespace fs = std::filesystem;

const std::string kTestsName = "recording-2025-12-09_11-00-05-000Z.tests";
const std::string kRecordingName = "recording-2025-12-09_11-00-00-000Z.txt";

std::string TestLineOf(int number, std::string_view unit = "N") {
    TestResult r;
    r.number = number;
    r.start = EncodeDateTime({2025, 12, 9, 12, 0, number, 0});
    r.peak = 500.0 + number;
    r.timeToPeakMs = 150;
    r.durationMs = 300;
    r.mean = 250.0;
    r.end = TestEnd::StopLevel;
    return TestResultJson(r, {unit, ",", false, 3600});
}

class RecoveredTestsTest : public FormTest {
protected:
    RecoveredTestsTest() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::create_directories(folder);
    }
    ~RecoveredTestsTest() override {
        if (recorder)
            recorder->Close();
        ports().dataSets = nullptr;
    }
    // A crashed run's tests file: two tests and a line torn between them, none saved.
    void PutTests() {
        WriteFileBytes(folder + "/" + kTestsName,
                       TestLineOf(1) + "\n{\"type\":\"test\",\"num\n" + TestLineOf(2) + "\n");
        WriteFileBytes(folder + "/" + TestsStateFileName(kTestsName), "[Recording]\nSavedLines=\n");
    }
    void PutDataSets(int count) {
        std::string bytes = "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\r\n";
        for (int k = 1; k <= count; ++k)
            bytes += fmt::format("{}\t09.12.2025\t12:00:00\t{:03}\t   {},0\r\n", k, k, k);
        WriteFileBytes(folder + "/" + kRecordingName, bytes);
        WriteFileBytes(folder + "/" + StateFileName(kRecordingName), "[Recording]\nSavedLines=\n");
    }
    RecoveryOffer Offer() const {
        return {folder, FindUnsavedRecordings(folder), kUnlimitedRecordingReadBytes,
                FindUnsavedTests(folder)};
    }
    std::size_t Offered() const { return FindUnsavedTests(folder).size(); }
    static std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
    // The window and the recorder started as the program starts them; the offer comes.
    void StartWithRecorder(int answer) {
        boxes.chooseAnswer = answer;
        StartForm();
        RecorderOptions options;
        options.folder = folder;
        form->ReceiveRecoveryOffers(options);
        recorder = std::make_unique<FlightRecorder>(std::move(options));
        recorder->Start();
        recorder->writer().WaitUntilWritten();
        QCoreApplication::processEvents();
    }

    std::string folder = IsolatedEnvironment::Root() + "/recordings";
    std::unique_ptr<FlightRecorder> recorder;
};

TEST_F(RecoveredTestsTest, TheBoxAfterTheStartCountsTheTestsAndLaterKeepsThem) {
    const struct Case {
        const char* name;
        int dataSets;
        std::string first;
    } cases[] = {{"tests alone", 0, "An earlier run ended with 2 tests not saved."},
                 {"with data sets", 6, "An earlier run ended with 6 data sets and 2 tests not saved."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (recorder)
            recorder->Close();
        form.reset();
        boxes.messages.clear();
        PutTests();
        if (c.dataSets > 0)
            PutDataSets(c.dataSets);
        StartWithRecorder(2); // Later
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(FirstLine(boxes.messages[0].text), c.first);
        EXPECT_NE(boxes.messages[0].text.find(kTestsName + " (2 tests)"), std::string::npos);
        EXPECT_TRUE(form->tests->Series().empty());
        EXPECT_EQ(Offered(), 2u);
    }
}

TEST_F(RecoveredTestsTest, SaveWritesTheTestsAndTheyAreNotOfferedAgain) {
    PutTests();
    ui::TForm1& f = StartForm();
    boxes.chooseAnswer = 1; // Save...
    const std::string path = folder + "/kept-tests.txt";
    boxes.saveAnswer = QString::fromStdString(path);
    f.OfferRecovery(Offer());
    ASSERT_EQ(boxes.messages.size(), 2u);
    EXPECT_EQ(boxes.messages[1].text,
              "2 tests saved to:\n" + path +
                  "\n2 of the tests have no curve: the recording they were recovered from did "
                  "not keep it.");
    const std::string table = ReadFileBytes(path);
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3) << table;
    EXPECT_NE(table.find("\r\n2\t"), std::string::npos) << table;
    EXPECT_EQ(Offered(), 0u);
    EXPECT_TRUE(f.tests->Series().empty()) << "the series is left alone";
}

// OPEN: the tests join the series unsaved; what the operator then does with them decides
// whether they are offered again.
TEST_F(RecoveredTestsTest, OpenShowsThemAndTheSeriesQuestionsAndTestsSaveCoverThem) {
    const struct Case {
        const char* name;
        std::function<void(ui::TForm1&, const std::string&)> act;
        std::size_t offeredAfter;
    } cases[] = {
        {"Tests Save",
         [](ui::TForm1& f, const std::string& path) {
             f.tests->Window()->Save->click();
             EXPECT_FALSE(f.tests->HasUnsavedTests());
             EXPECT_NE(ReadFileBytes(path).find("\r\n2\t"), std::string::npos);
         },
         0},
        {"Discard when the window closes",
         [](ui::TForm1& f, const std::string&) { EXPECT_TRUE(f.tests->MayClose()); }, 0},
        {"Discard at Arm",
         [](ui::TForm1& f, const std::string&) {
             f.tests->Window()->Arm->click();
             EXPECT_TRUE(f.tests->Series().empty());
         },
         0},
        {"Cancel when the window closes",
         [this](ui::TForm1& f, const std::string&) {
             boxes.unsavedAnswer = ui::Dialogs::UnsavedAnswer::Cancel;
             EXPECT_FALSE(f.tests->MayClose());
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        PutTests();
        boxes.unsavedAnswer = ui::Dialogs::UnsavedAnswer::Discard;
        const std::string path = folder + "/" + c.name + ".txt";
        boxes.saveAnswer = QString::fromStdString(path);
        ui::TForm1& f = StartForm();
        boxes.chooseAnswer = 0; // Open
        f.OfferRecovery(Offer());
        ASSERT_NE(f.tests->Window(), nullptr);
        EXPECT_TRUE(f.tests->Window()->isVisible());
        EXPECT_EQ(f.tests->Window()->Results->rowCount(), 2);
        ASSERT_EQ(f.tests->Series().size(), 2u);
        EXPECT_EQ(f.tests->Series()[1].number, 2);
        EXPECT_TRUE(f.tests->HasUnsavedTests());
        c.act(f, path);
        EXPECT_EQ(Offered(), c.offeredAfter);
    }
}

// Tests taken in another unit than the instrument's are not shown under its unit: they stay
// offered, and the operator is told.
TEST_F(RecoveredTestsTest, OpenLeavesTestsOfAnotherUnitOfferedAndSaysSo) {
    WriteFileBytes(folder + "/" + kTestsName, TestLineOf(1, "N") + "\n" + TestLineOf(2, "kN") + "\n");
    WriteFileBytes(folder + "/" + TestsStateFileName(kTestsName), "[Recording]\nSavedLines=\n");
    ui::TForm1& f = StartForm();
    AttachInstrument(); // measures in N
    boxes.chooseAnswer = 0; // Open
    f.OfferRecovery(Offer());
    ASSERT_EQ(f.tests->Series().size(), 1u);
    EXPECT_EQ(f.tests->Series()[0].number, 1);
    ASSERT_FALSE(boxes.messages.empty());
    EXPECT_NE(boxes.messages.back().text.find("1 of the tests were not taken in N"), std::string::npos)
        << boxes.messages.back().text;
    boxes.unsavedAnswer = ui::Dialogs::UnsavedAnswer::Discard;
    EXPECT_TRUE(f.tests->MayClose());
    EXPECT_EQ(Offered(), 1u) << "the kN test stays offered";
}

// The window's own run: its tests file is made with its state, and what a Tests Save has
// not written is offered once the file is let go (as after a crash).
TEST_F(RecoveredTestsTest, TheWindowsOwnTestsAreOfferedUntilATestsSaveWroteThem) {
    TakePulls({500.0});
    ASSERT_EQ(form->tests->Series().size(), 1u);
    const std::string recordings = RecordingsFolderPath().value();
    EXPECT_TRUE(FindUnsavedTests(recordings).empty()) << "still written";
    form->tests->CloseTestsFile();
    const std::vector<UnsavedTest> offered = FindUnsavedTests(recordings);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].where, form->tests->KeptAt()[0]);
    EXPECT_DOUBLE_EQ(offered[0].result.peak, form->tests->Series()[0].peak);

    boxes.saveAnswer = QString::fromStdString(folder + "/series.txt");
    form->tests->Window()->Save->click();
    EXPECT_TRUE(FindUnsavedTests(recordings).empty());
}

// A crash: the window's tests file (and all beside it) is left behind unsaved, the window
// goes, and the next start's box is answered with OPEN.
class CrashedTestsTest : public RecoveredTestsTest {
protected:
    // The recordings folder is the test process's: earlier tests left theirs in it.
    CrashedTestsTest() { fs::remove_all(recordings()); }
    // Two pulls with different peaks, as the detector takes them.
    std::vector<TestResult> TakeTestsAndCrash() {
        TakePulls({500.0, 730.25});
        std::vector<TestResult> taken = form->tests->Series();
        form->tests->CloseTestsFile(); // its lock goes with the crashed process
        form.reset();
        return taken;
    }
    ui::TForm1& StartAndOpen() {
        ui::TForm1& f = StartForm();
        AttachInstrument();
        boxes.chooseAnswer = 0; // Open
        f.OfferRecovery({recordings(), {}, kUnlimitedRecordingReadBytes, FindUnsavedTests(recordings())});
        boxes.messages.clear(); // the box that offered them
        return f;
    }
    // Tests Save to series.txt: the lines of each curve file ("" where there is none).
    std::vector<std::string> SaveAndReadCurves(ui::TForm1& f, std::size_t tests) {
        boxes.saveAnswer = QString::fromStdString(folder + "/series.txt");
        f.tests->Window()->Save->click();
        std::vector<std::string> files;
        for (std::size_t k = 1; k <= tests; ++k) {
            const std::string path = folder + "/series-curves/" + CurveFileName(static_cast<int>(k));
            files.push_back(fs::exists(path) ? ReadFileBytes(path) : std::string());
        }
        return files;
    }
    static std::string recordings() { return RecordingsFolderPath().value(); }
    // The curves file the crashed window left.
    static std::string CurvesFile() {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(recordings()))
            if (entry.path().extension() == ".curves")
                found.push_back(entry.path().string());
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? std::string() : found[0];
    }
};

TEST_F(CrashedTestsTest, TheTestsComeBackWithTheirCurvesAndTestsSaveWritesThemWhole) {
    const std::vector<TestResult> taken = TakeTestsAndCrash();
    ASSERT_EQ(taken.size(), 2u);
    ui::TForm1& f = StartAndOpen();
    const std::vector<TestResult>& back = f.tests->Series();
    ASSERT_EQ(back.size(), 2u);
    for (std::size_t k = 0; k < back.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_FALSE(taken[k].curve.empty());
        EXPECT_EQ(back[k].curve, taken[k].curve);
        EXPECT_EQ(back[k].preTriggerPoints, taken[k].preTriggerPoints);
    }
    EXPECT_TRUE(f.tests->Window()->Hint->text().isEmpty()) << ui::Std(f.tests->Window()->Hint->text());

    const std::vector<std::string> files = SaveAndReadCurves(f, 2);
    for (std::size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(files[k], JoinLinesCrLf(CurveDataFileLines(taken[k], "N")))
            << "a header and every reading, as the crashed window would have saved it";
    }
    EXPECT_EQ(boxes.messages, std::vector<Box>{});
    EXPECT_TRUE(FindUnsavedTests(recordings()).empty());
}

// What the crashed run left beside its tests is not trusted blindly: a test whose curve
// is not there, or not whole, or is another test's, comes back without one and says so in
// the window and at its save, which writes no empty curve file for it.
TEST_F(CrashedTestsTest, ATestWhoseCurveIsGoneSaysSoWhereItIsShownAndSaved) {
    const struct Case {
        const char* name;
        std::function<std::string(const std::string& kept)> curves; // "": the file removed
        std::vector<bool> withCurve;
        std::string said;
    } cases[] = {
        {"an older version's recording: no curves",
         [](const std::string&) { return std::string(); },
         {false, false},
         "1, 2"},
        {"the second curve cut short",
         [](const std::string& kept) { return kept.substr(0, kept.size() - 40) + "\n"; },
         {true, false},
         "2"},
        {"the second curve named for another test",
         [](const std::string& kept) {
             const std::size_t second = kept.rfind("\n2 2 ");
             return kept.substr(0, second) + "\n2 7 " + kept.substr(second + 5);
         },
         {true, false},
         "2"},
        {"a file of another format",
         [](const std::string& kept) { return "kantrel731 test curves 99" + kept.substr(kept.find('\n')); },
         {false, false},
         "1, 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(recordings());
        fs::remove_all(folder + "/series-curves");
        fs::remove(folder + "/series.txt");
        boxes.messages.clear();
        TakeTestsAndCrash();
        const std::string kept = CurvesFile();
        ASSERT_FALSE(kept.empty());
        const std::string curves = c.curves(ReadFileBytes(kept));
        if (curves.empty())
            fs::remove(kept);
        else
            WriteFileBytes(kept, curves);

        ui::TForm1& f = StartAndOpen();
        ASSERT_EQ(f.tests->Series().size(), 2u);
        const std::string hint = ui::Std(f.tests->Window()->Hint->text());
        EXPECT_NE(hint.find("without their curve"), std::string::npos) << hint;
        EXPECT_NE(hint.find(": " + c.said + "."), std::string::npos) << hint;
        const std::vector<std::string> files = SaveAndReadCurves(f, 2);
        for (std::size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(f.tests->Series()[k].curve.empty(), !c.withCurve[k]);
            if (c.withCurve[k])
                EXPECT_GT(std::count(files[k].begin(), files[k].end(), '\n'), 100);
            else
                EXPECT_EQ(files[k], "") << "no file of a header alone";
        }
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_NE(boxes.messages[0].text.find("have no curve"), std::string::npos) << boxes.messages[0].text;
        EXPECT_NE(
            boxes.messages[0].text.find("): " + c.said + ". " + folder + "/series-curves holds no curve"),
            std::string::npos)
            << boxes.messages[0].text;
        form.reset();
    }
}

// SAVE in the box writes the tests with the curves kept for them, as Tests Save would, and
// says how many have none.
TEST_F(CrashedTestsTest, SaveInTheBoxWritesTheKeptCurvesBesideTheTests) {
    const std::vector<TestResult> taken = TakeTestsAndCrash();
    ASSERT_EQ(taken.size(), 2u);
    const std::string kept = CurvesFile();
    const std::string curves = ReadFileBytes(kept);
    WriteFileBytes(kept, curves.substr(0, curves.size() - 40) + "\n"); // the second cut short
    ui::TForm1& f = StartForm();
    boxes.chooseAnswer = 1; // Save...
    const std::string path = folder + "/kept.txt";
    boxes.saveAnswer = QString::fromStdString(path);
    f.OfferRecovery({recordings(), {}, kUnlimitedRecordingReadBytes, FindUnsavedTests(recordings())});
    ASSERT_EQ(boxes.messages.size(), 2u);
    EXPECT_NE(boxes.messages[1].text.find("\n1 of the tests have no curve"), std::string::npos)
        << boxes.messages[1].text;
    EXPECT_EQ(ReadFileBytes(folder + "/kept-curves/" + CurveFileName(1)),
              JoinLinesCrLf(CurveDataFileLines(taken[0], "N")));
    EXPECT_FALSE(fs::exists(folder + "/kept-curves/" + CurveFileName(2)));
    EXPECT_TRUE(FindUnsavedTests(recordings()).empty());
}

TEST_F(RecoveredTestsTest, TheBoxAndItsAnswerAreGerman) {
    WriteSettings("[Config]\r\nLang=1\r\n");
    WriteFileBytes(LanguageFilePath().value(),
                   ReadFileBytes(std::string(KANTREL_SOURCE_DIR) + "/data/731config.lng"));
    ui::TForm1& f = StartForm();
    ui::InstallLanguageTranslator(*QCoreApplication::instance());
    PutTests();
    RecoveryOffer two = Offer();
    RecoveryOffer one = two;
    one.tests.resize(1);
    PutDataSets(6);
    RecoveryOffer withDataSets = Offer();
    const struct Case {
        const char* name;
        const RecoveryOffer& offer;
        std::string first;
        std::string file;
    } cases[] = {
        {"one test", one, "Ein früherer Lauf endete mit nicht gespeicherten Daten: 1 Test.", "(1 Test)"},
        {"tests", two, "Ein früherer Lauf endete mit nicht gespeicherten Daten: 2 Tests.", "(2 Tests)"},
        {"data sets and tests", withDataSets,
         "Ein früherer Lauf endete mit nicht gespeicherten Daten: 6 Datensätze und 2 Tests.", "(2 Tests)"},
    };
    boxes.chooseAnswer = 2; // Later
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.messages.clear();
        f.OfferRecovery(c.offer);
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(FirstLine(boxes.messages[0].text), c.first);
        EXPECT_NE(boxes.messages[0].text.find(kTestsName + " " + c.file), std::string::npos);
        EXPECT_EQ(boxes.messages[0].text.find(" test"), std::string::npos) << boxes.messages[0].text;
    }
    boxes.chooseAnswer = 1; // Save...
    boxes.messages.clear();
    boxes.saveAnswer = QString::fromStdString(folder + "/gerettet.txt");
    f.OfferRecovery(withDataSets);
    ASSERT_EQ(boxes.messages.size(), 2u);
    EXPECT_EQ(FirstLine(boxes.messages[1].text), "6 Datensätze und 2 Tests gespeichert in:");
}

} // namespace
} // namespace kantrel::test
