#pragma once

// What the report of the data sets holds, as the texts it prints: the program and its
// version, the date and time, the instrument (when one is connected), the averaging time,
// the figures of the statistics with the limits, and the data sets with their verdict
// while limits are in effect; and when the Tests window holds a series, a page of tests.

#include <QColor>
#include <QString>
#include <QStringList>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "measure/data_set_statistics.h"
#include "measure/test_detector.h"

namespace kantrel::ui {

class TForm1;

// The results of the series as the Tests window lists them, the figures over the series
// and the curves overlaid. The page has no room for every column in one table: the
// evaluation's figures (those before the verdict in the window) get a table of their own,
// each row beginning with the test's number.
struct TestsPage {
    QString heading;
    QStringList header;
    std::vector<QStringList> rows;
    std::vector<QColor> verdictColours; // the last cell's background per row; invalid: none
    QString evaluationHeading;
    QStringList evaluationHeader;
    std::vector<QStringList> evaluationRows;
    // Why tests lack figures of the evaluation, one line per reason with the tests' numbers.
    QStringList evaluationNotes;
    // What the tests were judged and evaluated with (limits, the figure they judge, the
    // evaluation window, the width), so that the report reads without the day's settings.
    QStringList judgement;
    QString figures; // a line per figure
    std::span<const TestResult> series; // the tests themselves, for their curves
    QString curveName;                  // "Test", before each test's number in the legend
    QString timeTitle;
};

struct ReportContent {
    QString title;
    QString createdAt;
    std::vector<std::pair<QString, QString>> facts; // caption, text
    QString statisticsHeading;
    QStringList statisticsHeader; // an empty caption, then the value columns
    std::vector<QStringList> statisticsRows;
    QString dataSetHeading;
    QStringList dataSetHeader; // the list's captions (and "Verdict")
    std::vector<QStringList> dataSetRows;
    std::optional<TestsPage> tests; // none without a series of tests
};

// The content refers to the form's series of tests: write it before the series changes.
ReportContent CollectReport(const TForm1& form, const DataSetStatistics& statistics);

// The captions of the list's five value columns.
QStringList ValueColumnCaptions(const TForm1& form);

} // namespace kantrel::ui
