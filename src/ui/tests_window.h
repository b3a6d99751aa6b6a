#pragma once

// The Tests window beside the main window: the settings of a test (stored at once, as
// every setting), Arm and Stop, the curve of the running test over the earlier tests of
// the series, a table of results with the verdict coloured, the figures of the peaks over
// the series, Copy and Save. It is not modal; what it shows is given to it, and it tells
// when the operator asks for something (signals). The part under test, entered beside
// Arm and Stop (also while armed, for the next part), names each test as it finishes; the
// table shows a Part column only when a test of the series names one.
//
// The evaluation of each test (test_evaluation.h): its window's bounds ("300" ms or "20%",
// empty for the test's start and end), the drop that makes a peak, the sample's width and
// the figure the peak limits judge. The table shows the evaluation's figures before the
// verdict (and per width when a width was given); a row whose figures are missing says
// why in its tooltip. An entry that is not valid stays red and unstored, and the window
// cannot be armed until it is mended.

#include <QHash>
#include <QWidget>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/test_results_text.h"
#include "measure/test_detector.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kantrel::ui {

class TestCurvesPlot;

// The background of a verdict's cell: green for PASS, red for the others.
QColor TestVerdictColour(Verdict verdict);
// The figures over the series (interrupted tests left out), a line per figure: the peak,
// then the average and the peaks median when a test has them or the limits judge them.
// Tests without the figure count as missing in its line. Where tests were judged, the line
// of the figure `limitsOn` names ends with how many got each verdict. Empty without tests.
QString TestSeriesFigures(std::span<const TestResult> series, LimitsOn limitsOn = LimitsOn::Peak);

// Why figures of a test's evaluation (and a verdict judged by one) are missing, in the
// user's language; empty when none is.
QString EvaluationGapText(const TestEvaluation& evaluation);

// The cells of a test as the window and the report show them: figures with the region's
// decimal separator, how the test ended and its verdict in the user's language.
std::vector<std::string> ShownTestCells(const TestResult& result, const TestColumns& columns);

class TestsWindow : public QWidget {
    Q_OBJECT

public:
    // The settings entries, in the order of the window.
    enum Field {
        kStart,
        kPreTrigger,
        kBreakDrop,
        kBreakArm,
        kStop,
        kStopHold,
        kMaxTime,
        kLowLimit,
        kHighLimit,
        kBreakLowLimit,
        kBreakHighLimit,
        kEvalStart,
        kEvalEnd,
        kPeakDrop,
        kWidth,
        kFields
    };

    explicit TestsWindow(QWidget* owner);

    // The setting controls as the settings hold them; the levels that follow the nominal
    // value show it as their placeholder.
    void ShowSetup(double nominalValue);
    void ShowState(bool armed, bool running, int testsInSeries);
    void ShowHint(std::string_view text);
    // A hint already translated (with its figures in it): shown as it is.
    void ShowTranslatedHint(const QString& text);
    void ShowRunning(std::span<const float> curve, std::int64_t preTriggerPoints);
    // The results of the series: the table and the figures follow `series`, whose newest
    // `added` tests are new since the last call.
    // `limitsOn` is the figure the series was judged by.
    void ShowResults(std::span<const TestResult> series, std::size_t added, std::string_view unit,
                     LimitsOn limitsOn = LimitsOn::Peak);
    void ClearSeries();
    // The part under test as entered, without the blanks around it; empty: none named.
    std::string PartUnderTest() const;
    // Whether an entry holds a text that was refused (and is not stored).
    bool HasInvalidEntry() const;

    QComboBox* Direction = nullptr;
    QComboBox* LimitsOnChoice = nullptr; // in the order of LimitsOn
    std::array<QLineEdit*, kFields> Entries{};
    std::array<QLabel*, kFields> Captions{};
    QLabel* Hint = nullptr;
    QPushButton* Arm = nullptr;
    QPushButton* StopTest = nullptr;
    QLineEdit* Part = nullptr;
    QLabel* State = nullptr;
    TestCurvesPlot* Curves = nullptr;
    QTableWidget* Results = nullptr;
    QLabel* SeriesFigures = nullptr;
    QPushButton* Copy = nullptr;
    QPushButton* Save = nullptr;

signals:
    void ArmClicked();
    void StopClicked();
    void CopyClicked();
    void SaveClicked();
    // The operator changed a setting (it is stored already).
    void SetupChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    QLayout* CreateSetupControls();
    void SetKeys();
    void DirectionChosen(int index);
    void LimitsOnChosen(int index);
    void ShowLimitCaptions();
    void EntryFinished(Field field);
    // Store the entry's text as the field's value; false (the hint saying why) when refused.
    bool StoreNumberEntry(Field field, const std::string& text);
    bool StoreBoundEntry(Field field, const std::string& text);
    void MarkInvalid(Field field, bool invalid);
    void ShowCaptions(std::string_view unit, const TestColumns& columns);
    void ShowRow(int row, const TestResult& result, const TestColumns& columns);
    QString Translated(std::string_view text);

    QHash<QString, QString> translations_;
    double nominal_ = 0.0;
    std::array<bool, kFields> invalid_{};
    TestColumns shown_; // the columns the table has
};

} // namespace kantrel::ui
