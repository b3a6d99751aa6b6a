// Tests Save starts where SAVE does, in the folder of the last data file, with a dated name
// of its own that names no file there; a file chosen that is there is replaced only when
// the operator says so; the folder chosen is where the next dialog starts.

#include <QDateTime>
#include <QPushButton>
#include <QRegularExpression>
#include <filesystem>

#include "core/date_time.h"
#include "form_fixture.h"
#include "measure/test_detector.h"
#include "settings/settings.h"
#include "support/test_environment.h"
#include "ui/data_file_dialogs.h"
#include "ui/tests_feature.h"
#include "ui/tests_window.h"

namespace kantrel::test {
namespace {

namespace fs = std::filesystem;

class TestsSaveTest : public FormTest {
protected:
    static std::string Folder(const std::string& name) {
        const std::string folder = IsolatedEnvironment::Root() + "/" + name;
        fs::create_directories(folder);
        return folder;
    }
    // One test in the series, a pull to 500 that breaks at once.
    ui::TestsWindow& OneTest() {
        TakePulls({500.0});
        EXPECT_EQ(form->tests->Series().size(), 1u);
        return *form->tests->Window();
    }
};

TEST_F(TestsSaveTest, StartsInTheLastDataFolderWithADatedTestsName) {
    const std::string folder = Folder("last");
    WriteSettings("[Config]\nLastDataFolder=" + folder + "\n");
    ui::TestsWindow& w = OneTest();
    boxes.saveAnswer.clear(); // the dialog cancelled: only where it started counts
    w.Save->click();
    const QRegularExpression proposed(QRegularExpression::escape(QString::fromStdString(folder)) +
                                      QStringLiteral("/kantrel731-tests-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d\\.txt$"));
    EXPECT_TRUE(proposed.match(boxes.saveDirectory).hasMatch()) << boxes.saveDirectory.toStdString();

    // The proposed name never names a file that is there.
    const QDateTime now(QDate(2026, 12, 13), QTime(14, 5));
    const QString plain = QString::fromStdString(folder + "/kantrel731-tests-2026-12-13_14-05");
    EXPECT_EQ(ui::ProposedTestsFilePath(now), plain + ".txt");
    WriteFileBytes(plain.toStdString() + ".txt", "x");
    EXPECT_EQ(ui::ProposedTestsFilePath(now), plain + "_2.txt");
}

// A chosen file that is there: asked about, kept when the answer is no; the folder of a
// saved file is where the next dialog, SAVE's too, starts.
TEST_F(TestsSaveTest, AsksBeforeReplacingAndRemembersTheFolder) {
    ui::TestsWindow& w = OneTest();
    const std::string file = Folder("chosen") + "/tests.txt";
    WriteFileBytes(file, "earlier");
    const struct Case {
        const char* name;
        bool replace;
        bool replaced;
    } cases[] = {{"kept", false, false}, {"replaced", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.replaceAnswer = c.replace;
        boxes.saveAnswer = QString::fromStdString(file);
        const std::size_t asked = boxes.replaceQuestions.size();
        w.Save->click();
        ASSERT_EQ(boxes.replaceQuestions.size(), asked + 1);
        EXPECT_NE(boxes.replaceQuestions.back().find("tests.txt"), std::string::npos);
        EXPECT_EQ(ReadFileBytes(file) == "earlier", !c.replaced);
    }
    EXPECT_EQ(settings.LastDataFolder, fs::path(file).parent_path().string());
    EXPECT_TRUE(ui::ProposedDataFilePath(QDateTime::currentDateTime())
                    .startsWith(QString::fromStdString(fs::path(file).parent_path().string() + "/")));
}

} // namespace
} // namespace kantrel::test
