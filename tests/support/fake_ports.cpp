/*
 * Provides the test doubles for the core's ports: each records the calls it gets, and FakeWindow
 * guards its record with one mutex. FakeWindow queues posted work and held message-box callbacks
 * until the test drains them with RunPosted or CloseHeldBoxes, and it logs order-sensitive calls
 * in events. ManualTimerFactory keeps a live list of timers that TickAll drives by hand.
 * PortsScope resets the core's process-wide state, installs its own fakes as the ports, and
 * restores the saved ports when it is destroyed.
 */
#include "support/fake_ports.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/date_time.h"
#include "device/command_channel.h"
#include "device/link_flags.h"
#include "device/readout.h"
#include "measure/device_parameters.h"
#include "measure/meas_data.h"
#include "settings/language.h"
#include "settings/settings.h"

namespace kantrel::test {

void FakeWindow::PostToMainThread(std::function<void()> fn) {
    // Inline work runs without holding the lock, so fn may itself post or record.
    if (runPostedInline) {
        fn();
        return;
    }
    std::lock_guard lock(mutex);
    posted.push_back(std::move(fn));
}

int FakeWindow::RunPosted() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(mutex);
        // The queue is swapped out under the lock and run outside it. Work posted during the run
        // waits for the next RunPosted instead of deadlocking or growing the loop.
        work.swap(posted);
    }
    for (auto& fn : work) fn();
    return static_cast<int>(work.size());
}

void FakeWindow::ShowMessage(std::string_view text, std::string_view caption) {
    Message m{std::string(text), std::string(caption)};
    {
        std::lock_guard lock(mutex);
        messages.push_back(m);
        events.push_back("message:" + m.text);
    }
    // onMessage runs after the lock is released, so a re-entrant handler can call back into the
    // window.
    if (onMessage) onMessage(m);
}

void FakeWindow::OpenMessage(std::string_view text, std::string_view caption,
                             std::function<void()> onClosed) {
    ShowMessage(text, caption);
    // An empty callback becomes a no-op, so CloseHeldBoxes can call every held entry without
    // checking.
    if (!onClosed)
        onClosed = [] {};
    if (holdBoxes) {
        std::lock_guard lock(mutex);
        heldBoxes.push_back(std::move(onClosed));
        return;
    }
    onClosed();
}

int FakeWindow::CloseHeldBoxes() {
    std::vector<std::function<void()>> closing;
    {
        std::lock_guard lock(mutex);
        // A box closed here may open another one, which is held for the next call rather than
        // closed in this round.
        closing.swap(heldBoxes);
    }
    for (auto& onClosed : closing)
        onClosed();
    return static_cast<int>(closing.size());
}

void FakeWindow::SetStatusText(std::string_view text) {
    std::lock_guard lock(mutex);
    statusTexts.emplace_back(text);
}
void FakeWindow::PostFirmwareText(std::string text) {
    std::lock_guard lock(mutex);
    firmwareTexts.push_back(std::move(text));
}
void FakeWindow::PostDeviceErrorText(std::string text) {
    std::lock_guard lock(mutex);
    deviceErrorTexts.push_back(std::move(text));
}
void FakeWindow::SetTensologKeys(bool enabled) {
    std::lock_guard lock(mutex);
    tensologKeys.push_back(enabled);
    events.push_back(enabled ? "keys:on" : "keys:off");
}
void FakeWindow::EnableReadoutControls() {
    std::lock_guard lock(mutex);
    ++readoutControlsEnabled;
}
void FakeWindow::SaveDataSets() {
    std::lock_guard lock(mutex);
    ++saves;
    events.push_back("save");
}
bool FakeWindow::InstrumentLost() {
    std::lock_guard lock(mutex);
    events.push_back("lost");
    return waitsForInstrument;
}
// Slots outside 0..4 count as unchecked, which keeps the lookup inside the five-element array.
bool FakeWindow::IsSeriesChecked(int slot) { return slot >= 0 && slot < 5 && seriesChecked[slot]; }
void FakeWindow::ChartOldestDataSetLeft() { ++dataSetsLeft; }
void FakeWindow::ChartAddPoint(int slot, double x, double y) { addedPoints.push_back({slot, x, y}); }
void FakeWindow::ChartZoomAll() { ++zoomAlls; }

std::vector<Message> FakeWindow::Messages() const {
    std::lock_guard lock(mutex);
    return messages;
}
std::vector<std::string> FakeWindow::Events() const {
    std::lock_guard lock(mutex);
    return events;
}

std::string FakeRegional::FormatLongTime(const CivilDateTime& t) const {
    return fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
}
std::string FakeRegional::FormatShortDate(const CivilDateTime& t) const {
    return fmt::format("{:02}.{:02}.{:04}", t.day, t.month, t.year);
}
std::optional<double> FakeRegional::ParseDateTime(std::string_view text) const {
    CivilDateTime t;
    std::string s(text);
    // Expects "DD.MM.YYYY HH:MM:SS", the shape that FormatShortDate and FormatLongTime produce.
    // For example, "09.12.2025 12:00:00" fills all six fields, while text matching fewer fields
    // gives nullopt.
    if (std::sscanf(s.c_str(), "%d.%d.%d %d:%d:%d", &t.day, &t.month, &t.year, &t.hour, &t.minute,
                    &t.second) != 6)
        return std::nullopt;
    return EncodeDateTime(t);
}

std::unique_ptr<MainThreadTimer> ManualTimerFactory::CreateTimer(std::function<void()> tick) {
    struct Tracked : ManualTimer {
        // Each timer registers itself when built and removes itself when destroyed, so live always
        // holds exactly the existing timers. The factory must outlive them.
        Tracked(std::function<void()> t, ManualTimerFactory* f) : ManualTimer(std::move(t)), factory(f) {
            factory->live.push_back(this);
        }
        ~Tracked() override { std::erase(factory->live, static_cast<ManualTimer*>(this)); }
        ManualTimerFactory* factory;
    };
    return std::make_unique<Tracked>(std::move(tick), this);
}

void ManualTimerFactory::ReleaseLater(std::unique_ptr<MainThreadTimer> timer) {
    // The timer is stopped at once but destroyed only at the end of TickAll. A timer can therefore
    // hand itself over from inside its own tick.
    if (timer) timer->Stop();
    released.push_back(std::move(timer));
}

void ManualTimerFactory::TickAll() {
    // The round iterates over a copy, so timers created during it wait for the next round. The
    // find skips any timer destroyed by an earlier tick.
    std::vector<ManualTimer*> round = live;
    for (ManualTimer* t : round) {
        if (std::find(live.begin(), live.end(), t) == live.end()) continue;  // destroyed meanwhile
        if (t->active && t->tick) t->tick();
    }
    released.clear();
}

void ResetProcessState() {
    deviceParameters = DeviceParameters{};
    readoutMask = 0;
    hiResolution = false;
    sampleRateIndex = 0;
    commandPending = false;
    instrumentConnected = false;
    dataErrorLatched = false;
    readoutStep = 0;
    readoutDelayTicks = 0;
    readoutRetryTicks = 0;
    for (auto& received : answerReceived)
        received = false;
    settings = Settings{};
    namedConfigFolder.clear();
    languageIndex = 0;
    // Peaks start inverted so that the first sample replaces both maximum and minimum.
    peakMax = -kPeakReset;
    peakMin = kPeakReset;
    peakMaxAvr = -kPeakReset;
    peakMinAvr = kPeakReset;
    overloadHoldOff = 0;
    calErrorShowing = false;
    ResetMeanOfMeans();
    listRebuildPending = false;
    connectionLossHandled = false;
    measData = nullptr;
}

// saved_ is captured before the reset and the new ports, so the destructor brings back whatever
// ports were installed before, including those of an enclosing scope.
PortsScope::PortsScope() : saved_(ports()) {
    ResetProcessState();
    ports() = Ports{&window, &regional, &clock, &timers, &keys, &launcher};
}
PortsScope::~PortsScope() { ports() = saved_; }

}  // namespace kantrel::test
