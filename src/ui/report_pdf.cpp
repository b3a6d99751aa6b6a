#include "ui/report_pdf.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPdfWriter>
#include <algorithm>
#include <numeric>
#include <qcustomplot.h>

#include "core/replace_file.h"
#include "ui/qt_text.h"
#include "ui/report_content.h"
#include "ui/test_curves_plot.h"

namespace kantrel::ui {

namespace {

constexpr double kMarginMm = 15.0;
constexpr double kChartShareOfPage = 0.4; // the chart takes at most this part of a page's height
constexpr int kMeasuredRows = 500; // column widths come from this many rows spread over the table
constexpr double kSmallestTablePoints = 5.0;
constexpr double kTablePointsStep = 0.5;
// The test curves are drawn at this size in screen units, then scaled to the page.
constexpr int kCurvesWidth = 900;
constexpr int kCurvesHeight = 450;

QFont ReportFont(double points, bool bold = false) {
    QFont font = QGuiApplication::font();
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

int Total(const std::vector<int>& widths) { return std::accumulate(widths.begin(), widths.end(), 0); }

// The width of a caption on at most two lines, broken at the blank that makes it narrowest.
int TwoLineWidth(const QString& caption, const QFontMetrics& metrics) {
    int narrowest = metrics.horizontalAdvance(caption);
    for (qsizetype at = caption.indexOf(QLatin1Char(' ')); at > 0; at = caption.indexOf(QLatin1Char(' '), at + 1))
        narrowest = std::min(narrowest, std::max(metrics.horizontalAdvance(caption.left(at)),
                                                 metrics.horizontalAdvance(caption.mid(at + 1))));
    return narrowest;
}

// The widest word of a caption: its width when it may break at every blank.
int WidestWord(const QString& caption, const QFontMetrics& metrics) {
    int widest = 0;
    for (const QString& word : caption.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return widest;
}

// The widths of the cells of every column, measured on rows spread over the table and the last.
std::vector<int> CellWidths(const QStringList& header, const std::vector<QStringList>& rows,
                            const QFontMetrics& metrics) {
    std::vector<int> widths(static_cast<std::size_t>(header.size()), 0);
    const auto widen = [&](const QStringList& cells) {
        for (int c = 0; c < std::min<int>(cells.size(), header.size()); ++c)
            widths[static_cast<std::size_t>(c)] =
                std::max(widths[static_cast<std::size_t>(c)], metrics.horizontalAdvance(cells[c]));
    };
    const std::size_t step = std::max<std::size_t>(1, rows.size() / kMeasuredRows);
    for (std::size_t r = 0; r < rows.size(); r += step)
        widen(rows[r]);
    if (!rows.empty())
        widen(rows.back());
    return widths;
}

// Each column as wide as its cells and its caption measured by `captionWidth`, with the
// padding and a pixel to spare for the layout's rounding.
template <typename CaptionWidth>
std::vector<int> ColumnWidths(const QStringList& header, const std::vector<int>& cellWidths,
                              const CaptionWidth& captionWidth) {
    std::vector<int> widths(cellWidths.size());
    for (std::size_t c = 0; c < widths.size(); ++c)
        widths[c] = std::max(cellWidths[c], captionWidth(header[static_cast<int>(c)])) + 2 * kTableCellPadding + 1;
    return widths;
}

} // namespace

void SetUpReportPage(QPdfWriter& writer, int dotsPerInch) {
    writer.setResolution(dotsPerInch);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                                     QPageLayout::Millimeter));
}

TableLayout LayOutTable(const QStringList& header, const std::vector<QStringList>& rows, const QFont& font,
                        QPaintDevice& device, int width) {
    TableLayout layout;
    for (double points = font.pointSizeF();; points -= kTablePointsStep) {
        const bool smallest = points - kTablePointsStep < kSmallestTablePoints;
        layout.font = font;
        layout.font.setPointSizeF(points);
        layout.headerFont = layout.font;
        layout.headerFont.setBold(true);
        const QFontMetrics metrics(layout.font, &device);
        const QFontMetrics headerMetrics(layout.headerFont, &device);
        const std::vector<int> cells = CellWidths(header, rows, metrics);
        layout.captionsWrap = false;
        layout.widths = ColumnWidths(header, cells,
                                     [&](const QString& caption) { return headerMetrics.horizontalAdvance(caption); });
        if (Total(layout.widths) <= width)
            return layout;
        layout.captionsWrap = true;
        layout.widths =
            ColumnWidths(header, cells, [&](const QString& caption) { return TwoLineWidth(caption, headerMetrics); });
        if (Total(layout.widths) <= width)
            return layout;
        if (smallest) { // the captions break at every blank
            layout.widths =
                ColumnWidths(header, cells, [&](const QString& caption) { return WidestWord(caption, headerMetrics); });
            return layout;
        }
    }
}

namespace {

// Lays the report out from the top of the first page downwards and starts a new page
// whenever the next piece would run into the footer.
class ReportPainter {
public:
    ReportPainter(QPdfWriter& writer, QCPPainter& painter)
        : writer_(writer), painter_(painter), footerFont_(ReportFont(7)) {
        const QRect paint = writer.pageLayout().paintRectPixels(writer.resolution());
        const int footer = LineHeight(footerFont_) * 2;
        area_ = QRect(0, 0, paint.width(), paint.height() - footer);
    }

    void Text(const QString& text, const QFont& font) {
        const int height = LineHeight(font);
        MakeRoom(height);
        painter_.setFont(font);
        painter_.drawText(QRect(area_.left(), y_, area_.width(), height), Qt::AlignLeft | Qt::AlignVCenter,
                          text);
        y_ += height;
    }

    void Space(const QFont& font) { y_ += LineHeight(font) / 2; }

    // Two columns: captions, then their texts.
    void Facts(const std::vector<std::pair<QString, QString>>& facts, const QFont& font) {
        const QFontMetrics metrics(font, &writer_);
        int captionWidth = 0;
        for (const auto& fact : facts)
            captionWidth = std::max(captionWidth, metrics.horizontalAdvance(fact.first));
        const int height = LineHeight(font);
        painter_.setFont(font);
        for (const auto& [caption, text] : facts) {
            MakeRoom(height);
            painter_.drawText(QRect(area_.left(), y_, captionWidth, height), Qt::AlignLeft | Qt::AlignVCenter,
                              caption);
            painter_.drawText(
                QRect(area_.left() + captionWidth + 2 * kTableCellPadding, y_, area_.width(), height),
                Qt::AlignLeft | Qt::AlignVCenter, text);
            y_ += height;
        }
    }

    // The chart as it is shown, scaled to the width of the page, as vector graphics.
    void Chart(QCustomPlot& chart) {
        if (chart.width() <= 0 || chart.height() <= 0)
            return;
        const double scale = std::min(static_cast<double>(area_.width()) / chart.width(),
                                      area_.height() * kChartShareOfPage / chart.height());
        MakeRoom(static_cast<int>(chart.height() * scale) + 1);
        painter_.save();
        painter_.translate(area_.left(), y_);
        painter_.scale(scale, scale);
        chart.toPainter(&painter_, chart.width(), chart.height());
        painter_.restore();
        y_ += static_cast<int>(chart.height() * scale) + 1;
    }

    // A table whose header is drawn again at the top of every page it continues on. The
    // first column is left-aligned, the others (numbers) right-aligned. Where
    // `lastCellColours` gives a row a valid colour, its last cell has that background.
    void Table(const QStringList& header, const std::vector<QStringList>& rows, const QFont& font,
               const std::vector<QColor>& lastCellColours = {}) {
        const TableLayout layout = LayOutTable(header, rows, font, writer_, area_.width());
        const int height = LineHeight(layout.font);
        const int headerHeight = HeaderHeight(header, layout);
        const int headerFlags = layout.captionsWrap ? Qt::AlignBottom | Qt::TextWordWrap : Qt::AlignVCenter;
        const auto drawHeader = [&] {
            DrawRow(header, layout.widths, layout.headerFont, headerHeight, headerFlags);
            painter_.drawLine(QLineF(area_.left(), y_, area_.left() + Total(layout.widths), y_));
        };
        MakeRoom(headerHeight + height);
        drawHeader();
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (MakeRoom(height))
                drawHeader();
            if (r < lastCellColours.size() && lastCellColours[r].isValid())
                FillLastCell(layout.widths, height, lastCellColours[r]);
            DrawRow(rows[r], layout.widths, layout.font, height);
        }
    }

    // What follows begins on a page of its own.
    void NewPage() {
        if (y_ == area_.top())
            return;
        Footer();
        writer_.newPage();
        ++page_;
        y_ = area_.top();
    }

    void Finish() { Footer(); }

private:
    int LineHeight(const QFont& font) const { return QFontMetrics(font, &writer_).height() * 13 / 10; }

    // True when a new page had to begin.
    bool MakeRoom(int height) {
        if (y_ + height <= area_.bottom() || y_ == area_.top())
            return false;
        NewPage();
        return true;
    }

    void FillLastCell(const std::vector<int>& widths, int height, const QColor& colour) {
        if (widths.empty())
            return;
        const int x = area_.left() + std::accumulate(widths.begin(), widths.end() - 1, 0);
        painter_.fillRect(QRect(x, y_, widths.back(), height), colour);
    }

    void Footer() {
        painter_.setFont(footerFont_);
        const int height = LineHeight(footerFont_);
        painter_.drawText(QRect(area_.left(), area_.bottom() + height, area_.width(), height),
                          Qt::AlignRight | Qt::AlignVCenter, QString::number(page_));
    }

    // The header's height: its captions broken where they do not fit their column.
    int HeaderHeight(const QStringList& header, const TableLayout& layout) const {
        const int line = LineHeight(layout.font);
        if (!layout.captionsWrap)
            return line;
        const QFontMetrics metrics(layout.headerFont, &writer_);
        int lines = 1;
        for (int c = 0; c < std::min<int>(header.size(), static_cast<int>(layout.widths.size())); ++c) {
            const int inner = layout.widths[static_cast<std::size_t>(c)] - 2 * kTableCellPadding;
            const QRect text = metrics.boundingRect(QRect(0, 0, inner, 100 * line), Qt::TextWordWrap, header[c]);
            lines = std::max(lines, (text.height() + metrics.height() - 1) / metrics.height());
        }
        return lines * line;
    }

    void DrawRow(const QStringList& cells, const std::vector<int>& widths, const QFont& font, int height,
                 int textFlags = Qt::AlignVCenter) {
        painter_.setFont(font);
        int x = area_.left();
        for (std::size_t c = 0; c < widths.size(); ++c) {
            const QRect cell(x + kTableCellPadding, y_, widths[c] - 2 * kTableCellPadding, height);
            const Qt::Alignment align = c == 0 ? Qt::AlignLeft : Qt::AlignRight;
            painter_.drawText(cell, static_cast<int>(align) | textFlags,
                              static_cast<int>(c) < cells.size() ? cells[static_cast<int>(c)] : QString());
            x += widths[c];
        }
        y_ += height;
    }

    QPdfWriter& writer_;
    QCPPainter& painter_;
    QFont footerFont_;
    QRect area_;
    int y_ = 0;
    int page_ = 1;
};

// The page of tests: the curves overlaid, as the Tests window shows them, the results, the
// evaluation of each test with why figures are missing, and the figures over the series.
void DrawTestsPage(ReportPainter& report, const TestsPage& tests, const QFont& text, const QFont& heading) {
    report.NewPage();
    report.Text(tests.heading, heading);
    report.Space(text);
    TestCurvesPlot curves(nullptr);
    curves.resize(kCurvesWidth, kCurvesHeight);
    curves.SetTitles(tests.timeTitle, QString());
    for (const TestResult& result : tests.series)
        curves.AddFinished(result, tests.curveName + QLatin1Char(' ') + QString::number(result.number));
    report.Chart(curves);
    report.Space(text);
    const QFont table = ReportFont(7.5);
    report.Table(tests.header, tests.rows, table, tests.verdictColours);
    report.Space(text);
    report.Text(tests.evaluationHeading, ReportFont(text.pointSizeF(), true));
    report.Table(tests.evaluationHeader, tests.evaluationRows, table);
    for (const QString& note : tests.evaluationNotes)
        report.Text(note, table);
    report.Space(text);
    for (const QString& line : tests.judgement)
        report.Text(line, table);
    report.Space(text);
    for (const QString& line : tests.figures.split(QLatin1Char('\n')))
        report.Text(line, text);
}

} // namespace

std::string WriteReportPdf(const QString& path, const ReportContent& content, QCustomPlot& chart) {
    // Drawn into memory, then saved as any file the user names: never through another
    // user's link, never half a report in place of the old one.
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    QPdfWriter writer(&pdf);
    writer.setTitle(content.title);
    writer.setCreator(content.title);
    // The chart's fonts and lines are laid out for the screen: the page counts in the
    // same units, so that the chart keeps its proportions.
    SetUpReportPage(writer, chart.logicalDpiX());
    QCPPainter painter;
    const std::string notDrawn = "The report could not be written to " + Std(path) + ": the page could not be drawn.";
    if (!painter.begin(&writer))
        return notDrawn;
    painter.setMode(QCPPainter::pmVectorized);

    ReportPainter report(writer, painter);
    const QFont text = ReportFont(9);
    const QFont heading = ReportFont(11, true);
    report.Text(content.title, ReportFont(14, true));
    report.Text(content.createdAt, text);
    report.Space(text);
    report.Facts(content.facts, text);
    report.Space(text);
    report.Chart(chart);
    report.Space(text);
    report.Text(content.statisticsHeading, heading);
    report.Table(content.statisticsHeader, content.statisticsRows, text);
    report.Space(text);
    report.Text(content.dataSetHeading, heading);
    report.Table(content.dataSetHeader, content.dataSetRows, ReportFont(7.5));
    if (content.tests)
        DrawTestsPage(report, *content.tests, text, heading);
    report.Finish();
    if (!painter.end() || pdf.data().isEmpty())
        return notDrawn;
    const SaveResult saved =
        SaveFileReplacing(Std(path), std::string_view(pdf.data().constData(), static_cast<std::size_t>(pdf.size())));
    return saved ? std::string() : saved.error;
}

} // namespace kantrel::ui
