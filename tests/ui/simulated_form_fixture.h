#pragma once

// The window on the simulated instrument, through the real device link and its threads,
// on a manual clock: the test moves the instrument's clock and ticks the window's timers
// that are due, without sleeping.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "device/usb_transport.h"
#include "form_fixture.h"
#include "sim/scenario.h"
#include "sim/sim_clock.h"
#include "sim/simulated_instrument.h"

namespace kantrel::test {

// A steady 250 N and no instrument-key presses.
sim::Scenario SteadyScenario();

// The simulated instrument as the libusb transport shows it where the system tells of
// devices plugged in: the test tells of the arrival (TellArrival), from a thread of its
// own as libusb would.
class ArrivalTellingTransport : public UsbTransport {
public:
    explicit ArrivalTellingTransport(UsbTransport& instrument) : instrument_(instrument) {}
    OpenResult Open() override { return instrument_.Open(); }
    std::optional<std::vector<PipeInfo>> QueryPipes() override { return instrument_.QueryPipes(); }
    bool CreateCompletionWait(std::uint8_t pipeId) override { return instrument_.CreateCompletionWait(pipeId); }
    bool SetPipeTimeout(std::uint8_t pipeId, int timeoutMs) override {
        return instrument_.SetPipeTimeout(pipeId, timeoutMs);
    }
    TransferResult Transfer(std::uint8_t pipeId, std::span<std::uint8_t> buffer, int waitMs) override {
        return instrument_.Transfer(pipeId, buffer, waitMs);
    }
    void CancelTransfers() override { instrument_.CancelTransfers(); }
    void Close() override { instrument_.Close(); }
    bool WatchArrivals(std::function<void()> onArrival) override;
    void StopWatchingArrivals() override;

    void TellArrival(); // returns when the call is done
    bool Watching();

private:
    UsbTransport& instrument_;
    std::mutex mutex_;
    std::function<void()> onArrival_;
};

class SimulatedFormTest : public FormTest {
protected:
    ~SimulatedFormTest() override;

    // Starts the window on an instrument that plays the scenario; with tellArrivals, its
    // transport tells when a device is plugged in (see arrivals).
    void Open(sim::Scenario scenario = SteadyScenario(), bool tellArrivals = false);
    // Moves the instrument's clock in 10 ms steps; each step the timers that are due
    // tick, after the link's threads have taken what the instrument delivered.
    void Run(int milliseconds);
    void RunUntilReady();
    // Waits until the instrument has delivered what is due, running what the link's
    // workers hand to the main thread meanwhile (a message box, the save after an error).
    bool AwaitDelivery();

    // The live mean as the window shows it (-1 when it shows no number).
    double ShownMean() const;
    bool Sent(const std::string& command) const;

    sim::ManualClock clock;
    std::unique_ptr<sim::SimulatedInstrument> instrument;
    std::unique_ptr<ArrivalTellingTransport> arrivals;
    std::int64_t elapsedMs = 0;
    // When the window's once-a-second search for the instrument last ticked (-1: idle).
    std::int64_t reconnectTickedAtMs = -1;
};

} // namespace kantrel::test
