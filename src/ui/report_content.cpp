/*
 * Collects the texts of the window's report: a title and creation time, facts on where the data
 * came from, a statistics table, the data sets the list shows with an optional verdict column, and
 * a tests page. CollectReport fills one ReportContent in a fixed order, and each Add step writes
 * only its own fields. CollectTests gives no page when there is no Tests window or its series is
 * empty. Every caption passes through Translate, so the report follows the language chosen at the
 * time of the call.
 */
#include "ui/report_content.h"

#include <QLabel>
#include <algorithm>

#include "core/date_time.h"
#include "core/ports.h"
#include "core/value_text.h"
#include "device/link_flags.h"
#include "files/test_results_text.h"
#include "measure/device_parameters.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "ui/data_set_list.h"
#include "ui/data_sets_on_show.h"
#include "ui/form1.h"
#include "ui/qt_text.h"
#include "ui/tests_feature.h"
#include "ui/tests_window.h"

namespace kantrel::ui {

namespace {

QString Translated(std::string_view text) {
    return Q(Translate(text));
}

// The current time from the clock port, written as the regional short date and long time with one
// space between them.
QString NowText() {
    const CivilDateTime now = DecodeDateTime(clock().Now());
    return Q(regional().FormatShortDate(now) + " " + regional().FormatLongTime(now));
}

// "100 ms" of the sample-rate item "100 ms |   10 Hz".
QString AveragingTime(int rateIndex) {
    // An index below 0 takes the first item and one past the end takes the last. Item "100 ms |
    // 10 Hz" yields the text before '|', trimmed: "100 ms".
    const int index = std::clamp(rateIndex, 0, kSampleRateCount - 1);
    return QString::fromLatin1(kSampleRateItems[static_cast<std::size_t>(index)])
        .section(QLatin1Char('|'), 0, 0)
        .trimmed();
}

// A data file's header names its averaging as "(100ms)": shown like the window's item,
// or as it stands when it is none of them.
QString AveragingOfHeader(const std::string& word) {
    const QString text = Q(word);
    // "(100ms)" has 7 characters, so mid(1, 3) gives "100", which is compared with
    // AveragingCountFor of each index in turn.
    if (text.startsWith(QLatin1Char('(')) && text.endsWith(QStringLiteral("ms)"))) {
        bool number = false;
        const int count = text.mid(1, text.size() - 4).toInt(&number);
        // The loop stops at once when the text between the brackets is not a number.
        for (int index = 0; number && index < kSampleRateCount; ++index)
            if (AveragingCountFor(index) == count)
                return AveragingTime(index);
    }
    // A header with no bracketed number, or a count no item has, is shown unchanged.
    return text;
}

void AddFacts(ReportContent& report, const TForm1& form) {
    // Loaded data sets are the file's: neither the instrument connected now nor today's
    // averaging time made them; the file tells its unit.
    if (form.dataLoadedFromFile) {
        // The early return keeps out the connected instrument's identity and the averaging time
        // selected now.
        report.facts.emplace_back(Translated("Data"), Translated("loaded from a file"));
        report.facts.emplace_back(Translated("Unit:"), Q(ListedUnit(*form.listModel)));
        if (!form.loadedAveraging.empty())
            report.facts.emplace_back(Translated("Averaging time:"), AveragingOfHeader(form.loadedAveraging));
        return;
    }
    // The identity as the window shows it, with its captions.
    if (instrumentConnected.load() && IsComplete()) {
        for (const auto& [caption, value] :
             {std::pair{form.Label2, form.Label1}, std::pair{form.Label9, form.SerialDev},
              std::pair{form.Label11, form.SerialSens}, std::pair{form.Label4, form.NomVal}})
            report.facts.emplace_back(caption->text(), value->text());
    }
    // Added for live data whether or not an instrument is connected.
    report.facts.emplace_back(Translated("Averaging time:"), AveragingTime(sampleRateIndex));
}

void AddStatistics(ReportContent& report, const TForm1& form, const DataSetStatistics& statistics) {
    report.statisticsHeading = Translated("Statistics");
    // The leading empty cell stands above the column of row captions.
    report.statisticsHeader = QStringList{QString()} + ValueColumnCaptions(form);
    // Numbers use the regional decimal separator; only the row caption is translated.
    for (const StatisticsLine& line : StatisticsLines(statistics, regional().DecimalSeparator())) {
        QStringList row{Translated(line.caption)};
        for (const std::string& cell : line.cells)
            row.append(Q(cell));
        report.statisticsRows.push_back(std::move(row));
    }
}

void AddDataSets(ReportContent& report, const TForm1& form, const std::optional<Limits>& limits) {
    report.dataSetHeading = Translated("Data sets");
    for (int column = 0; column < DataSetListModel::kColumns; ++column)
        report.dataSetHeader.append(form.listModel->ShownCaption(column));
    // The verdict column exists only when limits were given, and every row then gets a verdict
    // cell.
    if (limits)
        report.dataSetHeader.append(Translated("Verdict"));
    // Each verdict text is looked up once, not once per data set.
    QString verdictTexts[4];
    const std::string separator = regional().DecimalSeparator();
    DataSetsOnShow(*form.listModel).ForEach([&](const DataSetTexts& texts) {
        QStringList row;
        // Each row shows the list's texts with their padding trimmed.
        for (const std::string_view text : texts)
            row.append(Q(text).trimmed());
        if (limits) {
            // The verdict judges the first value column. Its separator is first turned into the
            // regional one, and a text that still does not parse gets the Invalid verdict.
            std::string valueText(texts[kFirstValueText]);
            ToLocaleSeparator(valueText, separator); // a loaded file's separator
            const std::optional<double> value = ParseValueText(valueText, separator);
            const Verdict verdict = value ? Judge(*value, *limits) : Verdict::Invalid;
            QString& text = verdictTexts[static_cast<int>(verdict)];
            if (text.isEmpty())
                text = Translated(VerdictText(verdict));
            row.append(text);
        }
        report.dataSetRows.push_back(std::move(row));
    });
}

// The cells of a test's row split into those of the results (the fixed columns and the
// verdict) and those of its evaluation (after the test's number).
struct SplitRow {
    QStringList results, evaluation;
};
template <typename Text>
SplitRow SplitColumns(const std::vector<std::string>& cells, std::size_t fixed, Text text) {
    SplitRow split;
    split.evaluation.append(text(cells.front()));
    for (std::size_t c = 0; c < cells.size(); ++c)
        (c < fixed || c + 1 == cells.size() ? split.results : split.evaluation).append(text(cells[c]));
    return split;
}

// "No peak in the evaluation window. Tests 4, 7, 9": the tests of a reason, in their order.
QStringList EvaluationNotes(std::span<const TestResult> series) {
    constexpr std::size_t kNumbersShown = 20;
    std::vector<std::pair<QString, std::vector<int>>> reasons;
    for (const TestResult& result : series) {
        const QString why = EvaluationGapText(result.evaluation);
        if (why.isEmpty())
            continue;
        auto found = std::find_if(reasons.begin(), reasons.end(),
                                  [&](const auto& reason) { return reason.first == why; });
        if (found == reasons.end())
            found = reasons.insert(reasons.end(), {why, {}});
        found->second.push_back(result.number);
    }
    QStringList notes;
    for (const auto& [reason, numbers] : reasons) {
        QStringList shown;
        // At most 20 numbers are listed. With 25 tests the note ends "…, 20, … (25)", the total
        // count in brackets.
        for (std::size_t k = 0; k < std::min(numbers.size(), kNumbersShown); ++k)
            shown.append(QString::number(numbers[k]));
        if (numbers.size() > kNumbersShown)
            shown.append(QStringLiteral("\u2026 (%1)").arg(numbers.size()));
        notes.append(reason + QLatin1Char(' ') + Translated("Tests") + QLatin1Char(' ') +
                     shown.join(QStringLiteral(", ")));
    }
    return notes;
}

// The judged figure as the Tests window's choice names it.
std::string_view LimitsOnCaption(std::string_view text) {
    // A text that names no known figure falls back to Peak.
    switch (ParseLimitsOn(text).value_or(LimitsOn::Peak)) {
    case LimitsOn::Average:
        return "Average";
    case LimitsOn::PeaksMedian:
        return "Median of the peaks";
    case LimitsOn::Peak:
        break;
    }
    return "Peak";
}

// "Limits apply to: Peak,  Low limit [N]: 250,  ..." and "Evaluation start: 20%,  ..." for each
// judgement the series' tests were taken with, naming the tests when there was more than one.
QStringList JudgementLines(std::span<const TestResult> series, const std::string& unit) {
    // Tests with identical judgement cells share a single entry, in order of first appearance; a
    // test without a judgement is skipped, and no tests with one give no lines.
    const std::vector<std::string> captions = TestJudgementCaptions(unit);
    std::vector<std::pair<std::vector<std::string>, std::vector<int>>> judgements;
    for (const TestResult& result : series) {
        if (!result.judgedBy)
            continue;
        std::vector<std::string> cells = TestJudgementCells(result.judgedBy, regional().DecimalSeparator());
        auto found = std::find_if(judgements.begin(), judgements.end(),
                                  [&](const auto& judgement) { return judgement.first == cells; });
        if (found == judgements.end())
            found = judgements.insert(judgements.end(), {std::move(cells), {}});
        found->second.push_back(result.number);
    }
    QStringList lines;
    for (const auto& [cells, numbers] : judgements) {
        QStringList parts;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            QString cell = Q(cells[c]);
            // Cell 0 holds the judged figure, written out as the Tests window names it.
            if (c == 0)
                cell = Translated(LimitsOnCaption(cells[c]));
            else if (cell.isEmpty())
                cell = c == 5   ? Translated("start of the test")
                       : c == 6 ? Translated("end of the test")
                                : Translated("none");
            parts.append(Translated(captions[c]) + QStringLiteral(": ") + cell);
        }
        // The limits on one line, the evaluation on the next: a line of the page is not wrapped.
        QString limits = parts.mid(0, 5).join(QStringLiteral(",  "));
        // The test numbers are prefixed only when judgements differ; with one judgement every
        // judged test shares it.
        if (judgements.size() > 1) {
            QStringList shown;
            for (const int number : numbers)
                shown.append(QString::number(number));
            limits = Translated("Tests") + QLatin1Char(' ') + shown.join(QStringLiteral(", ")) +
                     QStringLiteral(":  ") + limits;
        }
        lines.append(limits);
        lines.append(QStringLiteral("    ") + parts.mid(5).join(QStringLiteral(",  ")));
    }
    return lines;
}

std::optional<TestsPage> CollectTests(const TForm1& form) {
    // No Tests window or an empty series gives the report no tests page.
    if (!form.tests || form.tests->Series().empty())
        return std::nullopt;
    const std::vector<TestResult>& series = form.tests->Series();
    TestsPage page;
    page.heading = Translated("Tests");
    page.evaluationHeading = Translated("Evaluation");
    const TestColumns columns = TestColumnsOf(series);
    // Captions carry no unit until the instrument's parameters are complete.
    const std::string unit = IsComplete() ? deviceParameters.unitText : "";
    // The evaluation's columns come after the fixed ones, before the verdict.
    const std::size_t fixed = TestResultCaptions(unit, TestColumns{columns.part}).size() - 1;
    SplitRow header = SplitColumns(TestResultCaptions(unit, columns), fixed,
                                   [](const std::string& caption) { return Translated(caption); });
    page.header = std::move(header.results);
    page.evaluationHeader = std::move(header.evaluation);
    for (const TestResult& result : series) {
        const std::vector<std::string> cells = ShownTestCells(result, columns);
        SplitRow row = SplitColumns(cells, fixed, [](const std::string& cell) { return Q(cell).trimmed(); });
        page.rows.push_back(std::move(row.results));
        page.evaluationRows.push_back(std::move(row.evaluation));
        // A test without a verdict gets a default QColor.
        page.verdictColours.push_back(result.verdict ? TestVerdictColour(*result.verdict) : QColor());
    }
    page.evaluationNotes = EvaluationNotes(series);
    page.judgement = JudgementLines(series, unit);
    // Figures follow the detector's current limitsOn setting, not that stored with each test.
    page.figures = TestSeriesFigures(series, form.tests->Detector().Settings().limitsOn);
    page.series = series;
    page.curveName = Translated("Test");
    page.timeTitle = Translated("ms from the start");
    return page;
}

} // namespace

QStringList ValueColumnCaptions(const TForm1& form) {
    QStringList captions;
    // One caption per value column, starting at kFirstValueText, as the list currently shows it.
    for (int c = 0; c < kValueColumns; ++c)
        captions.append(form.listModel->ShownCaption(kFirstValueText + c));
    return captions;
}

ReportContent CollectReport(const TForm1& form, const DataSetStatistics& statistics) {
    ReportContent report;
    // As the window's caption names the program.
    report.title = QStringLiteral("KANTREL 731 USB (Version: ") + TForm1::GetVersionText() + QLatin1Char(')');
    report.createdAt = NowText();
    AddFacts(report, form);
    AddStatistics(report, form, statistics);
    AddDataSets(report, form, statistics.limits);
    // Runs last; an absent page leaves report.tests empty.
    report.tests = CollectTests(form);
    return report;
}

} // namespace kantrel::ui
