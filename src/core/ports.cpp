/*
 * Gives each port its do-nothing default, and the lookup that chooses between an installed port
 * and that default. ports() holds one Ports record for the process. Each accessor, such as
 * window() or clock(), returns the installed object when its pointer is set, and otherwise a
 * static default of the same type. The default clock reads the system clock and takes the local
 * date-time and offset through LocalTimeAt.
 */
#include "core/ports.h"

#include <chrono>
#include <ctime>
#include <fmt/format.h>

#include "core/date_time.h"

namespace kantrel {

void WindowPort::PostToMainThread(std::function<void()> fn) {
    // An empty fn is skipped, not called.
    if (fn) fn();
}
void WindowPort::ShowMessage(std::string_view, std::string_view) {}
void WindowPort::OpenMessage(std::string_view text, std::string_view caption,
                             std::function<void()> onClosed) {
    ShowMessage(text, caption);
    if (onClosed)
        onClosed();
}
void WindowPort::SetStatusText(std::string_view) {}
// A port that overrides only SetStatusText shows errors there too.
void WindowPort::SetErrorStatusText(std::string_view text) { SetStatusText(text); }
void WindowPort::PostFirmwareText(std::string) {}
void WindowPort::PostDeviceErrorText(std::string) {}
void WindowPort::SetTensologKeys(bool) {}
void WindowPort::EnableReadoutControls() {}
void WindowPort::SaveDataSets() {}
bool WindowPort::InstrumentLost() { return false; }
bool WindowPort::OwnWindowActive() { return false; }
bool WindowPort::IsSeriesChecked(int) { return false; }
void WindowPort::ChartOldestDataSetLeft() {}
void WindowPort::ChartAddPoint(int, double, double) {}
void WindowPort::ChartZoomAll() {}

std::string RegionalSettings::DecimalSeparator() const { return "."; }
std::string RegionalSettings::FormatLongTime(const CivilDateTime& t) const {
    return fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
}
std::string RegionalSettings::FormatShortDate(const CivilDateTime& t) const {
    // Example: day 5, month 3, year 7 gives 05.03.0007.
    return fmt::format("{:02}.{:02}.{:04}", t.day, t.month, t.year);
}
// The default reads no text at all, so every caller gets nullopt.
std::optional<double> RegionalSettings::ParseDateTime(std::string_view) const { return std::nullopt; }

double Clock::Now() const {
    return NowWithOffset().days;
}

LocalTime Clock::NowWithOffset() const {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const LocalBrokenDownTime local = LocalTimeAt(seconds);
    CivilDateTime t = FromBrokenDownTime(local.time);
    // to_time_t drops the fraction, so the milliseconds come from the same now: 1234 ms since the
    // epoch gives second 1 and millisecond 234.
    t.millisecond = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    return {EncodeDateTime(t), local.utcOffsetSeconds};
}

namespace {
// Without a main loop there is nothing to tick: a timer that never fires.
class InertTimer : public MainThreadTimer {
public:
    void Start(int) override { active_ = true; }
    void Stop() override { active_ = false; }
    bool IsActive() const override { return active_; }

private:
    bool active_ = false;
};
}  // namespace

// The tick is dropped: the timer only records Start and Stop.
std::unique_ptr<MainThreadTimer> TimerFactory::CreateTimer(std::function<void()>) {
    return std::make_unique<InertTimer>();
}
void TimerFactory::ReleaseLater(std::unique_ptr<MainThreadTimer> timer) {
    if (timer) timer->Stop();
}

bool KeyInjector::Available() { return false; }
void KeyInjector::SendKeyStroke(char32_t) {}
void KeyInjector::SendEnter() {}
void KeyInjector::Pause(int) {}

int ProgramLauncher::Launch(const std::string&, const std::string&) { return 0; }

void ExternalProgram::HandOver(TMeasData&, int) {}

void DataSetSink::DataSetStored(const TMeasData&, int) {}
void DataSetSink::DataSetsSaved(const std::vector<SerialRange>&) {}
void DataSetSink::DataSetsDiscarded(const std::vector<SerialRange>&) {}

Ports& ports() {
    // A function-local static, built on the first call; the language makes that initialization
    // thread-safe.
    static Ports current;
    return current;
}

namespace {
template <typename T>
T& OrDefault(T* p) {
    // One fallback per port type, shared by every caller and made on first use.
    static T fallback;
    // A null pointer, as every entry is at first, selects the fallback. The choice is made at each
    // call, so a caller that keeps the returned reference keeps the object chosen then.
    return p ? *p : fallback;
}
}  // namespace

WindowPort& window() { return OrDefault(ports().window); }
RegionalSettings& regional() { return OrDefault(ports().regional); }
Clock& clock() { return OrDefault(ports().clock); }
TimerFactory& timers() { return OrDefault(ports().timers); }
KeyInjector& keys() { return OrDefault(ports().keys); }
ProgramLauncher& launcher() { return OrDefault(ports().launcher); }
ExternalProgram& externalProgram() {
    return OrDefault(ports().externalProgram);
}
DataSetSink& dataSetSink() {
    return OrDefault(ports().dataSets);
}

}  // namespace kantrel
