#pragma once

// The Tests window beside the main window: the settings of a test (stored at once, as
// every setting), Arm and Stop, the curve of the running test over the earlier tests of
// the series, a table of results with the verdict coloured, the figures of the peaks over
// the series, Copy and Save. It is not modal; what it shows is given to it, and it tells
// when the operator asks for something (signals). The part under test, entered beside
// Arm and Stop (also while armed, for the next part), names each test as it finishes; the
// table shows a Part column only when a test of the series names one.

#include <QHash>
#include <QWidget>
#include <array>
#include <span>
#include <string_view>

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
// The figures of the peaks over the series (interrupted tests left out) and, where the
// tests were judged, how many got each verdict; empty without tests.
QString TestSeriesFigures(std::span<const TestResult> series);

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
        kFields
    };

    explicit TestsWindow(QWidget* owner);

    // The setting controls as the settings hold them; the levels that follow the nominal
    // value show it as their placeholder.
    void ShowSetup(double nominalValue);
    void ShowState(bool armed, bool running, int testsInSeries);
    void ShowHint(std::string_view text);
    void ShowRunning(std::span<const float> curve, std::int64_t preTriggerPoints);
    // The results of the series: the table and the figures follow `series`, whose newest
    // `added` tests are new since the last call.
    void ShowResults(std::span<const TestResult> series, std::size_t added, std::string_view unit);
    void ClearSeries();
    // The part under test as entered, without the blanks around it; empty: none named.
    std::string PartUnderTest() const;

    QComboBox* Direction = nullptr;
    std::array<QLineEdit*, kFields> Entries{};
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

private:
    void CreateControls();
    QLayout* CreateSetupControls();
    void DirectionChosen(int index);
    void EntryFinished(Field field);
    void ShowCaptions(std::string_view unit, bool withPart);
    QString Translated(std::string_view text);

    QHash<QString, QString> translations_;
    double nominal_ = 0.0;
};

} // namespace kantrel::ui
