/*
 * Implements the test fixture's fake dialogs, which record every text they receive and answer from
 * fields a test sets beforehand, and the FormTest steps that build the main window and act as a
 * connected instrument. The constructor clears leftover settings and installs the fake dialogs and
 * the external program starter. CreateForm or StartForm must run before AttachInstrument,
 * FeedAndTick or TakePulls, since these use `form` and the window port that CreateForm installs.
 * The destructor destroys the form before it puts back the fake window port and removes the
 * dialogs.
 */
#include "form_fixture.h"

#include <QPushButton>
#include <QWidget>
#include <filesystem>
#include <utility>

#include "core/date_time.h"
#include "device/link_flags.h"
#include "measure/meas_data.h"
#include "measure/test_detector.h"
#include "settings/settings.h"
#include "support/measurement_fixture.h"
#include "support/test_environment.h"
#include "ui/message_box_queue.h"
#include "ui/tests_feature.h"
#include "ui/tests_window.h"

namespace kantrel::test {

void FakeDialogs::Message(const QString& text, const QString& caption) {
    messages.push_back({text.toStdString(), caption.toStdString()});
}
void FakeDialogs::OpenMessage(const QString& text, const QString& caption, std::function<void()> onClosed) {
    Message(text, caption);
    // A held callback waits in heldBoxes until CloseBox runs it; otherwise it runs at once, as if
    // the box closed immediately, and a null callback is skipped.
    if (holdBoxes)
        heldBoxes.push_back(std::move(onClosed));
    else if (onClosed)
        onClosed();
}
bool FakeDialogs::CloseBox() {
    if (heldBoxes.empty())
        return false;
    // Oldest first: the callback is moved out and erased before it runs, so a callback that opens
    // another held box only appends to the list.
    std::function<void()> onClosed = std::move(heldBoxes.front());
    heldBoxes.erase(heldBoxes.begin());
    if (onClosed)
        onClosed();
    return true;
}
void FakeDialogs::Error(const QString& text) {
    errors.push_back(text.toStdString());
}
namespace {
void RunOnce(std::function<void()>& fn) {
    // std::exchange empties the hook before calling it, so each hook runs once, even if the call
    // opens the same dialog again.
    if (std::function<void()> now = std::exchange(fn, nullptr))
        now();
}
} // namespace

FakeDialogs::UnsavedAnswer FakeDialogs::AskAboutUnsaved(const QString& text) {
    unsavedQuestions.push_back(text.toStdString());
    RunOnce(whileAsking);
    // Queued answers go one per question; once the queue is empty, every further question gets
    // unsavedAnswer.
    if (nextUnsavedAnswers.empty())
        return unsavedAnswer;
    const UnsavedAnswer answer = nextUnsavedAnswers.front();
    nextUnsavedAnswers.pop_front();
    return answer;
}
bool FakeDialogs::ConfirmReplace(const QString& text) {
    replaceQuestions.push_back(text.toStdString());
    return replaceAnswer;
}

QString FakeDialogs::OpenFileName(const QString&, const QString& directory, const QString& filter) {
    openDirectory = directory;
    openFilter = filter;
    RunOnce(whileChoosingFile);
    return openAnswer;
}
QString FakeDialogs::SaveFileName(const QString& title, const QString& directory, const QString& filter) {
    ++saveDialogs;
    saveTitle = title;
    saveDirectory = directory;
    saveFilter = filter;
    RunOnce(whileChoosingFile);
    // With takeProposedName set, the directory argument comes back, because that argument carries
    // the proposed name.
    return takeProposedName ? directory : saveAnswer;
}
int FakeDialogs::Choose(const QString& text, const QString& caption, const QStringList&) {
    Message(text, caption);
    if (whileChoosing)
        std::exchange(whileChoosing, {})();
    return chooseAnswer;
}

namespace {
class FakeProgressBox : public ui::ProgressBox {
public:
    explicit FakeProgressBox(const bool& cancel) : cancel_(cancel) {}
    void SetPermille(int) override {}
    bool Cancelled() const override { return cancel_; }

private:
    // A reference to FakeDialogs::cancelProgress, so setting the flag after the box opened still
    // reports Cancel; the box must not outlive its FakeDialogs.
    const bool& cancel_;
};
} // namespace

std::unique_ptr<ui::ProgressBox> FakeDialogs::OpenProgress(const QString& text) {
    progressTexts.push_back(text);
    return std::make_unique<FakeProgressBox>(cancelProgress);
}

FormTest::FormTest() {
    // Tests of one program may also run in one process: each starts without settings.
    std::error_code ignored;
    std::filesystem::remove_all(IsolatedEnvironment::Root() + "/home/.config/Marvix", ignored);
    ui::SetDialogs(&boxes);
    ui::messageBoxes().Clear();
    ports().externalProgram = &externalProgram;
}

FormTest::~FormTest() {
    // The form goes first because windowPort refers to it; only then is the fake window port put
    // back.
    form.reset(); // closes the window: threads stopped, store destroyed
    ports().window = &fakes.window;
    windowPort.reset();
    ui::messageBoxes().Clear();
    ui::SetDialogs(nullptr);
}

ui::TForm1& FormTest::CreateForm() {
    // Saves() casts `form` to CountingForm, which holds only because the form is created here.
    form = std::make_unique<CountingForm>();
    windowPort = std::make_unique<ui::FormWindowPort>(*form);
    ports().window = windowPort.get();
    return *form;
}

ui::TForm1& FormTest::StartForm() {
    CreateForm();
    form->FormShow();
    return *form;
}

std::string FormTest::SettingsPath() {
    // The per-user folder below this process's own temporary folder.
    return IsolatedEnvironment::PerUserConfigFile("731config.ini");
}

void FormTest::WriteSettings(const std::string& text) {
    // As after a first start (the defaults in place), then the file as the test has it.
    PrepareConfigFolder();
    WriteFileBytes(SettingsPath(), text);
}

std::string FormTest::ReadSettingsFile() {
    return ReadFileBytes(SettingsPath());
}

void FormTest::TakePulls(std::initializer_list<double> peaks) {
    StartForm();
    AttachInstrument();
    form->tests->Open();
    form->tests->Window()->Arm->click();
    // One millisecond as a fraction of a day, the unit EncodeDateTime's value counts in.
    constexpr double kOneMs = 1.0 / 86400000.0;
    double time = EncodeDateTime(CivilDateTime{2026, 12, 3, 9, 42, 35, 0});
    for (const double peak : peaks)
        for (int ms = 0; ms < 300; ++ms, time += kOneMs)
            testDetector->Feed(ms <= 150 ? peak * ms / 150 : 0.0, time);
    emit form->DisplayRefreshed();
}

void FormTest::AttachInstrument(int averagingCount) {
    UseIdentityParameters(1000);
    // The instrument's data is created once and reused by later calls, which only change its
    // averaging count.
    if (!measData)
        measData = new TMeasData(averagingCount);
    measData->SetAveragingCount(averagingCount);
    measData->readoutTimer.reset();
    measData->readoutDone = true;
    instrumentConnected.store(true);
    form->InstrumentFound();
    // What the end of the readout does to the window.
    ports().window->SetTensologKeys(true);
    ports().window->EnableReadoutControls();
    form->TimerInit2->Start(ui::TForm1::kTimerInit2Ms);
    form->TimerInit2Timer();
}

ui::TForm1& FormTest::StartConnected(int averagingCount) {
    StartForm();
    AttachInstrument(averagingCount);
    return *form;
}

void FormTest::FeedAndTick(int count, std::int16_t raw) {
    while (count > 0) {
        // Portions of at most 900 samples, one refresh tick each: a count of 2000 gives 900, 900
        // and 200, three ticks; a count of zero or less gives none.
        const int portion = std::min(count, 900);
        PushSamples(*measData, portion, raw);
        form->TimerGetMeasTimer();
        count -= portion;
    }
}

std::vector<std::string> EnabledOf(const ui::TForm1& form, const std::vector<std::string>& names) {
    std::vector<std::string> enabled;
    for (const std::string& name : names) {
        auto* widget = form.findChild<QWidget*>(QString::fromStdString(name));
        // Names without a matching child widget are left out, like disabled ones.
        if (widget && widget->isEnabled())
            enabled.push_back(name);
    }
    return enabled;
}

} // namespace kantrel::test
