// The window in German shows no English text: the boxes and the status line of the core
// (a data error), Qt's own buttons of the question about unsaved data, the test columns of
// a kN sensor, the Tests window's end reasons and verdicts, the box after the recovered data
// sets are saved, the Statistics window and the report's text; and the values of a loaded
// file with the other decimal separator count in the statistics and the report.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTableWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "device/unit_usb.h"
#include "files/test_results_text.h"
#include "measure/keyboard_output.h"
#include "recording/recording_recovery.h"
#include "recording/recording_state.h"
#include "settings/language.h"
#include "statistics_fixture.h"
#include "support/test_environment.h"
#include "ui/context_menus.h"
#include "ui/data_file_dialogs.h"
#include "ui/data_sets_on_show.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/qt_language.h"
#include "ui/qt_text.h"
#include "ui/report_content.h"
#include "ui/statistics_feature.h"
#include "ui/tests_feature.h"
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
                           "the list's menu saves all of them (Save all that left the table\u2026)"),
          std::string_view(ui::kSaveAllThatLeftTheTable),
          std::string_view("Data sets of this run that left the full table and are in no file: %1."),
          std::string_view("The flight recording keeps them: Save all... writes all of them to a file now; at "
                           "the next start, Save... in its box does."),
          std::string_view("Save all..."), std::string_view("Close the program now?"),
          std::string_view("\u2026 and %1 more"),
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

// A visible text of a window and where it stands ("QLabel/Label4", "header", ...).
struct ShownText {
    std::string where;
    QString text;
};

void Collect(std::vector<ShownText>& texts, const std::string& where, const QString& text) {
    if (!text.trimmed().isEmpty())
        texts.push_back({where, text});
}

// The texts of the items and headers of a list or table (the first rows).
void CollectItems(std::vector<ShownText>& texts, const std::string& where, const QAbstractItemModel& model) {
    for (int c = 0; c < model.columnCount(); ++c)
        Collect(texts, where + " header", model.headerData(c, Qt::Horizontal).toString());
    for (int r = 0; r < std::min(model.rowCount(), 20); ++r)
        for (int c = 0; c < model.columnCount(); ++c)
            for (const int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
                // A file's name is the user's, its date the region's (the system locale's), as
                // the program's own dates are.
                if ((c != 0 && c != 3) || !qobject_cast<const QFileSystemModel*>(&model))
                    Collect(texts, where + " item", model.data(model.index(r, c), role).toString());
}

// Every text the operator can read in a window: its title, the captions, buttons, entries'
// placeholders, choices, headers, cells and tooltips of what is visible in it.
std::vector<ShownText> VisibleTexts(QWidget& window) {
    std::vector<ShownText> texts;
    Collect(texts, "title", window.windowTitle());
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window))
            continue;
        const std::string where = std::string(w->metaObject()->className()) + "/" + ui::Std(w->objectName());
        if (auto* label = qobject_cast<QLabel*>(w))
            Collect(texts, where, label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            Collect(texts, where, button->text());
        if (auto* group = qobject_cast<QGroupBox*>(w))
            Collect(texts, where, group->title());
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            Collect(texts, where, edit->placeholderText());
        if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i)
                Collect(texts, where, combo->itemText(i));
        // A file dialog's folders and files are the user's names, not the program's texts.
        if (auto* view = qobject_cast<QAbstractItemView*>(w);
            view && view->model() && !w->inherits("QSidebar"))
            CollectItems(texts, where, *view->model());
        Collect(texts, where + " tooltip", w->toolTip());
    }
    return texts;
}

// The words a German window shares with the English one on purpose: those the language
// file translates as themselves ("Maximum", "OK"), names, file patterns and Qt's own words
// that German spells alike.
std::set<QString> WordsAlike() {
    std::set<QString> words{"Tensolog", "KANTREL",  "USB", "SIM",     "Excel", "PDF",     "CSV",
                            "Name",     "Computer", "txt", "tsv",     "csv",   "xlsx",    "pdf",
                            "Hz",       "mm",       "kN",  "Version", "Esc",   "English", "Deutsch"};
    const QString file = ui::Q(ReadFileBytes(kShippedLanguageFile));
    static const QRegularExpression word(QStringLiteral("\\p{L}{2,}"));
    for (const QString& line : file.split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString english = line.left(equals).trimmed();
        if (english == line.mid(equals + 1).trimmed())
            for (auto it = word.globalMatch(english); it.hasNext();)
                words.insert(it.next().captured());
    }
    return words;
}

// A German text left English: the same text at the same place of the English window, with
// a word in it that German does not share.
bool LeftEnglish(const ShownText& german, const std::vector<ShownText>& english,
                 const std::set<QString>& alike) {
    if (german.text.contains(QLatin1Char('/')) && !german.text.contains(QLatin1Char(' ')))
        return false; // a path
    const bool same = std::any_of(english.begin(), english.end(), [&](const ShownText& e) {
        return e.where == german.where && e.text == german.text;
    });
    if (!same)
        return false;
    static const QRegularExpression word(QStringLiteral("\\p{L}{2,}"));
    for (auto it = word.globalMatch(german.text); it.hasNext();)
        if (!alike.count(it.next().captured()))
            return true;
    return false;
}

// Every window and dialog of the program in German at 1024 x 600: no visible text of it is
// the English one (the instrument's "No Error", [MinFilt], the reason for a missing figure
// and the file dialogs' buttons and filters were), and each is photographed for a reader.
class GermanWindowsTest : public GermanTextsTest {
protected:
    struct Window {
        const char* name;
        std::function<QWidget*()> open;
    };

    // The windows as a technician meets them: data sets listed under the instrument's unit,
    // its status word shown, a series of tests (judged, one without its figure, one cut
    // short), the statistics, the file dialogs and a box.
    std::vector<Window> Windows() {
        return {
            {"main",
             [this] {
                 form->SetDeviceStatusText(QStringLiteral("No Error"));
                 return form.get();
             }},
            {"tests",
             [this] {
                 form->tests->Open();
                 ui::TestsWindow* window = form->tests->Window();
                 window->ShowResults(series_, series_.size(), "N", LimitsOn::Average);
                 return window;
             }},
            {"statistics", [this] { return &OpenStatistics(); }},
            {"save-dialog", [this] { return FileDialog(QString(), ui::SaveDataFileFilter(), true); }},
            {"load-dialog", [this] { return FileDialog(QString(), ui::LoadDataFileFilter(), false); }},
            {"tests-save-dialog",
             [this] { return FileDialog(ui::Q(Translate("Save tests")), ui::TestsFileFilter(), true); }},
            {"report-dialog",
             [this] { return FileDialog(ui::Q(Translate("Report (PDF)")), ui::ReportFileFilter(), true); }},
            {"box",
             [this] {
                 ui::Dialogs().OpenMessage(ui::Q(Translate("Close the program now?")), ui::Q(kCaptionWarning),
                                           nullptr);
                 for (QWidget* top : QApplication::topLevelWidgets())
                     if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
                         return static_cast<QWidget*>(box);
                 return static_cast<QWidget*>(nullptr);
             }},
        };
    }

    // The texts of every window, in the language chosen; photographed when `photographs`
    // names a folder.
    std::map<std::string, std::vector<ShownText>> EveryWindow(int language, const std::string& photographs) {
        WriteSettings(fmt::format("[Config]\r\nLang={}\r\n", language));
        WriteFileBytes(LanguageFilePath().value(), ReadFileBytes(kShippedLanguageFile));
        dialogs_.clear();
        form.reset();
        StartForm();
        ui::InstallLanguageTranslator(*QCoreApplication::instance());
        AttachInstrument();
        form->BuildHeader();
        ShowValues({" 1,5", " 2,5", " 3,0"});
        std::map<std::string, std::vector<ShownText>> texts;
        for (const Window& window : Windows()) {
            QWidget* shown = window.open();
            if (!shown)
                continue;
            shown->resize(std::min(shown->width(), 1024), std::min(shown->height(), 600));
            QApplication::processEvents();
            texts[window.name] = VisibleTexts(*shown);
            if (!photographs.empty()) {
                EXPECT_TRUE(shown->grab().save(ui::Q(photographs + "/" + window.name + ".png")))
                    << window.name;
            }
            if (qobject_cast<QMessageBox*>(shown))
                delete shown;
        }
        return texts;
    }

    QWidget* FileDialog(const QString& title, const QString& filter, bool save) {
        auto dialog =
            std::make_unique<QFileDialog>(form.get(), title, ui::Q(IsolatedEnvironment::Root()), filter);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog->show();
        return dialogs_.emplace_back(std::move(dialog)).get();
    }

    void SetUp() override {
        GermanTextsTest::SetUp();
        const TestJudgement judgement{
            LimitsOn::Average, {380.0, 420.0}, {}, EvaluationBound{20, true}, {}, 25.0};
        const struct {
            TestEnd end;
            std::optional<Verdict> verdict;
            TestEvaluation::Gap gap;
        } tests[] = {{TestEnd::Break, Verdict::Pass, TestEvaluation::Gap::None},
                     {TestEnd::StopLevel, std::nullopt, TestEvaluation::Gap::TooFewReadings},
                     {TestEnd::MaxTime, std::nullopt, TestEvaluation::Gap::NoPeak},
                     {TestEnd::Interrupted, std::nullopt, TestEvaluation::Gap::None}};
        for (const auto& t : tests) {
            TestResult& test = series_.emplace_back();
            test.number = static_cast<int>(series_.size());
            test.peak = 400.0;
            test.end = t.end;
            test.verdict = t.verdict;
            test.judgedBy = judgement;
            test.curve = {0.0F, 200.0F, 400.0F};
            test.evaluation.gap = t.gap;
            test.evaluation.windowReadings = 3;
            test.evaluation.reason = t.gap == TestEvaluation::Gap::None ? "" : "English reason";
            if (t.gap == TestEvaluation::Gap::None)
                test.evaluation.average = 400.0;
        }
    }

    void TearDown() override {
        dialogs_.clear();
        GermanTextsTest::TearDown();
    }

    std::vector<TestResult> series_;
    std::vector<std::unique_ptr<QFileDialog>> dialogs_;
};

TEST_F(GermanWindowsTest, NoVisibleTextOfAnyWindowIsLeftEnglish) {
    ASSERT_TRUE(std::filesystem::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString() +
                                        "/qtbase_de.qm"))
        << "Qt's German translations (qt6-translations-l10n) are missing";
    // The screen of a small bench PC (the test's platform is set up so).
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1024, 600));
    const std::string photographs = std::string(KANTREL_ARTEFACTS_DIR) + "/german-windows";
    std::filesystem::create_directories(photographs);
    const auto english = EveryWindow(0, "");
    const auto german = EveryWindow(1, photographs);
    ASSERT_EQ(german.size(), english.size());
    const std::set<QString> alike = WordsAlike();
    for (const auto& [window, texts] : german) {
        SCOPED_TRACE(window);
        EXPECT_FALSE(texts.empty());
        for (const ShownText& text : texts)
            EXPECT_FALSE(LeftEnglish(text, english.at(window), alike))
                << text.where << ": " << ui::Std(text.text);
        EXPECT_TRUE(std::filesystem::exists(photographs + "/" + window + ".png"));
    }
    // What was English before, as the German window shows it.
    const auto shows = [&](const std::string& window, const char* text) {
        const auto& texts = german.at(window);
        return std::any_of(texts.begin(), texts.end(),
                           [&](const ShownText& t) { return t.text.contains(QString::fromUtf8(text)); });
    };
    EXPECT_TRUE(shows("main", "Kein Fehler"));
    EXPECT_TRUE(shows("main", "Antwort des Tensolog: No Error")); // the answer as it came, in the tooltip
    EXPECT_TRUE(shows("main", "[Min. gemittelt] = N"));
    EXPECT_TRUE(shows("tests", "ohne Urteil"));
    EXPECT_TRUE(shows("tests", "vorzeitig beendet 1"));
    EXPECT_TRUE(shows("tests", "Das Auswertefenster enthält 3 Messwerte, weniger als 10."));
    EXPECT_TRUE(shows("save-dialog", "Speichern"));
    EXPECT_TRUE(shows("tests-save-dialog", "Textdateien (*.txt)"));
    EXPECT_TRUE(shows("report-dialog", "PDF-Dokumente (*.pdf)"));
}

} // namespace
} // namespace kantrel::test
