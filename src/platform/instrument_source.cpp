// The one place that chooses the transport: the instrument on USB (usb_source.h: libusb
// or WinUSB) or the simulated instrument for --simulate.

#include "platform/instrument_source.h"

#include "device/connection.h"
#include "platform/usb_source.h"
#include "sim/scenario.h"
#include "sim/sim_clock.h"
#include "sim/simulated_instrument.h"

namespace kantrel {

namespace {

// The simulated instrument, on the real clock (1000 samples a second) unless the caller
// brings its own.
class SimulatedSource : public InstrumentSource {
public:
    explicit SimulatedSource(sim::Scenario scenario) : instrument_(std::move(scenario), realClock_) {
        SetUsbTransport(&instrument_);
    }
    SimulatedSource(sim::Scenario scenario, sim::SimClock& clock) : instrument_(std::move(scenario), clock) {
        SetUsbTransport(&instrument_);
    }
    ~SimulatedSource() override { SetUsbTransport(nullptr); }
    SimulatedSource(const SimulatedSource&) = delete;
    SimulatedSource& operator=(const SimulatedSource&) = delete;

    sim::SimulatedInstrument* Simulated() override { return &instrument_; }

private:
    sim::RealClock realClock_;
    sim::SimulatedInstrument instrument_;
};

// The scenario of the file (the built-in one when there is none) on the real clock or on
// the given one.
template <typename... Clock> SourceResult OpenSimulated(const std::string& scenarioFile, Clock&... clock) {
    SourceResult opened;
    sim::Scenario scenario = sim::DefaultScenario();
    if (!scenarioFile.empty()) {
        sim::ScenarioResult loaded = sim::LoadScenarioFile(scenarioFile);
        opened.warnings = std::move(loaded.warnings);
        if (!loaded.scenario) {
            opened.error = "cannot use the scenario " + scenarioFile + ": " + loaded.error;
            return opened;
        }
        scenario = std::move(*loaded.scenario);
    }
    opened.source = std::make_unique<SimulatedSource>(std::move(scenario), clock...);
    return opened;
}

} // namespace

SourceResult OpenUsbSource(const std::string& deviceSelector) {
    SourceResult opened;
    std::optional<DeviceSelector> selector;
    if (!deviceSelector.empty() && !(selector = ParseDeviceSelector(deviceSelector))) {
        opened.error = "cannot read the device \"" + deviceSelector + "\"";
        return opened;
    }
    opened.source = MakeUsbSource(std::move(selector));
    return opened;
}

SourceResult OpenSimulatedSource(const std::string& scenarioFile) {
    return OpenSimulated(scenarioFile);
}

SourceResult OpenSimulatedSource(const std::string& scenarioFile, sim::SimClock& clock) {
    return OpenSimulated(scenarioFile, clock);
}

} // namespace kantrel
