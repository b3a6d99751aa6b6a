#include "ui/tests_window.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "core/ports.h"
#include "core/value_text.h"
#include "files/test_results_text.h"
#include "measure/data_set_statistics.h"
#include "measure/format_value.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "ui/form1.h"
#include "ui/qt_text.h"
#include "ui/test_curves_plot.h"

namespace kantrel::ui {

namespace {

constexpr double kAny = std::numeric_limits<double>::infinity();

struct FieldInfo {
    std::string_view caption;
    std::string_view key;
    bool optional; // empty switches it off (or lets it follow the nominal value)
    bool integer;
    double min, max;
};

const FieldInfo kFieldInfo[TestsWindow::kFields] = {
    {"Start level", "TestStartLevel", true, false, -kAny, kAny},
    {"Pre-trigger (ms)", "TestPreTriggerMs", false, true, 0, static_cast<double>(kMaxPreTriggerMs)},
    {"Break drop (%)", "TestBreakDrop", false, false, 0, 99},
    {"Break activation level", "TestBreakArm", true, false, -kAny, kAny},
    {"Stop level", "TestStopLevel", true, false, -kAny, kAny},
    {"Stop level hold (ms)", "TestStopHoldMs", false, true, 0, static_cast<double>(kMaxTestMsLimit)},
    {"Max. test time (ms)", "TestMaxMs", false, true, 1, static_cast<double>(kMaxTestMsLimit)},
    {"Low limit of the peak", "TestLimitLow", true, false, -kAny, kAny},
    {"High limit of the peak", "TestLimitHigh", true, false, -kAny, kAny},
    {"Low limit of the break", "TestBreakLimitLow", true, false, -kAny, kAny},
    {"High limit of the break", "TestBreakLimitHigh", true, false, -kAny, kAny},
};

std::optional<double> FieldValue(TestsWindow::Field field) {
    const TestSetup& t = settings.Tests;
    switch (field) {
    case TestsWindow::kStart:
        return t.TestStartLevel;
    case TestsWindow::kPreTrigger:
        return t.TestPreTriggerMs;
    case TestsWindow::kBreakDrop:
        return t.TestBreakDrop;
    case TestsWindow::kBreakArm:
        return t.TestBreakArm;
    case TestsWindow::kStop:
        return t.TestStopLevel;
    case TestsWindow::kStopHold:
        return t.TestStopHoldMs;
    case TestsWindow::kMaxTime:
        return t.TestMaxMs;
    case TestsWindow::kLowLimit:
        return t.TestLimitLow;
    case TestsWindow::kHighLimit:
        return t.TestLimitHigh;
    case TestsWindow::kBreakLowLimit:
        return t.TestBreakLimitLow;
    case TestsWindow::kBreakHighLimit:
        return t.TestBreakLimitHigh;
    case TestsWindow::kFields:
        break;
    }
    return std::nullopt;
}

void SetFieldValue(TestsWindow::Field field, std::optional<double> value) {
    TestSetup& t = settings.Tests;
    switch (field) {
    case TestsWindow::kStart:
        t.TestStartLevel = value;
        break;
    case TestsWindow::kPreTrigger:
        t.TestPreTriggerMs = static_cast<int>(*value);
        break;
    case TestsWindow::kBreakDrop:
        t.TestBreakDrop = *value;
        break;
    case TestsWindow::kBreakArm:
        t.TestBreakArm = value;
        break;
    case TestsWindow::kStop:
        t.TestStopLevel = value;
        break;
    case TestsWindow::kStopHold:
        t.TestStopHoldMs = static_cast<int>(*value);
        break;
    case TestsWindow::kMaxTime:
        t.TestMaxMs = static_cast<int>(*value);
        break;
    case TestsWindow::kLowLimit:
        t.TestLimitLow = value;
        break;
    case TestsWindow::kHighLimit:
        t.TestLimitHigh = value;
        break;
    case TestsWindow::kBreakLowLimit:
        t.TestBreakLimitLow = value;
        break;
    case TestsWindow::kBreakHighLimit:
        t.TestBreakLimitHigh = value;
        break;
    case TestsWindow::kFields:
        break;
    }
}

QString EntryText(const std::optional<double>& value) {
    return value ? Q(FormatLimit(*value, regional().DecimalSeparator())) : QString();
}

// The value text without the blanks that align it in the list.
QString Figure(double value) {
    return Q(FormatValue(value)).trimmed();
}

} // namespace

QColor TestVerdictColour(Verdict verdict) {
    return verdict == Verdict::Pass ? QColor(170, 230, 170) : QColor(250, 170, 170);
}

QString TestSeriesFigures(std::span<const TestResult> series) {
    StatisticsAccumulator peaks;
    std::array<int, 4> verdicts{}; // PASS, LOW, HIGH, INVALID
    bool judged = false;
    for (const TestResult& result : series) {
        if (result.end == TestEnd::Interrupted)
            continue; // its peak is the highest reading before it stopped short
        peaks.Add(result.peak);
        if (result.verdict) {
            judged = true;
            ++verdicts[static_cast<std::size_t>(*result.verdict)];
        }
    }
    const Statistics s = peaks.Result();
    if (s.n == 0)
        return {};
    QString text = Q(Translate("Peak")) + QStringLiteral(":  n ") + QString::number(s.n) + QStringLiteral(",  ") +
                   Q(Translate("mean")) + QLatin1Char(' ') + Figure(s.mean);
    if (s.stdDev)
        text += QStringLiteral(",  s ") + Figure(*s.stdDev);
    text += QStringLiteral(",  min ") + Figure(s.min) + QStringLiteral(",  max ") + Figure(s.max);
    if (!judged)
        return text;
    // The verdicts are the tests' own, judged by the peak and the break value.
    for (const Verdict verdict : {Verdict::Pass, Verdict::Low, Verdict::High, Verdict::Invalid}) {
        const int count = verdicts[static_cast<std::size_t>(verdict)];
        if (count > 0 || verdict != Verdict::Invalid)
            text += (verdict == Verdict::Pass ? QStringLiteral(";  ") : QStringLiteral(",  ")) +
                    Q(VerdictText(verdict)) + QLatin1Char(' ') + QString::number(count);
    }
    return text;
}

TestsWindow::TestsWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("TestsWindow"));
    setWindowTitle(Translated("Tests"));
    CreateControls();
    resize(900, 760);
}

QLayout* TestsWindow::CreateSetupControls() {
    Direction = new QComboBox(this);
    Direction->setObjectName(QStringLiteral("Direction"));
    Direction->addItems({Translated("Pull (rising)"), Translated("Compression (falling)")});
    connect(Direction, &QComboBox::activated, this,
            [this](int index) { TForm1::Safely([&] { DirectionChosen(index); }); });

    auto* left = new QFormLayout;
    auto* right = new QFormLayout;
    left->addRow(Translated("Direction"), Direction);
    for (int f = 0; f < kFields; ++f) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(Q(kFieldInfo[f].key));
        Entries[static_cast<std::size_t>(f)] = edit;
        (f < kMaxTime ? left : right)->addRow(Translated(kFieldInfo[f].caption), edit);
        const Field field = static_cast<Field>(f);
        connect(edit, &QLineEdit::editingFinished, this,
                [this, field] { TForm1::Safely([&] { EntryFinished(field); }); });
    }
    Hint = new QLabel(this);
    Hint->setObjectName(QStringLiteral("Hint"));
    Hint->setWordWrap(true);
    QPalette red = Hint->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Hint->setPalette(red);
    right->addRow(Hint);

    auto* setup = new QHBoxLayout;
    setup->addLayout(left, 1);
    setup->addSpacing(16);
    setup->addLayout(right, 1);
    return setup;
}

void TestsWindow::CreateControls() {
    QLayout* setup = CreateSetupControls();

    Arm = new QPushButton(Translated("Arm"), this);
    Arm->setObjectName(QStringLiteral("Arm"));
    StopTest = new QPushButton(Translated("Stop"), this);
    StopTest->setObjectName(QStringLiteral("StopTest"));
    auto* partCaption = new QLabel(Translated("Part"), this);
    Part = new QLineEdit(this);
    Part->setObjectName(QStringLiteral("Part"));
    Part->setMinimumWidth(160);
    partCaption->setBuddy(Part);
    State = new QLabel(this);
    State->setObjectName(QStringLiteral("State"));
    Copy = new QPushButton(Translated("Copy"), this);
    Copy->setObjectName(QStringLiteral("Copy"));
    Save = new QPushButton(Translated("Save\u2026"), this);
    Save->setObjectName(QStringLiteral("Save"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Arm);
    buttons->addWidget(StopTest);
    buttons->addSpacing(16);
    buttons->addWidget(partCaption);
    buttons->addWidget(Part);
    buttons->addSpacing(16);
    buttons->addWidget(State, 1);
    buttons->addWidget(Copy);
    buttons->addWidget(Save);

    Curves = new TestCurvesPlot(this);
    Curves->setObjectName(QStringLiteral("Curves"));
    Curves->setMinimumHeight(240);
    Curves->SetTitles(Translated("ms from the start"), QString());

    Results = new QTableWidget(this);
    Results->setObjectName(QStringLiteral("Results"));
    Results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Results->verticalHeader()->setVisible(false);
    Results->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    SeriesFigures = new QLabel(this);
    SeriesFigures->setObjectName(QStringLiteral("SeriesFigures"));
    SeriesFigures->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(setup);
    layout->addLayout(buttons);
    layout->addWidget(Curves, 3);
    layout->addWidget(Results, 2);
    layout->addWidget(SeriesFigures);

    connect(Arm, &QPushButton::clicked, this, [this] { emit ArmClicked(); });
    connect(StopTest, &QPushButton::clicked, this, [this] { emit StopClicked(); });
    connect(Copy, &QPushButton::clicked, this, [this] { emit CopyClicked(); });
    connect(Save, &QPushButton::clicked, this, [this] { emit SaveClicked(); });
    ShowState(false, false, 0);
}

QString TestsWindow::Translated(std::string_view text) {
    const QString key = Q(text);
    auto found = translations_.constFind(key);
    if (found == translations_.constEnd())
        found = translations_.insert(key, Q(Translate(text)));
    return *found;
}

void TestsWindow::ShowSetup(double nominalValue) {
    nominal_ = nominalValue;
    Direction->setCurrentIndex(settings.Tests.TestDirection);
    const TestSettings effective = TestSettingsFromSetup(settings.Tests, nominalValue);
    for (int f = 0; f < kFields; ++f) {
        QLineEdit* edit = Entries[static_cast<std::size_t>(f)];
        edit->setText(EntryText(FieldValue(static_cast<Field>(f))));
        edit->setPlaceholderText(QString());
    }
    // A level that is not set follows the nominal value: the placeholder shows where.
    Entries[kStart]->setPlaceholderText(EntryText(effective.startLevel));
    Entries[kBreakArm]->setPlaceholderText(EntryText(effective.breakArmLevel));
    Entries[kStop]->setPlaceholderText(Translated("none"));
}

void TestsWindow::ShowHint(std::string_view text) {
    Hint->setText(text.empty() ? QString() : Translated(text));
}

void TestsWindow::DirectionChosen(int index) {
    if (index == settings.Tests.TestDirection)
        return;
    settings.Tests.TestDirection = index;
    if (const StoreResult stored = StoreSetting("TestDirection", index == 1 ? "1" : "0"); !stored)
        TForm1::ShowMessageBox(stored.error, kCaptionError);
    ShowSetup(nominal_);
    emit SetupChanged();
}

void TestsWindow::EntryFinished(Field field) {
    const FieldInfo& info = kFieldInfo[field];
    QLineEdit* edit = Entries[static_cast<std::size_t>(field)];
    const std::string text = Std(edit->text().trimmed());
    std::optional<double> entered;
    if (text.empty()) {
        if (!info.optional) { // a figure that must be there keeps its value
            edit->setText(EntryText(FieldValue(field)));
            return;
        }
    } else {
        const std::string separator = regional().DecimalSeparator();
        // Where the comma is the decimal separator a point groups thousands.
        if (separator == "." || text.find('.') == std::string::npos)
            entered = ParseValueText(text, separator);
        if (!entered || (info.integer && std::floor(*entered) != *entered)) {
            ShowHint("Not a number");
            return; // the entry stays for the operator to mend; nothing is stored
        }
        if (*entered < info.min || *entered > info.max) {
            Hint->setText(Translated("Allowed:") + QLatin1Char(' ') + EntryText(info.min) +
                          QStringLiteral(" \u2026 ") + EntryText(info.max));
            return;
        }
    }
    ShowHint({});
    edit->setText(EntryText(entered));
    // The end of an entry is also signalled when the focus merely passes through.
    if (entered == FieldValue(field))
        return;
    SetFieldValue(field, entered);
    const std::string stored =
        info.integer ? std::to_string(static_cast<long long>(*entered)) : LimitSettingText(entered);
    if (const StoreResult result = StoreSetting(info.key, stored); !result)
        TForm1::ShowMessageBox(result.error, kCaptionError);
    emit SetupChanged();
}

void TestsWindow::ShowState(bool armed, bool running, int testsInSeries) {
    Arm->setEnabled(!armed);
    StopTest->setEnabled(armed);
    Direction->setEnabled(!armed);
    for (QLineEdit* edit : Entries)
        edit->setEnabled(!armed);
    QString text;
    if (running)
        text = Translated("Test running");
    else if (armed)
        text = Translated("Armed: waiting for the start");
    else
        text = Translated("Not armed");
    State->setText(text + QStringLiteral("   ") + Translated("Tests:") + QLatin1Char(' ') +
                   QString::number(testsInSeries));
}

void TestsWindow::ShowRunning(std::span<const float> curve, std::int64_t preTriggerPoints) {
    Curves->ShowRunning(curve, preTriggerPoints);
}

std::string TestsWindow::PartUnderTest() const {
    return Std(Part->text().trimmed());
}

void TestsWindow::ShowCaptions(std::string_view unit, bool withPart) {
    QStringList captions;
    for (const std::string& caption : TestResultCaptions(unit, withPart))
        captions.append(Translated(caption));
    // The first part named in a series: the tests before it get an empty cell.
    if (withPart && Results->rowCount() > 0 && Results->columnCount() + 1 == captions.size())
        Results->insertColumn(1);
    Results->setColumnCount(static_cast<int>(captions.size()));
    Results->setHorizontalHeaderLabels(captions);
}

void TestsWindow::ShowResults(std::span<const TestResult> series, std::size_t added, std::string_view unit) {
    const std::string separator = regional().DecimalSeparator();
    const bool withPart = AnyPartNamed(series);
    const int columns = static_cast<int>(TestResultCaptions(unit, withPart).size());
    if (Results->columnCount() != columns || Results->rowCount() == 0)
        ShowCaptions(unit, withPart);
    // Date and time (and the part before them) read from the left, the figures from the right.
    const std::size_t lastLeft = withPart ? 3 : 2;
    for (std::size_t k = series.size() - added; k < series.size(); ++k) {
        const TestResult& result = series[k];
        const std::vector<std::string> cells = TestResultCells(result, separator, withPart);
        const int row = Results->rowCount();
        Results->insertRow(row);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(Q(cells[c]));
            const Qt::Alignment side = c == 0 || c > lastLeft ? Qt::AlignRight : Qt::AlignLeft;
            item->setTextAlignment(side | Qt::AlignVCenter);
            if (c + 1 == cells.size() && result.verdict)
                item->setBackground(TestVerdictColour(*result.verdict));
            Results->setItem(row, static_cast<int>(c), item);
        }
        Curves->AddFinished(result, Translated("Test") + QLatin1Char(' ') + QString::number(result.number));
    }
    if (added > 0)
        Results->scrollToBottom();
    SeriesFigures->setText(TestSeriesFigures(series));
}

void TestsWindow::ClearSeries() {
    Results->setRowCount(0);
    Curves->Clear();
    SeriesFigures->clear();
}

} // namespace kantrel::ui
