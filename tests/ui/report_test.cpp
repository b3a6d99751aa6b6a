// The PDF report, produced offscreen and read back with pdftotext and pdfinfo: the
// program, the date, the instrument, the averaging time, the figures of the statistics,
// the data sets from the first to the last with the header on every page and their verdict
// while limits are on, the chart drawn as vector graphics, and a page of the tests when
// the Tests window holds a series.

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "core/date_time.h"
#include "measure/device_parameters.h"
#include "measure/test_detector.h"
#include "settings/settings.h"
#include "measure/test_evaluation_settings.h"
#include "statistics_fixture.h"
#include "support/test_environment.h"
#include "ui/data_set_list.h"
#include "ui/data_sets_on_show.h"
#include "ui/report_content.h"
#include "ui/statistics_feature.h"
#include "ui/tests_feature.h"
#include "ui/tests_window.h"

namespace kantrel::test {
namespace {

namespace fs = std::filesystem;

std::string OutputOf(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class ReportTest : public StatisticsFixture {
protected:
    // The PDF is read back with poppler-utils, which script/setup installs.
    static void RequireTools(const std::string& tools) {
        std::istringstream names(tools);
        for (std::string name; names >> name;)
            ASSERT_FALSE(OutputOf("command -v " + name).empty()) << name << " is missing: run script/setup";
    }
    static std::string Folder() { return IsolatedEnvironment::Root() + "/reports"; }

    // Writes the report through the menu's action with the dialog answered.
    void WriteReport(const std::string& path) {
        fs::create_directories(Folder());
        boxes.saveAnswer = QString::fromStdString(path);
        form->statistics->WriteReport();
    }
    static std::string PdfText(const std::string& path, int page = 0) {
        const std::string pages = page ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
        return OutputOf("pdftotext -layout" + pages + " '" + path + "' - 2>/dev/null");
    }
    static int PageCount(const std::string& path) {
        std::smatch match;
        const std::string info = OutputOf("pdfinfo '" + path + "' 2>/dev/null");
        return std::regex_search(info, match, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(match[1]) : 0;
    }
    // Many data sets: the first and the last one stand out.
    void ShowManyDataSets(int count) {
        std::vector<std::string> values;
        for (int i = 0; i < count; ++i)
            values.push_back(i == 0           ? "-7,125"
                             : i == count - 1 ? " 987,5"
                                              : " " + std::to_string(240 + i % 20) + ",0");
        ShowValues(values);
    }
    ui::ReportContent Content() const { return ui::CollectReport(*form, ui::StatisticsOnShow(*form->listModel)); }

    // Arms the Tests window and pulls a sample three times, judged by a peak between 450
    // and 550: peaks of 500 (PASS), 600 (HIGH) and 400 (LOW), each breaking at once.
    void RunThreeTests() {
        settings.Tests.TestLimitLow = 450;
        settings.Tests.TestLimitHigh = 550;
        form->tests->Open();
        form->tests->Window()->Arm->click();
        ASSERT_EQ(testDetector, &form->tests->Detector());
        constexpr double kOneMs = 1.0 / 86400000.0;
        double time = EncodeDateTime(CivilDateTime{2025, 12, 9, 12, 0, 40, 0});
        for (const double peak : {500.0, 600.0, 400.0})
            for (int ms = 0; ms < 300; ++ms, time += kOneMs)
                testDetector->Feed(ms <= 150 ? peak * ms / 150 : 0.0, time);
        emit form->DisplayRefreshed();
        ASSERT_EQ(form->tests->Series().size(), 3u);
    }
};

TEST_F(ReportTest, ReportHoldsTheRunTheFiguresAndEveryDataSet) {
    ASSERT_NO_FATAL_FAILURE(RequireTools("pdftotext pdfinfo"));
    StartForm();
    AttachInstrument();
    form->BuildHeader();
    constexpr int kDataSets = 150;
    ShowManyDataSets(kDataSets);
    SetLimits(230.0, 255.0);
    OpenStatistics();

    const std::string path = Folder() + "/report.pdf";
    WriteReport(path);
    ASSERT_TRUE(boxes.messages.empty()) << boxes.messages[0].text;
    const std::string text = PdfText(path);
    ASSERT_FALSE(text.empty());

    for (const char* expected :
         {"KANTREL 731 USB (Version: 1.0.0.1)", "09.12.2025 12:00:00", "D-1", "S-1", "1000,0 N",
          "Averaging time:", "100 ms", "Statistics", "Data sets", "Verdict"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;

    // Every figure of the statistics window, in its line.
    const QTableWidget& figures = *Window().Figures;
    for (int row = 0; row < figures.rowCount(); ++row) {
        std::string line = figures.verticalHeaderItem(row)->text().toStdString();
        SCOPED_TRACE(line);
        for (int c = 0; c < figures.columnCount(); ++c)
            if (!figures.item(row, c)->text().isEmpty())
                line += "\\s+" + std::regex_replace(figures.item(row, c)->text().toStdString(),
                                                    std::regex("[-+.]"), "\\$&");
        EXPECT_TRUE(std::regex_search(text, std::regex(line))) << line;
    }
    EXPECT_NE(text.find("Cpk"), std::string::npos);

    // The first and the last data set with their verdicts.
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(\n\s*1\s+09\.12\.2025\s+12:00:01\s+000\s+-7,125(\s+-7,125){4}\s+LOW)")));
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(\n\s*150\s+09\.12\.2025\s+12:00:30\s+000( +987,5){5}\s+HIGH)")));
    std::size_t high = 1;
    for (int i = 1; i < kDataSets - 1; ++i)
        high += 240 + i % 20 > 255 ? 1 : 0;
    EXPECT_EQ(Occurrences(text, "HIGH"), high);
    EXPECT_EQ(Occurrences(text, "PASS"), kDataSets - 1 - high);

    // Paged, with the table's header at the top of every page it continues on.
    const int pages = PageCount(path);
    EXPECT_GE(pages, 3);
    for (int page = 2; page <= pages; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(Occurrences(PdfText(path, page), "[Date]"), 1u);
    }
}

// Loaded data sets are the file's: the report names the file's unit and averaging time,
// not the window's.
TEST_F(ReportTest, LoadedFileNamesItsOwnUnitAndAveragingTime) {
    const struct Case {
        const char* averaging;
        const char* shown;
    } cases[] = {{"(10ms)", "10 ms"}, {"(1000ms)", "1 s"}, {"(7ms)", "(7ms)"}};
    StartForm();
    sampleRateIndex = 0; // the window at 1 ms
    for (const Case& c : cases) {
        SCOPED_TRACE(c.averaging);
        const std::string path = IsolatedEnvironment::Root() + "/loaded.txt";
        WriteFileBytes(path, fmt::format("Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = kN\t[Min] = kN\t"
                                         "[Max] = kN\t[MinFilt] = kN\t[MaxFilt] = kN\t{}\r\n"
                                         "1\t09.12.2025\t12:00:00\t000\t   1,5\t   1,0\t   2,0\t   1,0\t   2,0\r\n",
                                         c.averaging));
        boxes.openAnswer = QString::fromStdString(path);
        form->loadFromFileClick();
        ASSERT_TRUE(form->dataLoadedFromFile);
        const ui::ReportContent report = Content();
        const auto fact = [&report](const QString& caption) {
            for (const auto& [name, text] : report.facts)
                if (name == caption)
                    return text;
            return QStringLiteral("(missing)");
        };
        EXPECT_EQ(fact(QStringLiteral("Unit:")), QStringLiteral("kN"));
        EXPECT_EQ(fact(QStringLiteral("Averaging time:")), QString::fromUtf8(c.shown));
    }
}

TEST_F(ReportTest, ChartIsDrawnAsVectorGraphics) {
    ASSERT_NO_FATAL_FAILURE(RequireTools("pdfimages"));
    StartForm();
    ShowValues({" 1,0", " 2,0"});
    const std::string path = Folder() + "/vector.pdf";
    WriteReport(path);
    const std::string images = OutputOf("pdfimages -list '" + path + "' 2>/dev/null");
    // Only the two header lines: no image in the file.
    EXPECT_EQ(Occurrences(images, "\n"), 2u) << images;
    EXPECT_NE(PdfText(path).find("[n] = 1"), std::string::npos); // the chart's axis title as text
}

TEST_F(ReportTest, WithoutLimitsTheTableHasNoVerdict) {
    ASSERT_NO_FATAL_FAILURE(RequireTools("pdftotext"));
    StartForm();
    ShowValues({" 1,0", " 2,0"});
    SetLimits(0.0, 1.5, false);
    const std::string path = Folder() + "/plain.pdf";
    WriteReport(path);
    const std::string text = PdfText(path);
    EXPECT_EQ(text.find("Verdict"), std::string::npos);
    EXPECT_EQ(text.find("PASS"), std::string::npos);
    EXPECT_EQ(text.find("Cp"), std::string::npos);
    // Without an instrument there is no identity to name.
    EXPECT_EQ(text.find("Serial No."), std::string::npos);
}

TEST_F(ReportTest, FileNameGetsItsSuffixAndFailuresAreReported) {
    StartForm();
    ShowValues({" 1,0"});
    WriteReport(Folder() + "/named");
    EXPECT_TRUE(fs::exists(Folder() + "/named.pdf"));
    EXPECT_TRUE(boxes.messages.empty());

    WriteReport(""); // cancelled
    EXPECT_TRUE(boxes.messages.empty());

    const std::string unwritable = Folder() + "/no such folder/report.pdf";
    WriteReport(unwritable);
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].text, "Cannot save to \"" + unwritable + "\": No such file or directory");
    EXPECT_EQ(boxes.messages[0].caption, "Error");
}

TEST_F(ReportTest, TestsAreInTheContentOnlyWhenTheWindowHoldsASeries) {
    StartForm();
    AttachInstrument();
    ShowValues({" 1,0", " 2,0"});
    const ui::ReportContent before = Content();
    EXPECT_FALSE(before.tests);
    form->tests->Open(); // open, but nothing tested yet
    EXPECT_FALSE(Content().tests);

    ASSERT_NO_FATAL_FAILURE(RunThreeTests());
    const ui::ReportContent report = Content();
    ASSERT_TRUE(report.tests);
    const ui::TestsPage& tests = *report.tests;
    EXPECT_EQ(tests.header.front(), QStringLiteral("Test"));
    EXPECT_TRUE(tests.header.contains(QStringLiteral("Peak [N]")));
    EXPECT_EQ(tests.header.back(), QStringLiteral("Verdict"));
    EXPECT_EQ(tests.series.size(), 3u);
    const struct {
        const char* peak;
        const char* verdict;
        Verdict colour;
    } rows[] = {{"500,0", "PASS", Verdict::Pass}, {"600,0", "HIGH", Verdict::High}, {"400,0", "LOW", Verdict::Low}};
    ASSERT_EQ(tests.rows.size(), 3u);
    ASSERT_EQ(tests.verdictColours.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(tests.rows[k].front(), QString::number(k + 1));
        EXPECT_EQ(tests.rows[k][4], QString::fromUtf8(rows[k].peak));
        EXPECT_EQ(tests.rows[k].back(), QString::fromUtf8(rows[k].verdict));
        EXPECT_EQ(tests.verdictColours[k], ui::TestVerdictColour(rows[k].colour));
    }
    EXPECT_NE(ui::TestVerdictColour(Verdict::Pass), ui::TestVerdictColour(Verdict::Low));
    for (const char* figure : {"n 3", "max 600,0", "PASS 1", "LOW 1", "HIGH 1"})
        EXPECT_TRUE(tests.figures.contains(QString::fromUtf8(figure))) << figure << " in " << tests.figures.toStdString();
    // The evaluation in a table of its own, by the test's number; the verdict stays with the results.
    EXPECT_FALSE(tests.header.contains(QStringLiteral("Average [N]")));
    EXPECT_EQ(tests.evaluationHeader,
              (QStringList{"Test", "Average [N]", "Minimum [N]", "Maximum [N]", "Peaks", "Peaks median [N]",
                           "Peaks mean [N]"}));
    ASSERT_EQ(tests.evaluationRows.size(), 3u);
    EXPECT_EQ(tests.evaluationRows[1].front(), QStringLiteral("2"));
    EXPECT_EQ(tests.evaluationRows[1][3], QStringLiteral("600,0")); // the maximum: the whole test by default
    EXPECT_TRUE(tests.evaluationNotes.isEmpty());

    // The rest of the report is what it was without the tests.
    EXPECT_EQ(report.facts, before.facts);
    EXPECT_EQ(report.statisticsRows, before.statisticsRows);
    EXPECT_EQ(report.dataSetRows, before.dataSetRows);
}

// A part named in the Tests window comes after the test's number; the verdict stays last.
TEST_F(ReportTest, TestsPageNamesThePartWhenOneIsGiven) {
    StartForm();
    AttachInstrument();
    form->tests->Open();
    form->tests->Window()->Part->setText(QStringLiteral("A-17"));
    ASSERT_NO_FATAL_FAILURE(RunThreeTests());
    const ui::ReportContent report = Content();
    ASSERT_TRUE(report.tests);
    const ui::TestsPage& tests = *report.tests;
    EXPECT_EQ(tests.header.mid(0, 3),
              (QStringList{QStringLiteral("Test"), QStringLiteral("Part"), QStringLiteral("Date")}));
    EXPECT_EQ(tests.header.back(), QStringLiteral("Verdict"));
    ASSERT_EQ(tests.rows.size(), 3u);
    for (const QStringList& row : tests.rows) {
        EXPECT_EQ(row.size(), tests.header.size());
        EXPECT_EQ(row[1], QStringLiteral("A-17"));
    }
    EXPECT_EQ(tests.rows[1][5], QStringLiteral("600,0"));
    EXPECT_EQ(tests.rows[1].back(), QStringLiteral("HIGH"));
}

// With a width the evaluation has its figures per mm; limits on the peaks median judge
// no test whose window, the rise from 20 % to 80 %, holds no peak: the notes say why.
TEST_F(ReportTest, TestsPageEvaluationPerWidthAndWhyTestsGotNoVerdict) {
    ASSERT_NO_FATAL_FAILURE(RequireTools("pdftotext"));
    StartForm();
    AttachInstrument();
    settings.Tests.TestWidthMm = 10;
    settings.Tests.TestLimitsOn = LimitsOn::PeaksMedian;
    settings.Tests.TestEvalStart = EvaluationBound{20, true};
    settings.Tests.TestEvalEnd = EvaluationBound{80, true};
    ASSERT_NO_FATAL_FAILURE(RunThreeTests());
    const ui::ReportContent report = Content();
    ASSERT_TRUE(report.tests);
    const ui::TestsPage& tests = *report.tests;
    ASSERT_EQ(tests.evaluationHeader.size(), 9);
    EXPECT_EQ(tests.evaluationHeader.mid(7), (QStringList{"Peak/width [N/mm]", "Average/width [N/mm]"}));
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(tests.rows[k].back(), QStringLiteral("no verdict"));
        EXPECT_FALSE(tests.verdictColours[k].isValid());
        EXPECT_EQ(tests.evaluationRows[k][4], QStringLiteral("0")); // peaks
        EXPECT_EQ(tests.evaluationRows[k][5], QString());           // their median
    }
    EXPECT_EQ(tests.evaluationRows[1][7], QStringLiteral("60,0000")); // 600 over 10 mm
    EXPECT_EQ(tests.evaluationNotes, QStringList{QStringLiteral("No peak in the evaluation window. Tests 1, 2, 3")});
    EXPECT_TRUE(tests.figures.contains(QStringLiteral("Peaks median:  n 0,  missing 3"))) << tests.figures.toStdString();
    EXPECT_TRUE(tests.figures.contains(QStringLiteral("no verdict 3"))) << tests.figures.toStdString();
    // What judged them is the tests' own, not what the window is set to when the report is made.
    settings.Tests.TestLimitsOn = LimitsOn::Peak;
    settings.Tests.TestEvalStart.reset();
    settings.Tests.TestWidthMm.reset();
    ASSERT_EQ(Content().tests->judgement.size(), 2);
    const QString judgement = Content().tests->judgement.join(QLatin1Char('\n'));
    for (const char* expected :
         {"Limits apply to: Median of the peaks", "Evaluation start: 20%", "Evaluation end: 80%",
          "Sample width (mm): 10", "Low limit of the break [N]: none"})
        EXPECT_TRUE(judgement.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                     << judgement.toStdString();

    const std::string path = Folder() + "/evaluation.pdf";
    WriteReport(path);
    const std::string text = PdfText(path);
    for (const char* expected : {"Peak/width", "[N/mm]", "No peak in the evaluation window. Tests 1, 2, 3",
                                 "Limits apply to: Median of the peaks", "Evaluation start: 20%"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

TEST_F(ReportTest, TestsGetAPageOfTheirOwnAfterTheUnchangedReport) {
    ASSERT_NO_FATAL_FAILURE(RequireTools("pdftotext pdfinfo"));
    StartForm();
    AttachInstrument();
    ShowManyDataSets(150);
    const std::string without = Folder() + "/without.pdf";
    WriteReport(without);
    ASSERT_NO_FATAL_FAILURE(RunThreeTests());
    const std::string with = Folder() + "/with.pdf";
    WriteReport(with);
    ASSERT_TRUE(boxes.messages.empty()) << boxes.messages[0].text;

    const int pages = PageCount(without);
    ASSERT_GE(pages, 1);
    ASSERT_EQ(PageCount(with), pages + 1);
    for (int page = 1; page <= pages; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(PdfText(with, page), PdfText(without, page));
    }
    const std::string last = PdfText(with, pages + 1);
    for (const char* expected : {"Tests", "Evaluation", "Peaks median [N]", "ms from the start", "Test 3", "PASS",
                                 "HIGH", "LOW", "n 3", "Average:", "Peaks median:"})
        EXPECT_NE(last.find(expected), std::string::npos) << expected << "\n" << last;
    // The results' captions too wide for the page break onto a second line instead of
    // being cut where the columns are narrowed to fit.
    EXPECT_TRUE(std::regex_search(last, std::regex(R"(Time to\s.*\n.*peak \(ms\))"))) << last;
    // The results' rows: number, date, time, ms, the peak ... the end and the verdict.
    EXPECT_TRUE(std::regex_search(last, std::regex(R"(\n\s*2\s+09\.12\.2025\s+12:00:40\s+313\s+600,0\s+137\s.*break\s+HIGH)")))
        << last;
}

} // namespace
} // namespace kantrel::test
