/*
 * Runs the real window and device link on a simulated instrument whose time moves only when the
 * test advances a manual clock. Open builds the instrument from a scenario, gives it a probe that
 * reports when the measurement ring is close to full, and can wrap it in a transport that reports
 * device arrivals. It then installs the transport and starts the form. Run advances the clock in
 * 10 ms steps. In each step it waits for the link's threads to take the delivered data, then fires
 * by hand each form timer that is due.
 */
#include "simulated_form_fixture.h"

#include <QCoreApplication>
#include <QLabel>
#include <algorithm>
#include <thread>

#include "core/value_text.h"
#include "device/connection.h"
#include "measure/meas_data.h"

namespace kantrel::test {

namespace {

constexpr auto kDeliveryLimit = std::chrono::seconds(10);

// Lets the simulated instrument hold back data while the link's ring cannot take another frame;
// with no store yet, the ring counts as not full.
bool RingNearlyFull() {
    const TMeasData* store = measData;
    if (!store)
        return false;
    // Adding the ring size before the modulo keeps the count positive after the write index wraps:
    // with a ring of 1024, write 3 and read 1020 give (3 - 1020 + 1024) % 1024 = 7.
    const int used =
        (store->ringWriteIndex.load() - store->ringReadIndex.load() + kSampleRingSize) % kSampleRingSize;
    // The ring counts as nearly full once fewer than one frame plus one slot stay free.
    return used > kSampleRingSize - 1 - kSamplesPerFrame;
}

} // namespace

sim::Scenario SteadyScenario() {
    sim::Scenario s;
    s.shape = sim::SignalShape::Constant;
    s.level = 250.0;
    s.noise = 0.0;
    return s;
}

SimulatedFormTest::~SimulatedFormTest() {
    form.reset(); // joins the link's threads before the instrument goes
    // Clearing the transport after the form is gone leaves no installed pointer to the instrument,
    // which is destroyed after this body.
    SetUsbTransport(nullptr);
}

bool ArrivalTellingTransport::WatchArrivals(std::function<void()> onArrival) {
    std::lock_guard lock(mutex_);
    onArrival_ = std::move(onArrival);
    return true;
}

void ArrivalTellingTransport::StopWatchingArrivals() {
    std::lock_guard lock(mutex_);
    onArrival_ = nullptr;
}

void ArrivalTellingTransport::TellArrival() {
    // The callback runs on a thread of its own, as libusb would call it, and the join makes
    // TellArrival return only when the callback is done. The mutex also makes StopWatchingArrivals
    // wait for a call in progress.
    std::thread([this] {
        std::lock_guard lock(mutex_);
        if (onArrival_)
            onArrival_();
    }).join();
}

bool ArrivalTellingTransport::Watching() {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(onArrival_);
}

void SimulatedFormTest::Open(sim::Scenario scenario, bool tellArrivals) {
    instrument = std::make_unique<sim::SimulatedInstrument>(std::move(scenario), clock);
    instrument->SetConsumerFullProbe(RingNearlyFull);
    if (tellArrivals)
        arrivals = std::make_unique<ArrivalTellingTransport>(*instrument);
    // The cast gives both branches of the conditional one pointer type.
    SetUsbTransport(arrivals ? static_cast<UsbTransport*>(arrivals.get()) : instrument.get());
    StartForm();
}

void SimulatedFormTest::Run(int milliseconds) {
    // Steps are whole 10 ms, so a time that is not a multiple of ten is rounded up: Run(15)
    // advances 20 ms.
    for (int t = 0; t < milliseconds; t += 10) {
        clock.Advance(10);
        // After a lost connection the link takes nothing more from the instrument.
        if (!(measData && measData->IsConnectionLost())) {
            ASSERT_TRUE(AwaitDelivery());
        }
        QCoreApplication::sendPostedEvents();
        elapsedMs += 10;
        if (measData) {
            auto* readout = dynamic_cast<ManualTimer*>(measData->readoutTimer.get());
            if (readout && readout->active)
                readout->tick();
        }
        if (form->TimerInit2->IsActive())
            form->TimerInit2Timer();
        // elapsedMs adds up across Run calls, so the measurement timer fires at every full 100 ms
        // since Open.
        if (elapsedMs % 100 == 0 && form->TimerGetMeas->IsActive())
            form->TimerGetMeasTimer();
        if (!form->TimerReconnect->IsActive()) {
            reconnectTickedAtMs = -1;
        } else if (reconnectTickedAtMs < 0) {
            reconnectTickedAtMs = elapsedMs; // started in this step
        } else if (elapsedMs - reconnectTickedAtMs >= ui::TForm1::kTimerReconnectMs) {
            reconnectTickedAtMs = elapsedMs;
            form->TimerReconnectTimer();
        }
        QCoreApplication::sendPostedEvents();
    }
}

bool SimulatedFormTest::AwaitDelivery() {
    const auto giveUpAt = std::chrono::steady_clock::now() + kDeliveryLimit;
    // Waits in 2 ms slices so that message boxes and saves posted by the workers run meanwhile; it
    // fails after 10 s of real time.
    while (!instrument->WaitUntilDelivered(std::chrono::milliseconds(2))) {
        QCoreApplication::sendPostedEvents();
        if (std::chrono::steady_clock::now() >= giveUpAt)
            return false;
    }
    return true;
}

void SimulatedFormTest::RunUntilReady() {
    // Allows up to 10 s of simulated time for the readout, then 200 ms more so the first values
    // arrive.
    for (int i = 0; i < 100 && !form->TimerGetMeas->IsActive(); ++i)
        Run(100);
    ASSERT_TRUE(form->TimerGetMeas->IsActive()) << "the readout did not complete";
    Run(200);
}

double SimulatedFormTest::ShownMean() const {
    QString text = form->meas300->text();
    text.chop(2); // " N"
    // The text is parsed with a comma as the decimal separator.
    return ParseValueText(text.toStdString(), ",").value_or(-1);
}

bool SimulatedFormTest::Sent(const std::string& command) const {
    const auto commands = instrument->ReceivedCommands();
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

} // namespace kantrel::test
