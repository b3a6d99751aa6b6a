// The report's tables set on the page: every column as wide as its widest cell and its
// caption, in German with a kN sensor too, where the captions are longest; a table too
// wide for the page gets wrapped captions and smaller type, never a cut cell.

#include <QBuffer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPdfWriter>
#include <QPushButton>
#include <numeric>

#include "core/date_time.h"
#include "measure/device_parameters.h"
#include "measure/test_detector.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "statistics_fixture.h"
#include "support/test_environment.h"
#include "ui/data_sets_on_show.h"
#include "ui/qt_language.h"
#include "ui/qt_text.h"
#include "ui/report_content.h"
#include "ui/report_pdf.h"
#include "ui/tests_feature.h"
#include "ui/tests_window.h"

namespace kantrel::test {
namespace {

const std::string kShippedLanguageFile = std::string(KANTREL_SOURCE_DIR) + "/data/731config.lng";

// A page of the report as it is written: A4 at the screen's resolution.
class ReportPage {
public:
    ReportPage() : writer_(&buffer_) {
        buffer_.open(QIODevice::WriteOnly);
        ui::SetUpReportPage(writer_, 96);
    }
    QPdfWriter& Device() { return writer_; }
    int Width() const { return writer_.pageLayout().paintRectPixels(writer_.resolution()).width(); }

private:
    QBuffer buffer_;
    QPdfWriter writer_;
};

class ReportTableTest : public StatisticsFixture {
protected:
    // Three tests of a 50 kN sensor in German, with a part and a width: the widest table.
    ui::TestsPage GermanKiloNewtonTests() {
        WriteSettings("[Config]\r\nLang=1\r\n");
        WriteFileBytes(LanguageFilePath().value(), ReadFileBytes(kShippedLanguageFile));
        StartForm();
        ui::InstallLanguageTranslator(*QCoreApplication::instance());
        AttachInstrument();
        deviceParameters.unitText = "kN";
        settings.Tests.TestLimitLow = 45000;
        settings.Tests.TestLimitHigh = 55000;
        settings.Tests.TestWidthMm = 10;
        form->tests->Open();
        form->tests->Window()->Part->setText(QStringLiteral("Los 2026-12-03/A"));
        form->tests->Window()->Arm->click();
        constexpr double kOneMs = 1.0 / 86400000.0;
        double time = EncodeDateTime(CivilDateTime{2026, 12, 3, 9, 42, 35, 0});
        for (const double peak : {50000.0, 61234.5, 40000.0})
            for (int ms = 0; ms < 300; ++ms, time += kOneMs)
                testDetector->Feed(ms <= 150 ? peak * ms / 150 : 0.0, time);
        emit form->DisplayRefreshed();
        const ui::ReportContent report = ui::CollectReport(*form, ui::StatisticsOnShow(*form->listModel));
        return report.tests.value_or(ui::TestsPage{});
    }
};

// Every cell and every word of a caption fits its column in the type the layout chose.
void ExpectNothingCut(const QStringList& header, const std::vector<QStringList>& rows, const ui::TableLayout& layout,
                      QPaintDevice& device) {
    const QFontMetrics metrics(layout.font, &device);
    const QFontMetrics headerMetrics(layout.headerFont, &device);
    ASSERT_EQ(layout.widths.size(), static_cast<std::size_t>(header.size()));
    for (std::size_t c = 0; c < layout.widths.size(); ++c) {
        const int inner = layout.widths[c] - 2 * ui::kTableCellPadding;
        const QString& caption = header[static_cast<int>(c)];
        SCOPED_TRACE(ui::Std(caption));
        const QStringList pieces = layout.captionsWrap ? caption.split(QLatin1Char(' ')) : QStringList{caption};
        for (const QString& piece : pieces)
            EXPECT_LE(headerMetrics.horizontalAdvance(piece), inner) << ui::Std(piece);
        for (const QStringList& row : rows)
            EXPECT_LE(metrics.horizontalAdvance(row[static_cast<int>(c)]), inner) << ui::Std(row[static_cast<int>(c)]);
    }
}

int Total(const std::vector<int>& widths) { return std::accumulate(widths.begin(), widths.end(), 0); }

TEST_F(ReportTableTest, GermanKiloNewtonTestTablesFitTheirCaptionsAndCells) {
    const ui::TestsPage tests = GermanKiloNewtonTests();
    ASSERT_EQ(tests.rows.size(), 3u);
    ASSERT_TRUE(tests.header.contains(QStringLiteral("Spitze [kN]"))) << ui::Std(tests.header.join(", "));
    EXPECT_TRUE(tests.rows[0].contains(QStringLiteral("03.12.2026")));
    ReportPage page;
    const QFont font = QGuiApplication::font();
    const struct {
        const char* name;
        QStringList header;
        std::vector<QStringList> rows;
    } tables[] = {{"results", tests.header, tests.rows}, {"evaluation", tests.evaluationHeader, tests.evaluationRows}};
    for (const auto& table : tables) {
        SCOPED_TRACE(table.name);
        QFont type = font;
        type.setPointSizeF(7.5);
        const ui::TableLayout layout = ui::LayOutTable(table.header, table.rows, type, page.Device(), page.Width());
        EXPECT_LE(Total(layout.widths), page.Width());
        ExpectNothingCut(table.header, table.rows, layout, page.Device());
    }
}

// Tables narrow enough keep the type and one-line captions; wider ones break their
// captions, then get smaller type; too wide even so, they run past the page rather than cut.
TEST_F(ReportTableTest, WideTablesWrapThenShrinkButNeverCut) {
    ReportPage page;
    QFont type = QGuiApplication::font();
    type.setPointSizeF(7.5);
    const auto table = [](int columns, const QString& caption, const QString& cell) {
        QStringList header;
        QStringList row;
        for (int c = 0; c < columns; ++c) {
            header.append(caption);
            row.append(cell);
        }
        return std::pair{header, std::vector<QStringList>{row, row}};
    };
    const struct Case {
        const char* name;
        int columns;
        QString caption;
        QString cell;
        bool wraps;
        bool smaller;
    } cases[] = {
        {"narrow", 4, QStringLiteral("Zeit bis Spitze"), QStringLiteral("12:00:40"), false, false},
        {"captions break", 8, QStringLiteral("Zeit bis zur Spitze (ms)"), QStringLiteral("137"), true, false},
        {"smaller type", 12, QStringLiteral("Zeit bis Spitze"), QStringLiteral("03.12.2026 09:42:35"), true, true},
        {"wider than any type", 40, QStringLiteral("Dauer (ms)"), QStringLiteral("03.12.2026 09:42:35"), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [header, rows] = table(c.columns, c.caption, c.cell);
        const ui::TableLayout layout = ui::LayOutTable(header, rows, type, page.Device(), page.Width());
        EXPECT_EQ(layout.captionsWrap, c.wraps);
        EXPECT_EQ(layout.font.pointSizeF() < type.pointSizeF(), c.smaller);
        ExpectNothingCut(header, rows, layout, page.Device());
    }
}

} // namespace
} // namespace kantrel::test
