/*
 * Runs the series of tests. ArmClick checks the stored setup, asks about unsaved tests and arms
 * the detector. Each display refresh takes the finished tests into series_, names them by the part
 * entered, and records each in a tests file beside the recordings, keeping its place in keptAt_
 * alongside. Recovered tests from an earlier run join when their unit matches. SaveClick writes
 * the series and marks its places as saved, and MayDiscardSeries asks before unsaved tests are
 * dropped on arming or closing. The series has one unit: the instrument's once the readout is
 * complete, otherwise the recovered tests'.
 */
#include "ui/tests_feature.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <algorithm>

#include "core/host_identity.h"
#include "core/json_text.h"
#include "files/data_file_writer.h"
#include "files/test_results_text.h"
#include "measure/device_parameters.h"
#include "recording/recording_file.h"
#include "recording/tests_curves.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "ui/context_menus.h"
#include "ui/data_file_dialogs.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/qt_text.h"
#include "ui/statistics_feature.h"
#include "ui/tests_window.h"
#include "ui/window_placement.h"

namespace kantrel::ui {

namespace {
// %1 takes the count of tests left out, %2 the series' unit.
constexpr std::string_view kRecoveredOfAnotherUnit =
    "%1 of the tests were not taken in %2 and are not shown: SAVE in the box at the next start keeps them.";
constexpr std::string_view kUnsavedTests = "The tests in the series have not been saved. Save them first?";
constexpr std::string_view kTestsNotWritten = "The tests are not written to the recordings folder:";
constexpr std::string_view kNotMarked =
    "The tests could not be marked as saved in the recordings folder: they are offered again at the next start.";
constexpr std::string_view kCurvesNotKept =
    "Tests without their curve (not kept by the recording they were recovered from): %1.";
constexpr std::string_view kCurvesNotSaved =
    "The tests are saved, but these have no curve (not kept by the recording they were recovered from): "
    "%1. %2 holds no curve file for them.";

// "3, 5, 9": the numbers of the tests that have no curve; empty when every test has one.
QString NumbersWithoutCurve(std::span<const TestResult> tests) {
    QStringList numbers;
    for (const TestResult& test : tests)
        if (test.curve.empty())
            numbers.append(QString::number(test.number));
    return numbers.join(QStringLiteral(", "));
}

// %1 takes the unit the limits were entered for, %2 the instrument's unit.
constexpr std::string_view kLimitsOfAnotherUnit =
    "The test limits were entered for %1, the instrument measures in %2: they are not applied.";
} // namespace

TestsFeature::TestsFeature(TForm1& form) : form_(form) {
    // The Tests entry of the statistics context menus opens the window, so statistics must exist
    // before this feature is made.
    form_.statistics->Menus().SetTestsAction([this] { Open(); });
    connect(&form_, &TForm1::DisplayRefreshed, this,
            [this] { TForm1::Safely([this] { DisplayRefreshed(); }); });
}

TestsFeature::~TestsFeature() {
    // Disarm comes first, so the global testDetector no longer points at the detector being
    // destroyed.
    Disarm();
    delete window_;
}

TestsWindow* TestsFeature::Window() const {
    return window_;
}

double TestsFeature::NominalValue() const {
    // Before the readout the nominal value is not known: 1000 gives sensible defaults.
    return IsComplete() && deviceParameters.nominalValue > 0 ? deviceParameters.nominalValue : 1000.0;
}

std::string TestsFeature::UnitText() const {
    return IsComplete() ? deviceParameters.unitText : std::string();
}

std::string TestsFeature::SeriesUnit() const {
    const std::string unit = UnitText();
    // Before the readout, a series of recovered tests keeps their unit; once the instrument gives
    // a unit, that unit wins.
    return unit.empty() ? recoveredUnit_ : unit;
}

void TestsFeature::Open() {
    if (!window_) {
        window_ = new TestsWindow(&form_);
        connect(window_, &TestsWindow::ArmClicked, this, [this] { TForm1::Safely([this] { ArmClick(); }); });
        connect(window_, &TestsWindow::StopClicked, this,
                [this] { TForm1::Safely([this] { StopClick(); }); });
        connect(window_, &TestsWindow::CopyClicked, this,
                [this] { TForm1::Safely([this] { CopyClick(); }); });
        connect(window_, &TestsWindow::SaveClicked, this,
                [this] { TForm1::Safely([this] { SaveClick(); }); });
        connect(window_, &TestsWindow::SetupChanged, this,
                [this, limits = TestLimits(settings.Tests)]() mutable { KeepLimitsUnit(limits); });
        // A window made now shows the whole series as new.
        window_->ShowResults(series_, series_.size(), SeriesUnit(), detector_.Settings().limitsOn);
        PlaceBeside(*window_, form_);
    }
    // While the detector is armed, the setup shown is left as it was when armed.
    if (!detector_.IsArmed())
        window_->ShowSetup(NominalValue());
    ShowState();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void TestsFeature::ArmClick() {
    if (!window_)
        return;
    // An entry left as refused would arm with the setting stored before it.
    if (window_->HasInvalidEntry()) {
        window_->ShowHint("Mend the entries shown in red before arming.");
        return;
    }
    // The setup is checked before the series is asked about, so a refused setup leaves the series
    // untouched.
    const TestSetupInUnit setup = TestSetupForUnit(settings.Tests, UnitText());
    const TestSettings test = TestSettingsFromSetup(setup.setup, NominalValue());
    if (const std::string problem = CheckTestSettings(test); !problem.empty()) {
        window_->ShowHint(problem);
        return;
    }
    window_->ShowHint({});
    if (!MayDiscardSeries())
        return;
    detector_.Arm(test);
    // A new series starts: its tests, their places in the tests file, its recovered unit and the
    // saved count are all cleared.
    series_.clear();
    keptAt_.clear();
    recoveredUnit_.clear();
    savedTests_ = 0;
    window_->ClearSeries();
    window_->ShowSetup(NominalValue());
    // The global testDetector points at this detector only from here until Disarm.
    testDetector = &detector_;
    ShowState();
    if (setup.limitsDropped)
        window_->ShowTranslatedHint(
            Q(Translate(kLimitsOfAnotherUnit)).arg(Q(settings.Tests.TestLimitsUnit), Q(UnitText())));
}

// The limits are kept with the unit of the instrument they were entered for: when one of
// them changes, that unit is stored with them.
void TestsFeature::KeepLimitsUnit(std::array<std::optional<double>, 4>& limits) {
    const std::array<std::optional<double>, 4> now = TestLimits(settings.Tests);
    const std::string unit = UnitText();
    // While the unit is unknown the copy is not updated, so a change made before the readout is
    // stored with the unit at the first setup change after it.
    if (now == limits || unit.empty())
        return;
    limits = now;
    if (unit == settings.Tests.TestLimitsUnit)
        return;
    settings.Tests.TestLimitsUnit = unit;
    if (const StoreResult stored = StoreSetting("TestLimitsUnit", unit); !stored)
        TForm1::ShowMessageBox(stored.error, kCaptionError);
}

void TestsFeature::StopClick() {
    Disarm();
    DisplayRefreshed(); // a test ended by hand shows at once
}

void TestsFeature::ReadingsStopped() {
    // The detector is interrupted, not disarmed, so testDetector stays set; the refresh then takes
    // any test that has finished.
    detector_.Interrupt();
    DisplayRefreshed();
}

bool TestsFeature::MayClose() {
    if (detector_.IsArmed())
        StopClick(); // a test running now joins the series and is asked about with it
    return MayDiscardSeries();
}

// Asks until every test is saved or let go: tests that join the series while the question
// or the file dialog is open get a question of their own.
bool TestsFeature::MayDiscardSeries() {
    // letGo is how many tests were already asked about. With 5 unsaved tests and Discard, letGo
    // becomes 5 and the loop ends. Had 2 more joined while the question was open, 7 > 5 and the
    // question is asked again, about all 7.
    std::size_t letGo = 0;
    while (series_.size() > std::max(savedTests_, letGo)) {
        const std::size_t asked = series_.size();
        switch (dialogs().AskAboutUnsaved(Q(Translate(kUnsavedTests)))) {
        case Dialogs::UnsavedAnswer::Save:
            SaveClick();
            // A save that was cancelled or failed keeps the tests.
            if (savedTests_ < asked)
                return false;
            break;
        // Discard marks the asked tests' places as saved, so the next start does not offer them.
        case Dialogs::UnsavedAnswer::Discard:
            // Let go here, never offered again.
            MarkKept(asked);
            break;
        case Dialogs::UnsavedAnswer::Cancel:
            return false;
        }
        letGo = asked;
    }
    return true;
}

void TestsFeature::MarkKept(std::size_t count) {
    // Only the first count places are marked, never more than keptAt_ holds; a nonzero result
    // brings a warning.
    const std::span<const TestLine> kept(keptAt_.data(), std::min(count, keptAt_.size()));
    if (MarkTestsSaved(kept) != 0)
        TForm1::ShowMessageBox(Translate(kNotMarked), kCaptionWarning);
}

void TestsFeature::AddRecovered(std::span<const UnsavedTest> tests) {
    if (tests.empty())
        return;
    // The series has one unit: tests taken in another stay in their tests file, unsaved,
    // rather than being shown and saved under the wrong unit.
    const std::string unit = SeriesUnit().empty() ? tests.front().unit : SeriesUnit();
    std::vector<UnsavedTest> joining;
    std::int64_t otherUnit = 0;
    // A test with no unit joins any series. The unit checked against is the series' own, or the
    // first recovered test's when the series has none yet. The loop stops once the series would be
    // full, so tests after that point are neither joined nor counted as another unit.
    for (const UnsavedTest& test : tests) {
        if (!test.unit.empty() && test.unit != unit) {
            ++otherUnit;
            continue;
        }
        if (series_.size() + joining.size() >= kMaxTestsInSeries)
            break;
        joining.push_back(test);
    }
    // Only the curves of the tests that join are read: at most a full series of them.
    std::vector<KeptCurve> curves = ReadKeptCurves(joining);
    // curves[i] is taken as the curve of joining[i]; keptAt_ grows with series_, one place per
    // test.
    for (std::size_t i = 0; i < joining.size(); ++i) {
        TestResult& result = joining[i].result;
        result.curve = std::move(curves[i].points);
        result.preTriggerPoints = curves[i].preTriggerPoints;
        series_.push_back(std::move(result));
        keptAt_.push_back(joining[i].where);
    }
    const std::size_t added = joining.size();
    // recoveredUnit_ is set once per series; ArmClick clears it.
    if (recoveredUnit_.empty())
        recoveredUnit_ = unit;
    const bool shown = window_ != nullptr;
    Open(); // a window made now shows the whole series
    // Only a window that already existed is given the added tests; a window made by Open above has
    // just shown them all.
    if (shown)
        window_->ShowResults(series_, added, SeriesUnit(), detector_.Settings().limitsOn);
    ShowState();
    // last(added) limits the hint to the tests that joined now.
    if (const QString without = NumbersWithoutCurve(std::span(series_).last(added)); !without.isEmpty())
        window_->ShowTranslatedHint(Q(Translate(kCurvesNotKept)).arg(without));
    if (otherUnit > 0)
        TForm1::ShowMessageBox(Std(Q(Translate(kRecoveredOfAnotherUnit)).arg(otherUnit).arg(Q(unit))),
                               kCaptionInformation);
}

TestLine TestsFeature::Record(const TestResult& result) {
    // The tests file opens at the first test recorded and is then reused. With the flight recorder
    // off, or without a recordings folder, nothing is recorded and an empty place is returned.
    if (!record_) {
        // The tests go beside the recordings and are kept as long: off with the flight recorder.
        const std::optional<std::string> folder = settings.FlightRecorder ? RecordingsFolderPath() : std::nullopt;
        if (!folder)
            return {};
        record_.emplace(*folder, TestsRecord::Hooks{
                                     .started =
                                         [this](const std::string& name) {
                                             if (onTestsFileStarted_)
                                                 onTestsFileStarted_(name);
                                         },
                                     .failed =
                                         [this](const std::string& problem) {
                                             form_.SetStatusText(Q(Translate(kTestsNotWritten) + " " + problem));
                                         },
                                 },
                        TestsRecord::State::Tracked);
    }
    // The detector's current limit settings go into the record, together with the host and login
    // names.
    const TestSettings& judged = detector_.Settings();
    if (!record_->Add(PublishedTestJson(
                          result,
                          {UnitText(), regional().DecimalSeparator(), result.verdict.has_value(),
                           LocalUtcOffsetSeconds(result.start), true},
                          {HostName(), LoginName(), judged.limitsOn, judged.peakLimits, judged.breakLimits}),
                      &result))
        return {};
    // The test's place is the file's folder and name and its line count once the test is in; a
    // failed Add returns an empty place.
    return {record_->Folder(), record_->FileName(), record_->Lines()};
}

std::string TestsFeature::PartUnderTest() const {
    return window_ ? window_->PartUnderTest() : std::string();
}

void TestsFeature::CloseTestsFile() {
    // The next Record opens a new tests file.
    record_.reset();
}

void TestsFeature::Disarm() {
    detector_.Stop();
    // testDetector is cleared only when it still points here.
    if (testDetector == &detector_)
        testDetector = nullptr;
}

void TestsFeature::DisplayRefreshed() {
    std::vector<TestResult> finished = detector_.TakeFinished();
    // series_ never exceeds kMaxTestsInSeries, being capped here and in AddRecovered, so room does
    // not wrap. With room 3 and 5 finished tests, the last 2 are dropped.
    const std::size_t room = kMaxTestsInSeries - series_.size();
    if (finished.size() > room)
        finished.resize(room);
    // A test is named by the part entered when its end is taken, at most a refresh after.
    const std::string part = window_ ? window_->PartUnderTest() : std::string();
    // Each test is recorded as it joins, and keptAt_ takes its place, which is empty when the test
    // was not recorded.
    for (TestResult& result : finished) {
        result.part = part;
        series_.push_back(std::move(result));
        keptAt_.push_back(Record(series_.back()));
    }
    // A full series disarms the detector, and the hint tells the operator to save.
    if (series_.size() >= kMaxTestsInSeries && detector_.IsArmed()) {
        Disarm();
        detector_.TakeFinished(); // a test cut off by the disarming has no room
        if (window_)
            window_->ShowHint("The series is full: save it and arm again.");
    }
    if (!window_)
        return;
    if (!finished.empty())
        window_->ShowResults(series_, finished.size(), SeriesUnit(), detector_.Settings().limitsOn);
    // The running curve is drawn only where it can be seen.
    if (window_->isVisible())
        window_->ShowRunning(detector_.RunningCurve(), detector_.RunningPreTriggerPoints());
    ShowState();
}

void TestsFeature::ShowState() {
    if (window_)
        window_->ShowState(detector_.IsArmed(), detector_.IsRunning(), static_cast<int>(series_.size()));
}

void TestsFeature::CopyClick() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        TForm1::ShowMessageBox("The tests could not be placed on the clipboard.", kCaptionError);
        return;
    }
    clipboard->setText(Q(JoinLinesCrLf(
        TestResultLines(series_, SeriesUnit(), regional().DecimalSeparator(), TestColumnsOf(series_)))));
}

void TestsFeature::SaveClick() {
    const QString path =
        AskSaveFileName(Q(Translate("Save tests")), ProposedTestsFilePath(QDateTime::currentDateTime()),
                        TestsFileFilter(), QStringLiteral("txt"));
    if (path.isEmpty())
        return;
    // The folder is remembered even if the save then fails.
    RememberDataFileFolder(path);
    const SaveResult saved = SaveTestSeries(Std(path), series_, SeriesUnit(), regional().DecimalSeparator());
    if (!saved) {
        TForm1::ShowMessageBox(saved.error, kCaptionError);
        return;
    }
    // Every test now counts as saved, so MayDiscardSeries stops asking, and their places are
    // marked so the next start does not offer them.
    savedTests_ = series_.size();
    MarkKept(savedTests_);
    // The warning lists every test of the series without a curve, not only the new ones.
    if (const QString without = NumbersWithoutCurve(series_); !without.isEmpty())
        TForm1::ShowMessageBox(
            Std(Q(Translate(kCurvesNotSaved)).arg(without, Q(CurvesFolderBeside(Std(path))))),
            kCaptionWarning);
}

// host and user are read once, when the function is made; the part is read at each call and is
// empty without a tests feature. form is held by reference and must outlive the function.
std::function<RecordingTrace()> RecordedDataSetTrace(const TForm1& form) {
    return [&form, host = HostName(), user = LoginName()] {
        return RecordingTrace{form.tests ? form.tests->PartUnderTest() : std::string(), host, user};
    };
}

} // namespace kantrel::ui
