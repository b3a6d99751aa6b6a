#pragma once

// The report as a PDF file: A4 upright, the chart drawn as vector graphics as it is shown,
// the figures, and the data sets as a table over as many pages as they need, its header
// repeated on every page.

#include <QFont>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class QCustomPlot;
class QPaintDevice;
class QPdfWriter;

namespace kantrel::ui {

struct ReportContent;

// A4 upright with the report's margins, counting in units of `dotsPerInch`.
void SetUpReportPage(QPdfWriter& writer, int dotsPerInch);

// How a table is set: every column as wide as its widest cell and its caption, the
// captions on one line or, when the table would not fit the width so, broken at their
// blanks; a table still too wide gets smaller type. No column is narrower than what it
// shows: a table too wide even in the smallest type runs into the margin rather than
// cutting a cell.
struct TableLayout {
    QFont font;
    QFont headerFont;
    std::vector<int> widths; // per column, the padding on both sides included
    bool captionsWrap = false;
};
constexpr int kTableCellPadding = 4;
TableLayout LayOutTable(const QStringList& header, const std::vector<QStringList>& rows, const QFont& font,
                        QPaintDevice& device, int width);

// Empty, or the message that says why the report could not be written, naming the file.
std::string WriteReportPdf(const QString& path, const ReportContent& content, QCustomPlot& chart);

} // namespace kantrel::ui
