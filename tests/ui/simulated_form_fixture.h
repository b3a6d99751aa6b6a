#pragma once

// The window on the simulated instrument, through the real device link and its threads,
// on a manual clock: the test moves the instrument's clock and ticks the window's timers
// that are due, without sleeping.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "form_fixture.h"
#include "sim/scenario.h"
#include "sim/sim_clock.h"
#include "sim/simulated_instrument.h"

namespace kantrel::test {

// A steady 250 N and no instrument-key presses.
sim::Scenario SteadyScenario();

class SimulatedFormTest : public FormTest {
protected:
    ~SimulatedFormTest() override;

    // Starts the window on an instrument that plays the scenario.
    void Open(sim::Scenario scenario = SteadyScenario());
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
    std::int64_t elapsedMs = 0;
    // When the window's once-a-second search for the instrument last ticked (-1: idle).
    std::int64_t reconnectTickedAtMs = -1;
};

} // namespace kantrel::test
