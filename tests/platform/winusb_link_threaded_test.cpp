// The program's device link measuring through the WinUSB transport, with its real
// command and measuring threads, on the fake SetupAPI/WinUSB that plays the simulated
// instrument: identification, readings, and the instrument unplugged while it measures.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/connection.h"
#include "device/link_flags.h"
#include "device/measuring_thread.h"
#include "device/readout.h"
#include "device/simulated_link.h"
#include "measure/format_value.h"
#include "platform/winusb_transport.h"
#include "sim/signal.h"
#include "winusb_fake.h"

namespace kantrel {
namespace {

using test::kPatience;

const std::u16string kPath = u"\\\\?\\usb#vid_1234&pid_5678#d731-0001#{d76db6d7-355b-4bea-85c5-dfdb5e33d106}";

// The link tests' fixture with the WinUSB transport between the link and the instrument.
class WinUsbLink : public test::SimulatedLinkTest {
protected:
    ConnectResult Connect(const sim::Scenario& scenario) {
        instrument = std::make_unique<sim::SimulatedInstrument>(scenario, clock);
        instrument->SetConsumerFullProbe([] { return measData != nullptr && test::RingFull(*measData); });
        fake.Plug(kPath, *instrument, scenario.deviceSerial);
        SetUsbTransport(&transport);
        return ConnectInstrument();
    }

    test::WinUsbFake fake{clock};
    WinUsbTransport transport{fake.Calls()};
};

TEST_F(WinUsbLink, IdentifiesAndMeasures) {
    sampleRateIndex = 6; // 100 samples per mean
    const sim::Scenario scenario = QuietScenario(250.0);
    const ConnectResult connected = Connect(scenario);
    ASSERT_TRUE(connected.opened);
    ASSERT_TRUE(connected.commandThreadStarted);
    ASSERT_TRUE(connected.measuringThreadStarted);

    ASSERT_TRUE(RunUntilDisplayStarts(2000));
    EXPECT_EQ(instrument->ReceivedCommands(),
              std::vector<std::string>(kReadoutCommands.begin(), kReadoutCommands.end()));
    EXPECT_EQ(deviceParameters.deviceSerial, "D731-0001");
    EXPECT_EQ(deviceParameters.sensorSerial, "S1000N-0001");
    EXPECT_EQ(deviceParameters.unitText, "N");
    {
        std::lock_guard lock(window.mutex);
        EXPECT_EQ(window.firmwareTexts, std::vector<std::string>{"Tensolog SIM 1.0"});
    }

    Run(500);
    const double value = ApplyCalibration(RawToScaled(sim::ValueToRaw(scenario, 250.0))).value;
    EXPECT_EQ(measData->GetMeanText(), FormatValue(value));
    EXPECT_EQ(measData->GetMaxText(), FormatValue(value));
    // Nothing lost, nothing doubled on the way through the pipes.
    EXPECT_EQ(measData->elapsedMs + test::RingCount(*measData), instrument->FramesSent() * kSamplesPerFrame);
    EXPECT_TRUE(window.Messages().empty());
    EXPECT_EQ(fake.PipeTimeout(kPath, sim::SimulatedInstrument::kFramePipe), 750u);
    EXPECT_EQ(fake.PipeTimeout(kPath, sim::SimulatedInstrument::kAnswerPipe), 1000u);
}

// Unplugged while the frame read waits: the read ends when its time-out has passed, and
// the instrument is lost (the save is offered, no box asks to repower it); the measuring
// thread ends.
TEST_F(WinUsbLink, UnpluggedWhileMeasuringIsALostInstrument) {
    ASSERT_TRUE(Connect(QuietScenario(250.0)).opened);
    ASSERT_TRUE(RunUntilDisplayStarts(2000));
    Run(200);
    fake.Unplug(kPath);
    // Only the held read waits on the clock now.
    for (int t = 0; t < 1000 && !dataErrorLatched; t += 10) {
        if (fake.WaitUntilWaiting(kPatience, [] { return dataErrorLatched.load(); }))
            clock.Advance(10);
    }
    ASSERT_TRUE(window.WaitForPosts(1));
    EXPECT_TRUE(dataErrorLatched);
    EXPECT_TRUE(instrumentGone);
    window.RunPosted();
    for (const test::Message& message : window.Messages())
        ADD_FAILURE() << "a box: " << message.caption << ": " << message.text;
    EXPECT_TRUE(MeasuringThread()->WaitUntilFinished(kPatience));
}

} // namespace
} // namespace kantrel
