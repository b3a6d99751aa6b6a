/*
 * The Tests window lets the operator set up test detection, limits and evaluation and shows a
 * series as it runs. Each setup entry is described by a row of kFieldInfo and bound to a member of
 * settings.Tests. Finishing an entry checks it, writes it both in memory and through StoreSetting,
 * then emits SetupChanged. The buttons only emit signals, and the window's owner acts on them. The
 * owner pushes state back in through ShowSetup, ShowState, ShowRunning and ShowResults.
 * ShowResults adds rows and curves for each new test and recomputes the figures under the table
 * over the whole series.
 */
#include "ui/tests_window.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/ports.h"
#include "core/value_text.h"
#include "files/test_results_text.h"
#include "measure/data_set_statistics.h"
#include "measure/format_value.h"
#include "measure/limit_text.h"
#include "measure/test_evaluation.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "ui/form1.h"
#include "ui/qt_text.h"
#include "ui/test_curves_plot.h"
#include "ui/window_placement.h"

namespace kantrel::ui {

namespace {

// Used as the range of fields that take any number: a finite entry always lies between -infinity
// and +infinity, so the range check in StoreNumberEntry never refuses one.
constexpr double kAny = std::numeric_limits<double>::infinity();

// Describes one setup entry. min and max are an inclusive range, checked only for number fields;
// bound fields are parsed by ParseEvaluationBound, so their 0, 0 range is never read.
struct FieldInfo {
    std::string_view caption;
    std::string_view key;
    bool optional; // empty switches it off (or lets it follow the nominal value)
    bool integer;
    double min, max;
    bool bound = false; // a bound of the evaluation window: "300" (ms) or "20%"
};

// Indexed by Field (kFieldInfo[field]), so its rows must follow that enum's order.
// CreateSetupControls also splits the rows into columns at kMaxTime and kEvalStart: rows 0–5 go
// left, 6–10 in the middle and 11–14 on the right.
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
    {"Evaluation start", "TestEvalStart", true, false, 0, 0, true},
    {"Evaluation end", "TestEvalEnd", true, false, 0, 0, true},
    {"Peak drop (%)", "TestPeakDrop", false, false, kMinPeakDropPercent, 100},
    {"Sample width (mm)", "TestWidthMm", true, false, kMinWidthMm, kMaxWidthMm},
};

// The captions of the peak limits' entries, by the figure they judge (in the order of LimitsOn).
constexpr std::string_view kLowLimitCaptions[] = {"Low limit of the peak", "Low limit of the average",
                                                  "Low limit of the peaks median"};
// Both caption arrays are indexed by the LimitsOn value. Their three entries match the three
// choices of LimitsOnChoice, whose index LimitsOnChosen clamps to 0..2.
constexpr std::string_view kHighLimitCaptions[] = {"High limit of the peak", "High limit of the average",
                                                   "High limit of the peaks median"};

// Reads the number setting behind a number field. Integer settings come back as doubles, so
// StoreNumberEntry can compare them with what was entered. Bound fields and kFields give nullopt.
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
    case TestsWindow::kPeakDrop:
        return t.TestPeakDrop;
    case TestsWindow::kWidth:
        return t.TestWidthMm;
    case TestsWindow::kEvalStart: // bounds, not numbers: BoundSetting
    case TestsWindow::kEvalEnd:
    case TestsWindow::kFields:
        break;
    }
    return std::nullopt;
}

// Returns a reference so that StoreBoundEntry can assign the setting in place. Every field other
// than kEvalStart yields TestEvalEnd, so only the two bound fields may be passed.
std::optional<EvaluationBound>& BoundSetting(TestsWindow::Field field) {
    TestSetup& t = settings.Tests;
    return field == TestsWindow::kEvalStart ? t.TestEvalStart : t.TestEvalEnd;
}

// Required fields dereference value. StoreNumberEntry returns before reaching here when a required
// entry is empty, so only optional fields are ever given nullopt. Integer fields are cast only
// after the entry was checked to be whole.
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
    case TestsWindow::kPeakDrop:
        t.TestPeakDrop = *value;
        break;
    case TestsWindow::kWidth:
        t.TestWidthMm = value;
        break;
    case TestsWindow::kEvalStart:
    case TestsWindow::kEvalEnd:
    case TestsWindow::kFields:
        break;
    }
}

// An unset value shows as empty text, so a placeholder can show through.
QString EntryText(const std::optional<double>& value) {
    return value ? Q(FormatLimit(*value, regional().DecimalSeparator())) : QString();
}

// "300", "20%", with the regional decimal separator.
QString BoundText(const std::optional<EvaluationBound>& bound) {
    if (!bound)
        return {};
    // EvaluationBoundText writes a decimal point; with a comma separator "12.5%" becomes "12,5%".
    // Only the first point is replaced.
    std::string text = EvaluationBoundText(*bound);
    if (const std::string separator = regional().DecimalSeparator(); separator != ".")
        if (const std::size_t point = text.find('.'); point != std::string::npos)
            text.replace(point, 1, separator);
    return Q(text);
}

// The bound flag decides whether the field is read as a bound or as a number.
QString SettingText(TestsWindow::Field field) {
    return kFieldInfo[field].bound ? BoundText(BoundSetting(field)) : EntryText(FieldValue(field));
}

// The value text without the blanks that align it in the list.
QString Figure(double value) {
    return Q(FormatValue(value)).trimmed();
}

// ShowResults rebuilds the whole table when any of these three flags differs from the columns
// already shown.
bool SameColumns(const TestColumns& a, const TestColumns& b) {
    return a.part == b.part && a.evaluation == b.evaluation && a.perWidth == b.perWidth;
}

// A figure over the tests that ended by themselves: the figures of a test cut short (by
// hand, or interrupted) stop short.
TestFieldStatistics CompleteTestsStatistics(std::span<const TestResult> series, TestField field) {
    StatisticsAccumulator values;
    std::size_t missing = 0;
    for (const TestResult& result : series) {
        if (!EndedByItself(result.end))
            continue;
        if (const std::optional<double> value = TestFieldValue(result, field))
            values.Add(*value);
        else
            ++missing;
    }
    return {values.Result(), missing};
}

// "Average:  n 3,  missing 1,  mean 401,3,  s 2,1,  min 399,0,  max 403,5"
QString FigureLine(std::string_view caption, const TestFieldStatistics& figure) {
    // The missing count appears only when above zero. With no values the line stops after n, and s
    // appears only when the statistics give a standard deviation.
    const Statistics& s = figure.statistics;
    QString text = Q(Translate(caption)) + QStringLiteral(":  n ") + QString::number(s.n);
    if (figure.missing > 0)
        text += QStringLiteral(",  ") + Q(Translate("missing")) + QLatin1Char(' ') +
                QString::number(figure.missing);
    if (s.n == 0)
        return text;
    text += QStringLiteral(",  ") + Q(Translate("mean")) + QLatin1Char(' ') + Figure(s.mean);
    if (s.stdDev)
        text += QStringLiteral(",  s ") + Figure(*s.stdDev);
    return text + QStringLiteral(",  min ") + Figure(s.min) + QStringLiteral(",  max ") + Figure(s.max);
}

// ";  PASS 2,  LOW 1,  HIGH 0,  no verdict 1,  cut short 1": the verdicts of the tests that
// ended by itself, those judged that lack the judged figure, and the tests cut short, which
// are judged by nothing (as the recorder's summary counts them). Empty when nothing of it
// happened.
QString VerdictCounts(std::span<const TestResult> series) {
    // Indexed by the Verdict value cast to size_t, so that enum's order must be PASS, LOW, HIGH,
    // INVALID. A test that ended by itself with no verdict, and for which LacksVerdict is false,
    // is counted nowhere.
    std::array<int, 4> verdicts{}; // PASS, LOW, HIGH, INVALID
    int unjudged = 0, cut = 0;
    for (const TestResult& result : series) {
        if (!EndedByItself(result.end))
            ++cut;
        else if (result.verdict)
            ++verdicts[static_cast<std::size_t>(*result.verdict)];
        else if (LacksVerdict(result))
            ++unjudged;
    }
    // Once anything was judged, PASS, LOW and HIGH are always listed, even at zero, while INVALID
    // is listed only when some test got it. For example, 2 passes and 1 low give "PASS 2,  LOW 1,
    // HIGH 0". A series of only cut tests gives just "cut short n".
    const bool judged =
        unjudged > 0 || std::any_of(verdicts.begin(), verdicts.end(), [](int count) { return count > 0; });
    QStringList counts;
    for (const Verdict verdict : {Verdict::Pass, Verdict::Low, Verdict::High, Verdict::Invalid}) {
        const int count = verdicts[static_cast<std::size_t>(verdict)];
        if (judged && (count > 0 || verdict != Verdict::Invalid))
            counts.append(Q(Translate(VerdictText(verdict))) + QLatin1Char(' ') + QString::number(count));
    }
    if (unjudged > 0)
        counts.append(Q(Translate("no verdict")) + QLatin1Char(' ') + QString::number(unjudged));
    if (cut > 0)
        counts.append(Q(Translate("cut short")) + QLatin1Char(' ') + QString::number(cut));
    // The leading ";  " lets callers append the counts straight after a FigureLine.
    return counts.isEmpty() ? QString() : QStringLiteral(";  ") + counts.join(QStringLiteral(",  "));
}

// The figure the series was judged by: as its newest test that knows it was, else as the
// window is set now.
LimitsOn JudgedFigureOf(std::span<const TestResult> series, LimitsOn current) {
    // Searching from the newest test back means a change of the setting during a series is taken
    // from the last test that recorded it.
    for (auto it = series.rbegin(); it != series.rend(); ++it)
        if (it->judgedBy)
            return it->judgedBy->limitsOn;
    return current;
}

// The columns whose cells are words (how the test ended, its verdict), not figures.
std::vector<std::size_t> WordColumns(const TestColumns& columns) {
    // Columns are found by comparing untranslated captions, so this relies on TestResultCaptions
    // naming them exactly "End" and "Verdict". The unit does not affect these two, so an empty one
    // is passed.
    const std::vector<std::string> captions = TestResultCaptions("", columns);
    std::vector<std::size_t> words;
    for (std::size_t c = 0; c < captions.size(); ++c)
        if (captions[c] == "End" || captions[c] == "Verdict")
            words.push_back(c);
    return words;
}

} // namespace

// Used as the tooltip of every cell of a row. With no gap, the result's own reason text is
// returned untranslated, and it may be empty.
QString EvaluationGapText(const TestEvaluation& e) {
    switch (e.gap) {
    case TestEvaluation::Gap::TooFewReadings:
        return Q(Translate("The evaluation window holds %1 readings, fewer than %2."))
            .arg(e.windowReadings)
            .arg(kMinEvaluationReadings);
    case TestEvaluation::Gap::NoPeak:
        return Q(Translate(kNoPeakReason));
    case TestEvaluation::Gap::None:
        break;
    }
    return Q(e.reason); // a reason of another kind, as it was given
}

// Only non-empty word cells are translated; figures keep the regional decimal separator that
// TestResultCells gave them.
std::vector<std::string> ShownTestCells(const TestResult& result, const TestColumns& columns) {
    std::vector<std::string> cells = TestResultCells(result, regional().DecimalSeparator(), columns);
    for (const std::size_t c : WordColumns(columns))
        if (!cells[c].empty())
            cells[c] = Translate(cells[c]);
    // The verdict is the last cell: a test judged without the figure says so, not an empty
    // cell that reads like a test nobody judged.
    if (LacksVerdict(result) && !columns.judgement)
        cells.back() = Translate("no verdict");
    return cells;
}

// Only PASS is green; LOW, HIGH and INVALID all get the same red.
QColor TestVerdictColour(Verdict verdict) {
    return verdict == Verdict::Pass ? QColor(170, 230, 170) : QColor(250, 170, 170);
}

// Gives one line each for peak, average and peaks median. Only the line of the judged figure
// carries the verdict counts. A figure other than the peak is left out when no complete test has
// it, unless it is the judged one.
QString TestSeriesFigures(std::span<const TestResult> series, LimitsOn limitsOn) {
    struct Line {
        TestField field;
        std::string_view caption;
    };
    static constexpr Line kLines[] = {
        {TestField::Peak, "Peak"}, {TestField::Average, "Average"}, {TestField::PeaksMedian, "Peaks median"}};
    // Maps the judged LimitsOn to the field whose line gets the verdict counts.
    const TestField judged = FieldOfLimits(JudgedFigureOf(series, limitsOn));
    QStringList lines;
    for (const Line& line : kLines) {
        const TestFieldStatistics figure = CompleteTestsStatistics(series, line.field);
        // The peak comes first, so when no test ran to its end the function returns here with a
        // single line, or with empty text if VerdictCounts found nothing to count.
        if (line.field == TestField::Peak && figure.statistics.n == 0) {
            // No test ran to its end: the tests cut short are still counted.
            const QString counts = VerdictCounts(series);
            return counts.isEmpty() ? QString() : FigureLine(line.caption, figure) + counts;
        }
        // The peak always; the others where a test has them, or when they are judged.
        if (figure.statistics.n == 0 && line.field != judged)
            continue;
        QString text = FigureLine(line.caption, figure);
        // The verdicts are the tests' own, judged by this figure and the break value.
        if (line.field == judged)
            text += VerdictCounts(series);
        lines.append(text);
    }
    return lines.join(QLatin1Char('\n'));
}

// Qt::Window makes the widget a top-level window while its owner still parents it, so it is
// deleted with the owner.
TestsWindow::TestsWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("TestsWindow"));
    setWindowTitle(Translated("Tests"));
    CreateControls();
    resize(1100, 800);
}

QLayout* TestsWindow::CreateSetupControls() {
    Direction = new QComboBox(this);
    Direction->setObjectName(QStringLiteral("Direction"));
    Direction->addItems({Translated("Pull (rising)"), Translated("Compression (falling)")});
    // activated is emitted only when the user picks an item, not by setCurrentIndex. ShowSetup can
    // therefore set both combo boxes without calling back into DirectionChosen or LimitsOnChosen.
    connect(Direction, &QComboBox::activated, this,
            [this](int index) { TForm1::Safely([&] { DirectionChosen(index); }); });
    LimitsOnChoice = new QComboBox(this);
    LimitsOnChoice->setObjectName(QStringLiteral("TestLimitsOn"));
    LimitsOnChoice->addItems({Translated("Peak"), Translated("Average"), Translated("Median of the peaks")});
    connect(LimitsOnChoice, &QComboBox::activated, this,
            [this](int index) { TForm1::Safely([&] { LimitsOnChosen(index); }); });

    // The detection, the limits and the evaluation side by side.
    auto* left = new QFormLayout;
    auto* middle = new QFormLayout;
    auto* right = new QFormLayout;
    left->addRow(Translated("Direction"), Direction);
    // Creates one line edit and caption per field. The edits are named by their settings key and
    // stored in Entries and Captions at the field's index.
    for (int f = 0; f < kFields; ++f) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(Q(kFieldInfo[f].key));
        // Room for a value such as "-12345.678": a narrow screen scrolls rather than squeezing it.
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("-12345.6789")) + 12);
        Entries[static_cast<std::size_t>(f)] = edit;
        auto* caption = new QLabel(Translated(kFieldInfo[f].caption), this);
        caption->setBuddy(edit);
        Captions[static_cast<std::size_t>(f)] = caption;
        (f < kMaxTime ? left : f < kEvalStart ? middle : right)->addRow(caption, edit);
        const Field field = static_cast<Field>(f);
        // editingFinished comes on Return and on losing focus, so tabbing through an entry also
        // reaches EntryFinished, and StoreNumberEntry must ignore unchanged values.
        connect(edit, &QLineEdit::editingFinished, this,
                [this, field] { TForm1::Safely([&] { EntryFinished(field); }); });
    }
    right->addRow(Translated("Limits apply to"), LimitsOnChoice);
    Hint = new QLabel(this);
    Hint->setObjectName(QStringLiteral("Hint"));
    Hint->setWordWrap(true);
    // The hint is drawn in red because it is only ever used to say why an entry was refused.
    QPalette red = Hint->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Hint->setPalette(red);

    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addSpacing(16);
    columns->addLayout(middle, 1);
    columns->addSpacing(16);
    columns->addLayout(right, 1);
    auto* setup = new QVBoxLayout;
    setup->addLayout(columns);
    setup->addWidget(Hint);
    return setup;
}

// Builds the setup columns, then the button row, plot, results table and series figures, in that
// order from top to bottom.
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
    // A few rows always: on a small screen the window's content scrolls instead.
    Results->setMinimumHeight(Results->horizontalHeader()->sizeHint().height() +
                              5 * Results->verticalHeader()->defaultSectionSize() +
                              2 * Results->frameWidth());

    SeriesFigures = new QLabel(this);
    SeriesFigures->setObjectName(QStringLiteral("SeriesFigures"));
    SeriesFigures->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = ScrollingContent(*this);
    layout->addLayout(setup);
    layout->addLayout(buttons);
    // The stretches give the plot three parts of spare height to the table's two.
    layout->addWidget(Curves, 3);
    layout->addWidget(Results, 2);
    layout->addWidget(SeriesFigures);

    SetKeys();

    // The window acts on none of the buttons itself; its owner connects to these signals.
    connect(Arm, &QPushButton::clicked, this, [this] { emit ArmClicked(); });
    connect(StopTest, &QPushButton::clicked, this, [this] { emit StopClicked(); });
    connect(Copy, &QPushButton::clicked, this, [this] { emit CopyClicked(); });
    connect(Save, &QPushButton::clicked, this, [this] { emit SaveClicked(); });
    // Starts in the not-armed state with an empty series, so the setup is enabled and Stop is
    // disabled.
    ShowState(false, false, 0);
}

// The buttons' keys (shown in their tooltips), and Tab through the setup column by
// column, then the buttons and the list: the keyboard alone runs a series.
void TestsWindow::SetKeys() {
    // F5 arms, Escape stops, and the platform's standard Copy and Save keys copy and save. The
    // tooltip shows each key as the platform writes it.
    const struct {
        QPushButton* button;
        QKeySequence key;
    } keys[] = {{Arm, QKeySequence(Qt::Key_F5)},
                {StopTest, QKeySequence(Qt::Key_Escape)},
                {Copy, QKeySequence(QKeySequence::Copy)},
                {Save, QKeySequence(QKeySequence::Save)}};
    for (const auto& k : keys) {
        k.button->setShortcut(k.key);
        k.button->setToolTip(k.key.toString(QKeySequence::NativeText));
    }
    // Tab order: Direction, then the entries in Field order (which runs column by column), then
    // the limits choice, the buttons, Part and finally the list.
    QList<QWidget*> order{Direction};
    for (QLineEdit* entry : Entries)
        order.append(entry);
    order.append({LimitsOnChoice, Arm, StopTest, Part, Copy, Save, Results});
    // setTabOrder chains each widget to the next, so consecutive pairs build the whole order.
    for (qsizetype k = 1; k < order.size(); ++k)
        setTabOrder(order[k - 1], order[k]);
    // The list shows where the keyboard is: a row is current once it has the focus.
    Results->setFocusPolicy(Qt::StrongFocus);
    Results->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Lets eventFilter see the list's focus events.
    Results->installEventFilter(this);
}

// When the list gains focus with rows but no current one, the newest (last) row becomes current,
// so the arrow keys start from the latest test. The event still passes on.
bool TestsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Results && event->type() == QEvent::FocusIn && Results->rowCount() > 0 &&
        !Results->currentIndex().isValid())
        Results->setCurrentCell(Results->rowCount() - 1, 0);
    return QWidget::eventFilter(watched, event);
}

// Caches each translation in translations_ by its source text: the first call translates, and
// later calls return the stored text.
QString TestsWindow::Translated(std::string_view text) {
    const QString key = Q(text);
    auto found = translations_.constFind(key);
    if (found == translations_.constEnd())
        found = translations_.insert(key, Q(Translate(text)));
    return *found;
}

// nominal_ is kept so that DirectionChosen can redraw the setup without asking for the nominal
// value again. Every entry is rewritten from the settings, which also drops any refused text and
// its red mark.
void TestsWindow::ShowSetup(double nominalValue) {
    nominal_ = nominalValue;
    Direction->setCurrentIndex(settings.Tests.TestDirection);
    LimitsOnChoice->setCurrentIndex(static_cast<int>(settings.Tests.TestLimitsOn));
    ShowLimitCaptions();
    // The effective settings give the levels that unset entries fall back to, shown below as
    // placeholders.
    const TestSettings effective = TestSettingsFromSetup(settings.Tests, nominalValue);
    for (int f = 0; f < kFields; ++f) {
        const Field field = static_cast<Field>(f);
        QLineEdit* edit = Entries[static_cast<std::size_t>(f)];
        edit->setText(SettingText(field));
        // Every placeholder is cleared first, so only the fields set below show one.
        edit->setPlaceholderText(QString());
        MarkInvalid(field, false);
    }
    // A level that is not set follows the nominal value: the placeholder shows where.
    Entries[kStart]->setPlaceholderText(EntryText(effective.startLevel));
    Entries[kBreakArm]->setPlaceholderText(EntryText(effective.breakArmLevel));
    Entries[kStop]->setPlaceholderText(Translated("none"));
    Entries[kEvalStart]->setPlaceholderText(Translated("start of the test"));
    Entries[kEvalEnd]->setPlaceholderText(Translated("end of the test"));
    Entries[kWidth]->setPlaceholderText(Translated("none"));
}

void TestsWindow::ShowHint(std::string_view text) {
    ShowTranslatedHint(text.empty() ? QString() : Translated(text));
}

void TestsWindow::ShowTranslatedHint(const QString& text) {
    Hint->setText(text);
    Hint->setToolTip(QString());
}

// Ignores a re-pick of the current direction. A failed store shows the error, but the in-memory
// setting keeps the new value and SetupChanged is still emitted. ShowSetup then redraws the
// entries and placeholders from the changed settings.
void TestsWindow::DirectionChosen(int index) {
    if (index == settings.Tests.TestDirection)
        return;
    settings.Tests.TestDirection = index;
    if (const StoreResult stored = StoreSetting("TestDirection", index == 1 ? "1" : "0"); !stored)
        TForm1::ShowMessageBox(stored.error, kCaptionError);
    ShowSetup(nominal_);
    emit SetupChanged();
}

void TestsWindow::LimitsOnChosen(int index) {
    // Clamped so that the index can only name one of the three LimitsOn values and the caption
    // arrays.
    const auto on = static_cast<LimitsOn>(std::clamp(index, 0, 2));
    if (on == settings.Tests.TestLimitsOn)
        return;
    settings.Tests.TestLimitsOn = on;
    if (const StoreResult stored = StoreSetting("TestLimitsOn", LimitsOnText(on)); !stored)
        TForm1::ShowMessageBox(stored.error, kCaptionError);
    ShowLimitCaptions();
    emit SetupChanged();
}

// The peak limits' captions name the figure they judge.
void TestsWindow::ShowLimitCaptions() {
    const auto on = static_cast<std::size_t>(settings.Tests.TestLimitsOn);
    Captions[kLowLimit]->setText(Translated(kLowLimitCaptions[on]));
    Captions[kHighLimit]->setText(Translated(kHighLimitCaptions[on]));
}

// Trimmed text goes to the bound or the number parser according to the field. A refusal turns the
// entry red; an accepted entry clears its mark.
void TestsWindow::EntryFinished(Field field) {
    const std::string text = Std(Entries[static_cast<std::size_t>(field)]->text().trimmed());
    const bool stored =
        kFieldInfo[field].bound ? StoreBoundEntry(field, text) : StoreNumberEntry(field, text);
    MarkInvalid(field, !stored);
}

// Returns false only for a refused entry, which leaves the text and the setting unchanged. An
// empty required entry gets its stored value back. An empty optional entry stores nullopt.
bool TestsWindow::StoreNumberEntry(Field field, const std::string& text) {
    const FieldInfo& info = kFieldInfo[field];
    QLineEdit* edit = Entries[static_cast<std::size_t>(field)];
    std::optional<double> entered;
    if (text.empty()) {
        if (!info.optional) { // a figure that must be there keeps its value
            edit->setText(EntryText(FieldValue(field)));
            return true;
        }
    } else {
        const std::string separator = regional().DecimalSeparator();
        // Where the comma is the decimal separator a point groups thousands.
        if (separator == "." || text.find('.') == std::string::npos)
            entered = ParseValueText(text, separator);
        // Integer fields refuse fractions, so "2,5" in Pre-trigger (ms) is refused.
        if (!entered || (info.integer && std::floor(*entered) != *entered)) {
            ShowHint("Not a number");
            return false; // the entry stays for the operator to mend; nothing is stored
        }
        // The range is inclusive. For example, 120 in Break drop (%) shows "Allowed: 0 … 99".
        if (*entered < info.min || *entered > info.max) {
            // ShowHint clears the tooltip, then the text is set directly because it is built from
            // numbers rather than translated whole.
            ShowHint({});
            Hint->setText(Translated("Allowed:") + QLatin1Char(' ') + EntryText(info.min) +
                          QStringLiteral(" \u2026 ") + EntryText(info.max));
            return false;
        }
    }
    ShowHint({});
    // Rewrites the entry in the shown format, so what the operator typed is replaced by the
    // regional text of the value.
    edit->setText(EntryText(entered));
    // The end of an entry is also signalled when the focus merely passes through.
    if (entered == FieldValue(field))
        return true;
    SetFieldValue(field, entered);
    // Every integer field is required, so entered always holds a value here when info.integer is
    // set; LimitSettingText also gets the nullopt of a cleared optional field.
    const std::string stored =
        info.integer ? std::to_string(static_cast<long long>(*entered)) : LimitSettingText(entered);
    // A failed store only reports the error: the in-memory setting is already changed and
    // SetupChanged still follows.
    if (const StoreResult result = StoreSetting(info.key, stored); !result)
        TForm1::ShowMessageBox(result.error, kCaptionError);
    emit SetupChanged();
    return true;
}

// Empty text clears the bound, so the evaluation falls back to the start or end of the test, as
// the placeholders say. A parse error shows the allowed forms, with the parser's exact message as
// the hint's tooltip.
bool TestsWindow::StoreBoundEntry(Field field, const std::string& text) {
    std::optional<EvaluationBound> entered;
    if (!text.empty()) {
        EvaluationBoundParse parsed = ParseEvaluationBound(text);
        if (!parsed.bound) {
            ShowHint("Allowed: ms after the start of the test (300) or a percentage of it (20%)");
            Hint->setToolTip(Q(parsed.error)); // what exactly is wrong, in English
            return false;
        }
        entered = parsed.bound;
    }
    ShowHint({});
    Entries[static_cast<std::size_t>(field)]->setText(BoundText(entered));
    std::optional<EvaluationBound>& setting = BoundSetting(field);
    if (entered == setting)
        return true;
    setting = entered;
    // A cleared bound is stored as empty text.
    const std::string stored = entered ? EvaluationBoundText(*entered) : std::string();
    if (const StoreResult result = StoreSetting(kFieldInfo[field].key, stored); !result)
        TForm1::ShowMessageBox(result.error, kCaptionError);
    emit SetupChanged();
    return true;
}

// A refused entry shows its text in red until it is mended.
void TestsWindow::MarkInvalid(Field field, bool invalid) {
    invalid_[static_cast<std::size_t>(field)] = invalid;
    QLineEdit* edit = Entries[static_cast<std::size_t>(field)];
    QPalette colours = edit->palette();
    // Restoring takes the window's own text colour, so a mended entry looks like the others again.
    colours.setColor(QPalette::Text, invalid ? QColor(Qt::red) : palette().color(QPalette::Text));
    edit->setPalette(colours);
}

// True while any entry is still marked refused.
bool TestsWindow::HasInvalidEntry() const {
    return std::find(invalid_.begin(), invalid_.end(), true) != invalid_.end();
}

// While armed, Arm and the setup entries are disabled and Stop is enabled. Part, Copy and Save
// stay usable in every state.
void TestsWindow::ShowState(bool armed, bool running, int testsInSeries) {
    Arm->setEnabled(!armed);
    StopTest->setEnabled(armed);
    Direction->setEnabled(!armed);
    LimitsOnChoice->setEnabled(!armed);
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

// shown_ records the columns the header was built for; ShowResults compares against it.
void TestsWindow::ShowCaptions(std::string_view unit, const TestColumns& columns) {
    QStringList captions;
    for (const std::string& caption : TestResultCaptions(unit, columns))
        captions.append(Translated(caption));
    Results->setColumnCount(static_cast<int>(captions.size()));
    Results->setHorizontalHeaderLabels(captions);
    shown_ = columns;
}

// Column 0 and the figures after lastLeft are right-aligned, while the columns up to lastLeft read
// from the left. With a part column, columns 1 to 3 are left-aligned. Only the last cell takes the
// verdict colour, and only when the test has a verdict.
void TestsWindow::ShowRow(int row, const TestResult& result, const TestColumns& columns) {
    const std::vector<std::string> cells = ShownTestCells(result, columns);
    // Why figures of the evaluation (and a verdict judged by one) are missing.
    const QString why = EvaluationGapText(result.evaluation);
    // Date and time (and the part before them) read from the left, the figures from the right.
    const std::size_t lastLeft = columns.part ? 3 : 2;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        auto* item = new QTableWidgetItem(Q(cells[c]));
        const Qt::Alignment side = c == 0 || c > lastLeft ? Qt::AlignRight : Qt::AlignLeft;
        item->setTextAlignment(side | Qt::AlignVCenter);
        if (c + 1 == cells.size() && result.verdict)
            item->setBackground(TestVerdictColour(*result.verdict));
        item->setToolTip(why);
        Results->setItem(row, static_cast<int>(c), item);
    }
}

// added counts the newest tests at the end of series and must not exceed its size. For example,
// with 3 rows shown and a series of 5 with 2 added, rows for tests 4 and 5 are appended. If the
// columns differ, all 5 rows are redrawn.
void TestsWindow::ShowResults(std::span<const TestResult> series, std::size_t added, std::string_view unit,
                              LimitsOn limitsOn) {
    const TestColumns columns = TestColumnsOf(series);
    std::size_t from = series.size() - added;
    // New columns (the first part named in a series): the table is filled afresh, the tests
    // before get empty cells there.
    if (Results->rowCount() == 0 || !SameColumns(columns, shown_)) {
        ShowCaptions(unit, columns);
        Results->setRowCount(0);
        from = 0;
    }
    for (std::size_t k = from; k < series.size(); ++k) {
        const int row = Results->rowCount();
        Results->insertRow(row);
        ShowRow(row, series[k], columns);
    }
    // Curves are added only for the new tests, even when the table was rebuilt, because the plot
    // keeps those already added.
    for (std::size_t k = series.size() - added; k < series.size(); ++k) {
        QString name = Translated("Test") + QLatin1Char(' ') + QString::number(series[k].number);
        // A test recovered without its curve is named in the legend all the same, and says why.
        if (series[k].curve.empty())
            name += QStringLiteral(" (") + Translated("no curve") + QLatin1Char(')');
        Curves->AddFinished(series[k], name);
    }
    if (added > 0)
        Results->scrollToBottom();
    // The figures are recomputed over the whole series on every call.
    SeriesFigures->setText(TestSeriesFigures(series, limitsOn));
}

// The column header and shown_ stay as they are; the empty table makes the next ShowResults build
// them afresh.
void TestsWindow::ClearSeries() {
    Results->setRowCount(0);
    Curves->Clear();
    SeriesFigures->clear();
}

} // namespace kantrel::ui
