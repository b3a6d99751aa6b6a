// Every text of the window in German from the shipped language file: a run in German that
// opens the window's parts leaves the self-filling language file as it was shipped (a text
// without a translation would be added to it), and every caption fits its control.

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeView>
#include <algorithm>
#include <set>

#include "form_fixture.h"
#include "settings/ini_file.h"
#include "settings/language.h"
#include "support/test_environment.h"
#include "ui/context_menus.h"
#include "ui/data_set_chart.h"
#include "ui/data_set_list.h"
#include "ui/statistics_feature.h"
#include "ui/tests_feature.h"

namespace kantrel::test {
namespace {

const std::string kShippedLanguageFile = std::string(KANTREL_SOURCE_DIR) + "/data/731config.lng";

std::set<std::string> KeysOf(const std::string& path, const std::string& section) {
    const std::vector<std::string> keys = IniKeysInOrder(ReadFileBytes(path), section);
    return {keys.begin(), keys.end()};
}

class TranslationTest : public FormTest {
protected:
    // The window in German, with the language file as it is shipped.
    ui::TForm1& StartInGerman() {
        WriteSettings("[Config]\r\nLang=1\r\n");
        WriteFileBytes(LanguageFilePath().value(), ReadFileBytes(kShippedLanguageFile));
        form = std::make_unique<ui::TForm1>();
        windowPort = std::make_unique<ui::FormWindowPort>(*form);
        ports().window = windowPort.get();
        form->FormShow();
        return *form;
    }
};

TEST_F(TranslationTest, ShippedGermanFileHoldsEveryTextOfTheWindow) {
    ui::TForm1& f = StartInGerman();
    ASSERT_EQ(languageIndex, 1);
    AttachInstrument();
    f.ButtonSingleShot->click();
    FeedAndTick(1, 10);
    ::setenv("PATH", "", 1);
    f.ButtonExcelClick();          // no spreadsheet program: the status line says so
    boxes.saveAnswer.clear();
    f.saveToFileClick();           // the dialog's filters
    f.statistics->OpenStatistics(); // the statistics window
    f.tests->Open();                // the Tests window
    // The context menu of the list.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), f.ListView1->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(f.ListView1->viewport(), &menuEvent);
    for (QMenu* menu : f.ListView1->findChildren<QMenu*>())
        menu->close();

    const std::set<std::string> shipped = KeysOf(kShippedLanguageFile, LanguageSection(1));
    std::vector<std::string> added;
    for (const std::string& key : KeysOf(LanguageFilePath().value(), LanguageSection(1)))
        if (!shipped.contains(key))
            added.push_back(key);
    std::string missing;
    for (const std::string& key : added)
        missing += "\n" + key;
    EXPECT_TRUE(added.empty()) << "not in the shipped German file:" << missing;
    EXPECT_EQ(f.ClrLast->text(), QString::fromUtf8("LETZTE MESSUNG &LÖSCHEN"));
}

// Each caption measured with its control's own font against the room the control gives it.
TEST_F(TranslationTest, GermanCaptionsFitTheirControls) {
    ui::TForm1& f = StartInGerman();
    ASSERT_EQ(languageIndex, 1);
    for (QAbstractButton* button : f.findChildren<QAbstractButton*>()) {
        if (button->text().isEmpty() || !button->isVisibleTo(&f))
            continue;
        SCOPED_TRACE(button->text().toStdString());
        QString caption = button->text();
        caption.remove(QLatin1Char('&'));
        const int textWidth = QFontMetrics(button->font()).horizontalAdvance(caption);
        int room = button->width();
        if (qobject_cast<QPushButton*>(button)) {
            room -= 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        } else {
            const QStyle::PixelMetric indicator = qobject_cast<QRadioButton*>(button)
                                                       ? QStyle::PM_ExclusiveIndicatorWidth
                                                       : QStyle::PM_IndicatorWidth;
            room -= button->style()->pixelMetric(indicator, nullptr, button) +
                    button->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
        }
        EXPECT_LE(textWidth, room);
    }
}

TEST_F(TranslationTest, ListAndChartTitlesInGermanWhileTheFileHeaderStaysEnglish) {
    ui::TForm1& f = StartInGerman();
    AttachInstrument();
    f.ButtonSingleShot->click();
    FeedAndTick(1, 10);
    EXPECT_EQ(f.listModel->Caption(0), QStringLiteral("Number"));
    EXPECT_EQ(f.listModel->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Nummer"));
    EXPECT_EQ(f.listModel->headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("[Wert] = N"));
    EXPECT_EQ(f.Chart1->LeftAxisTitle(), QStringLiteral("[Wert] = N"));
}

} // namespace
} // namespace kantrel::test
