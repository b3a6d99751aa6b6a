// The real file dialogs on the offscreen platform, answered as an operator would.

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/test_environment.h"
#include "ui/data_file_dialogs.h"
#include "ui/dialogs.h"

namespace kantrel::test {
namespace {

// The save replaces an existing file without a further question, also when nobody is
// there to answer one (the automatic save after a lost connection).
TEST(DialogsTest, SaveDialogReplacesAnExistingFileWithoutAsking) {
    const QString existing = QString::fromStdString(IsolatedEnvironment::Root() + "/saved.txt");
    WriteFileBytes(existing.toStdString(), "old\r\n");
    QStringList questions;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Whatever box the dialog opens next is noted and answered with Yes.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                questions.append(box->text());
                box->button(QMessageBox::Yes)->click();
            }
        });
        dialog->selectFile(existing);
        static_cast<QDialog*>(dialog)->accept();
    });
    const QString chosen = ui::dialogs().SaveFileName(QString(), QString(), QString());
    EXPECT_EQ(chosen, existing);
    EXPECT_TRUE(questions.isEmpty()) << questions.join(QLatin1Char('\n')).toStdString();
}

TEST(DialogsTest, ProposedNameCarriesDateAndTime) {
    EXPECT_EQ(ui::ProposedDataFileName(QDateTime(QDate(2026, 12, 13), QTime(14, 5, 59))),
              QStringLiteral("kantrel731-2026-12-13_14-05.txt"));
}

// A name typed without an extension gets the one of a single-kind filter; the data-file
// filter and "All Files" keep it as typed, and a given extension is never replaced.
TEST(DialogsTest, NameWithoutExtensionTakesTheSelectedFiltersOne) {
    const struct {
        const char* path;
        const char* filter;
        const char* expected;
    } cases[] = {
        {"/d/run", "CSV (*.csv)", "/d/run.csv"},
        {"/d/run", "Excel workbook (*.xlsx)", "/d/run.xlsx"},
        {"/d/run", "Data files (*.txt *.tsv)", "/d/run"},
        {"/d/run", "All Files (*)", "/d/run"},
        {"/d/run.txt", "CSV (*.csv)", "/d/run.txt"},
        {"", "CSV (*.csv)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " / " + c.filter);
        EXPECT_EQ(ui::WithSuffixOfFilter(QString::fromLatin1(c.path), QString::fromLatin1(c.filter)),
                  QString::fromLatin1(c.expected));
    }
    EXPECT_EQ(ui::KindOfDataFileName(QStringLiteral("a.CSV")), ui::DataFileKind::Csv);
    EXPECT_EQ(ui::KindOfDataFileName(QStringLiteral("a.xlsx")), ui::DataFileKind::Workbook);
    EXPECT_EQ(ui::KindOfDataFileName(QStringLiteral("a.tsv")), ui::DataFileKind::Tab);
    EXPECT_EQ(ui::KindOfDataFileName(QStringLiteral("csv")), ui::DataFileKind::Tab);
}

} // namespace
} // namespace kantrel::test
