// The window in German shows no English text: the boxes and the status line of the core
// (a data error), Qt's own buttons of the question about unsaved data, the test columns of
// a kN sensor, the Tests window's end reasons and verdicts, the box after the recovered data
// sets are saved, the Statistics window and the report's text; and the values of a loaded
// file with the other decimal separator count in the statistics and the report.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTableWidget>
#include <filesystem>

#include <fmt/format.h>

#include "device/unit_usb.h"
#include "files/test_results_text.h"
#include "measure/keyboard_output.h"
#include "recording/recording_recovery.h"
#include "recording/recording_state.h"
#include "settings/language.h"
#include "statistics_fixture.h"
#include "support/test_environment.h"
#include "ui/data_sets_on_show.h"
#include "ui/dialogs.h"
#include "ui/qt_language.h"
#include "ui/qt_text.h"
#include "ui/report_content.h"
#include "ui/statistics_feature.h"
#include "ui/tests_window.h"

namespace kantrel::test {
namespace {

const std::string kShippedLanguageFile = std::string(KANTREL_SOURCE_DIR) + "/data/731config.lng";

// English texts that reached German users before: none of them may be shown.
const char* const kEnglish[] = {"Data error", "Save", "Discard", "Cancel", "Language changed", "saved to:",
                                "Peak [", "Break [", "Mean [", "Average [", "[Value]",
                                "Not a number", "Averaging time", "break", "stop level", "max time", "interrupted",
                                "PASS", "LOW", "HIGH", "newest", "could not be read", "offered again",
                                "WARNING", "INFORMATION", "Error"};

void ExpectGerman(const QString& shown, const std::string& where) {
    for (const char* english : kEnglish)
        EXPECT_FALSE(shown.contains(QString::fromUtf8(english))) << where << ": \"" << ui::Std(shown) << "\"";
}

class GermanTextsTest : public StatisticsFixture {
protected:
    ui::TForm1& StartInGerman() {
        WriteSettings("[Config]\r\nLang=1\r\n");
        WriteFileBytes(LanguageFilePath().value(), ReadFileBytes(kShippedLanguageFile));
        ui::TForm1& f = StartForm();
        ui::InstallLanguageTranslator(*QCoreApplication::instance());
        return f;
    }
};

TEST_F(GermanTextsTest, BoxesStatusColumnsStatisticsAndReportAreGerman) {
    ui::TForm1& f = StartInGerman();
    ASSERT_EQ(languageIndex, 1);
    AttachInstrument();
    ShowValues({" 1,5", " 2,5", "abc"});

    // The core's data error, as the instrument's link reports it.
    window().SetErrorStatusText(kDataError);
    window().ShowMessage(kDataError, kCaptionWarning);
    ASSERT_FALSE(boxes.messages.empty());
    ExpectGerman(ui::Q(boxes.messages.back().text), "data error box");
    ExpectGerman(f.StatusText(), "status line");

    // Qt's buttons of the question about unsaved data sets.
    QMessageBox question(QMessageBox::Warning, QString(), QString(),
                         QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    for (QAbstractButton* button : question.buttons())
        ExpectGerman(button->text(), "question's button");

    // The test columns of a kN sensor keep the unit and translate the caption.
    for (const std::string& caption : TestResultCaptions("kN", TestColumns{true, true, true}))
        ExpectGerman(ui::Q(Translate(caption)), "test column");
    EXPECT_EQ(Translate("Peak [kN]"), "Spitze [kN]");
    EXPECT_EQ(Translate("Peak/width [kN/mm]"), "Spitze/Breite [kN/mm]");
    for (const char* end : {"break", "stop level", "max time", "by hand", "interrupted"})
        ExpectGerman(ui::Q(Translate(end)), "test end");

    // The Statistics window's headers and captions.
    ui::StatisticsWindow& statistics = OpenStatistics();
    for (QTableWidget* table : statistics.findChildren<QTableWidget*>()) {
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->horizontalHeaderItem(c))
                ExpectGerman(table->horizontalHeaderItem(c)->text(), "statistics column");
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->verticalHeaderItem(r))
                ExpectGerman(table->verticalHeaderItem(r)->text(), "statistics row");
    }

    // The report's text.
    const ui::ReportContent report = ui::CollectReport(f, ui::StatisticsOnShow(*f.listModel));
    for (const QString& caption : report.statisticsHeader + report.dataSetHeader)
        ExpectGerman(caption, "report column");
    for (const QStringList& row : report.statisticsRows)
        ExpectGerman(row.front(), "report figure");
    for (const auto& [caption, text] : report.facts)
        ExpectGerman(caption, "report fact");

    // A count in the recovery sentence reads as German grammar wants it.
    const QString recovered =
        ui::Q(Translate("An earlier run ended with %1 not saved.")).arg(ui::Q(Translate("%1 data sets")).arg(6));
    EXPECT_FALSE(recovered.contains(QString::fromUtf8("mit 6 Datensätze"))) << ui::Std(recovered);
    ExpectGerman(ui::Q(Translate("Language changed: it takes effect at the next start of the program")),
                 "language box");
    ExpectGerman(ui::Q(Translate("%1 saved to:")), "saved box");
}

// The Tests window's cells of how each test ended and of its verdict, and the verdict counts
// under the table.
TEST_F(GermanTextsTest, TestsWindowShowsEndReasonsAndVerdictsInGerman) {
    StartInGerman();
    const struct Case {
        TestEnd end;
        std::optional<Verdict> verdict;
    } cases[] = {{TestEnd::Break, Verdict::Low},       {TestEnd::StopLevel, Verdict::Pass},
                 {TestEnd::MaxTime, Verdict::High},    {TestEnd::ByHand, std::nullopt},
                 {TestEnd::Interrupted, std::nullopt}, {TestEnd::Break, Verdict::Invalid}};
    std::vector<TestResult> series;
    for (const Case& c : cases) {
        TestResult& test = series.emplace_back();
        test.number = static_cast<int>(series.size());
        test.peak = 400.0;
        test.end = c.end;
        test.verdict = c.verdict;
        test.curve = {0.0F, 200.0F, 400.0F};
    }
    ui::TestsWindow window(nullptr);
    window.ShowResults(series, series.size(), "kN");
    ASSERT_EQ(window.Results->rowCount(), static_cast<int>(series.size()));
    for (int r = 0; r < window.Results->rowCount(); ++r) {
        SCOPED_TRACE(r);
        for (int c = 0; c < window.Results->columnCount(); ++c)
            if (const QTableWidgetItem* cell = window.Results->item(r, c))
                ExpectGerman(cell->text(), "tests cell");
    }
    const int last = window.Results->columnCount() - 1;
    EXPECT_EQ(window.Results->item(0, last)->text(), QStringLiteral("ZU NIEDRIG"));
    int end = 0;
    while (end < last && window.Results->horizontalHeaderItem(end)->text() != QStringLiteral("Ende"))
        ++end;
    EXPECT_EQ(window.Results->item(0, end)->text(), QStringLiteral("Bruch"));
    EXPECT_EQ(window.Results->item(4, end)->text(), QStringLiteral("unterbrochen"));
    ExpectGerman(window.SeriesFigures->text(), "series figures");
}

// SAVE in the box that offers the data sets of an earlier run: the box telling where they
// went is German.
TEST_F(GermanTextsTest, RecoveredDataSetsSavedBoxIsGerman) {
    namespace fs = std::filesystem;
    const std::string folder = IsolatedEnvironment::Root() + "/recordings";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const std::string name = "recording-2025-12-09_11-00-00-000Z.txt";
    std::string bytes = "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t"
                        "[MinFilt] = N\t[MaxFilt] = N\t(1ms)\r\n";
    for (int k = 1; k <= 6; ++k)
        bytes += fmt::format("{}\t09.12.2025\t12:00:00\t{:03}\t   {},0\t   1,0\t   2,0\t   1,0\t   2,0\r\n", k, k, k);
    WriteFileBytes(folder + "/" + name, bytes);
    WriteFileBytes(folder + "/" + StateFileName(name), "[Recording]\nSavedLines=\n");
    const RecoveryOffer offer{folder, FindUnsavedRecordings(folder)};
    ASSERT_EQ(offer.Count(), 6);

    ui::TForm1& f = StartInGerman();
    boxes.chooseAnswer = 1; // Save...
    boxes.saveAnswer = QString::fromStdString(folder + "/gerettet.txt");
    f.OfferRecovery(offer);
    ASSERT_EQ(boxes.messages.size(), 2u);
    const QString saved = ui::Q(boxes.messages[1].text);
    EXPECT_TRUE(saved.startsWith(QString::fromUtf8("6 Datensätze gespeichert in:"))) << ui::Std(saved);
    ExpectGerman(saved, "saved box");
}

// The other boxes about recovered data sets (OPEN of more than the table holds, recordings
// that cannot be read), and the captions of the boxes as the operator sees them.
TEST_F(GermanTextsTest, RecoveryBoxesAndBoxCaptionsAreGerman) {
    namespace fs = std::filesystem;
    const std::string folder = IsolatedEnvironment::Root() + "/recordings";
    fs::create_directories(folder);
    const std::string name = "recording-2025-12-09_11-00-00-000Z.txt";
    std::string bytes = "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t"
                        "[MinFilt] = N\t[MaxFilt] = N\t(1ms)\r\n";
    for (int k = 1; k <= kDataListSize + 2; ++k)
        bytes += fmt::format("{}\t09.12.2025\t12:00:00\t{:03}\t   {},0\t   1,0\t   2,0\t   1,0\t   2,0\r\n", k,
                             k % 1000, k);
    WriteFileBytes(folder + "/" + name, bytes);
    WriteFileBytes(folder + "/" + StateFileName(name), "[Recording]\nSavedLines=\n");
    const RecoveryOffer offer{folder, FindUnsavedRecordings(folder)};
    const RecoveryOffer gone{folder, {{"recording-2025-12-09_10-00-00-000Z.txt", {{1, 3}}}}};

    ui::TForm1& f = StartInGerman();
    boxes.chooseAnswer = 0; // Open
    for (const RecoveryOffer* shown : {&offer, &gone}) {
        boxes.messages.clear();
        f.OfferRecovery(*shown);
        ASSERT_EQ(boxes.messages.size(), 2u);
        ExpectGerman(ui::Q(boxes.messages[1].text), "recovery box");
    }

    for (const std::string_view caption : {kCaptionError, kCaptionWarning, kCaptionInformation}) {
        ui::Dialogs().OpenMessage(QStringLiteral("x"), ui::Q(caption), nullptr);
        QMessageBox* box = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* message = qobject_cast<QMessageBox*>(top); message && message->isVisible())
                box = message;
        ASSERT_NE(box, nullptr);
        ExpectGerman(box->windowTitle(), "box caption");
        delete box;
    }
}

// The four clipboard boxes were English; so were the words about data sets that left the
// full table, the key buffer held back in the program's own window, and the recovery
// box's count of recordings beyond those it names.
TEST_F(GermanTextsTest, ClipboardBoxesAndTheWordsAboutUnsavedDataSetsAreGerman) {
    StartInGerman();
    for (const char* text : {"The data sets could not be placed on the clipboard.",
                             "The tests could not be placed on the clipboard.",
                             "The chart could not be placed on the clipboard.",
                             "The statistics could not be placed on the clipboard."}) {
        SCOPED_TRACE(text);
        boxes.messages.clear();
        ui::TForm1::ShowMessageBox(text, kCaptionError);
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(boxes.messages[0].text.find("clipboard"), std::string::npos) << boxes.messages[0].text;
    }
    for (const std::string_view text :
         {std::string_view("Data sets that left the full table unsaved: %1. The flight recording keeps them; "
                           "the next start offers to save all of them"),
          std::string_view("Data sets of this run that left the full table and are in no file: %1."),
          std::string_view("Close the program now?"), std::string_view("\u2026 and %1 more"),
          kNotTypedOwnWindowActive}) {
        SCOPED_TRACE(text);
        EXPECT_NE(TranslateKnown(text), text);
    }
}

// A file with decimal commas loaded where the point is the separator: the list keeps the
// file's texts, the statistics and the report read them as the chart does.
TEST_F(GermanTextsTest, CommaValuesUnderAPointLocaleCountInStatisticsAndReport) {
    fakes.regional.separator = ".";
    StartForm();
    ShowValues({" 1,5", " 2,5"});
    const DataSetStatistics figures = ui::StatisticsOnShow(*form->listModel);
    ASSERT_EQ(figures.values.size(), 2u);
    EXPECT_DOUBLE_EQ(figures.values[1], 2.5);
    SetLimits(1.0, 2.0);
    const ui::ReportContent report = ui::CollectReport(*form, ui::StatisticsOnShow(*form->listModel));
    ASSERT_EQ(report.dataSetRows.size(), 2u);
    EXPECT_EQ(report.dataSetRows[0].back(), QStringLiteral("PASS"));
    EXPECT_EQ(report.dataSetRows[1].back(), QStringLiteral("HIGH"));
}

} // namespace
} // namespace kantrel::test
