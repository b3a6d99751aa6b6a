// The window in German shows no English text: the boxes and the status line of the core
// (a data error), Qt's own buttons of the question about unsaved data, the test columns of
// a kN sensor, the Statistics window and the report's text; and the values of a loaded
// file with the other decimal separator count in the statistics and the report.

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTableWidget>

#include "device/unit_usb.h"
#include "files/test_results_text.h"
#include "settings/language.h"
#include "statistics_fixture.h"
#include "support/test_environment.h"
#include "ui/data_sets_on_show.h"
#include "ui/qt_language.h"
#include "ui/qt_text.h"
#include "ui/report_content.h"
#include "ui/statistics_feature.h"

namespace kantrel::test {
namespace {

const std::string kShippedLanguageFile = std::string(KANTREL_SOURCE_DIR) + "/data/731config.lng";

// English texts that reached German users before: none of them may be shown.
const char* const kEnglish[] = {"Data error", "Save", "Discard", "Cancel", "Language changed", "saved to:",
                                "Peak [", "Break [", "Mean [", "Average [", "[Value]",
                                "Not a number", "Averaging time", "break", "stop level", "max time"};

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
    ExpectGerman(f.ErrorString->text(), "status line");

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
