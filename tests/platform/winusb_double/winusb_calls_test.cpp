// The WinUSB transport on the real call table (winusb_calls_win.cpp) under wine: CreateFileW
// on a named pipe, WinUSB calls into the test double of winusb.dll, real OVERLAPPEDs, events,
// WaitForMultipleObjects and GetOverlappedResult, and the simulated instrument on the bus
// behind the pipe (PipedUsbDevice) on the real clock. No test waits for a time of its own:
// each waits for the instrument or for the transport's own time-outs.

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <string>
#include <vector>

#include "piped_usb_device.h"
#include "platform/winusb_calls.h"
#include "platform/winusb_transport.h"
#include "sim/simulated_instrument.h"

namespace kantrel {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kS1 = sim::SimulatedInstrument::kCommandPipe;
constexpr std::uint8_t kR1 = sim::SimulatedInstrument::kAnswerPipe;
constexpr std::uint8_t kR2 = sim::SimulatedInstrument::kFramePipe;

constexpr std::uint32_t kStatusIoTimeout = 0xC00000B5;          // ERROR_SEM_TIMEOUT
constexpr std::uint32_t kStatusCancelled = 0xC0000120;          // ERROR_OPERATION_ABORTED
constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001;       // ERROR_GEN_FAILURE: a STALL
constexpr std::uint32_t kStatusDeviceNotConnected = 0xC000009D; // ERROR_DEVICE_NOT_CONNECTED
constexpr std::uint32_t kStatusInvalidDeviceState = 0xC0000184; // ERROR_BAD_COMMAND
constexpr std::uint32_t kStatusNoSuchDevice = 0xC000000E;       // ERROR_NO_SUCH_DEVICE
constexpr std::uint32_t kStatusDeviceRemoved = 0xC00002B6;      // ERROR_DEVICE_REMOVED
constexpr std::uint32_t kStatusDeviceDoesNotExist = 0xC00000C0; // ERROR_DEV_NOT_EXIST

sim::Scenario Quiet() {
    sim::Scenario s;
    s.shape = sim::SignalShape::Constant;
    s.deviceSerial = "D731-0042";
    return s;
}

class WinUsbCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        transport.Select(ParseDeviceSelector(device.Path()));
        ASSERT_EQ(transport.Open().status, OpenResult::Status::Opened);
        for (const std::uint8_t pipe : {kS1, kR1, kR2}) {
            ASSERT_TRUE(transport.CreateCompletionWait(pipe));
            ASSERT_TRUE(transport.SetPipeTimeout(pipe, pipe == kR1 ? 0 : 1000));
        }
    }

    void TearDown() override {
        transport.Close();
        // Closed: every transfer has ended, and nothing was done that Windows forbids.
        EXPECT_EQ(device.TransfersUnderWay(kR1) + device.TransfersUnderWay(kR2), 0);
        EXPECT_EQ(device.Faults(), std::vector<std::string>{});
    }

    TransferResult ReadFrame(std::array<std::uint8_t, 32>& frame, int waitMs = 1000) {
        return transport.Transfer(kR2, frame, waitMs);
    }

    void SendCommand(const std::string& text) {
        std::array<std::uint8_t, 32> message{};
        std::copy(text.begin(), text.end(), message.begin());
        message[31] = 0xA7;
        for (int half = 0; half < 2; ++half) {
            const TransferResult written =
                transport.Transfer(kS1, std::span(message).subspan(16 * half, 16), 1000);
            ASSERT_TRUE(Completed(written));
            ASSERT_EQ(written.length, 16u);
        }
    }

    sim::RealClock clock;
    test::PipedUsbDevice device{Quiet(), clock};
    WinUsbTransport transport{WindowsWinUsbCalls()};
};

TEST_F(WinUsbCallsTest, PipesAndSerialOfTheDevice) {
    const auto pipes = transport.QueryPipes();
    ASSERT_TRUE(pipes);
    ASSERT_EQ(pipes->size(), 3u);
    EXPECT_EQ((*pipes)[1].pipeId, kR1);
    EXPECT_EQ((*pipes)[2].pipeId, kR2);
    EXPECT_EQ((*pipes)[2].type, PipeType::Bulk);
    transport.Close(); // --list opens the device itself
    const auto found = ListWinUsbInstruments(WindowsWinUsbCalls(), device.Path());
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().portPath, device.Path());
    EXPECT_EQ(found->front().serial, "D731-0042");
    EXPECT_TRUE(found->front().openable);
}

TEST_F(WinUsbCallsTest, FramesFollowEachOther) {
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        std::array<std::uint8_t, 32> frame{};
        const TransferResult read = ReadFrame(frame);
        ASSERT_TRUE(Completed(read));
        EXPECT_EQ(read.length, 32u);
    }
}

TEST_F(WinUsbCallsTest, ACommandAndItsAnswer) {
    SendCommand("#I05");
    std::string answer;
    for (int half = 0; half < 2; ++half) {
        std::array<std::uint8_t, 16> packet{};
        const TransferResult read = transport.Transfer(kR1, packet, 1000);
        ASSERT_TRUE(Completed(read));
        ASSERT_EQ(read.length, 16u);
        answer.append(packet.begin(), packet.end());
    }
    EXPECT_TRUE(answer.starts_with("#I05")) << answer;
}

// The answer pipe has nothing to read: the read stays pending in the driver until the
// transport's wait ends; the transport aborts it and waits until it has really ended
// before its buffer goes.
TEST_F(WinUsbCallsTest, AReadThatTheWaitGivesUpIsAbortedAndWaitedFor) {
    std::array<std::uint8_t, 16> packet{};
    const TransferResult read = transport.Transfer(kR1, packet, 100);
    EXPECT_EQ(read.outcome, TransferOutcome::NotCompleted);
    EXPECT_FALSE(read.deviceGone);
    EXPECT_EQ(device.TransfersUnderWay(kR1), 0);
}

// The link closes while a read waits without a limit: the read ends, and the transfer has
// ended in the driver before the transport gives back its OVERLAPPED and the device.
TEST_F(WinUsbCallsTest, ClosingEndsAPendingRead) {
    auto reading = std::async(std::launch::async, [this] {
        std::array<std::uint8_t, 16> packet{};
        return transport.Transfer(kR1, packet, 0);
    });
    ASSERT_TRUE(device.WaitForTransfer(kR1, 10s));
    transport.CancelTransfers();
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reading.get().outcome, TransferOutcome::Failed);
}

TEST_F(WinUsbCallsTest, APipeTimeOutEndsTheRead) {
    ASSERT_TRUE(transport.SetPipeTimeout(kR1, 100));
    std::array<std::uint8_t, 16> packet{};
    const TransferResult read = transport.Transfer(kR1, packet, 5000);
    EXPECT_EQ(read.outcome, TransferOutcome::NotCompleted);
    EXPECT_FALSE(read.deviceGone);
}

// How the driver ends a transfer, through GetOverlappedResult's error and the table's
// mapping, to what the link does next.
TEST_F(WinUsbCallsTest, EndsOfATransferAsTheLinkSeesThem) {
    const struct {
        const char* name;
        std::uint32_t status;
        bool deviceGone;
    } cases[] = {
        {"pipe time-out", kStatusIoTimeout, false},
        {"aborted", kStatusCancelled, false},
        {"stalled", kStatusUnsuccessful, false},
        {"device not connected", kStatusDeviceNotConnected, true},
        {"bad command after a removal", kStatusInvalidDeviceState, true},
        {"no such device", kStatusNoSuchDevice, true},
        {"device removed", kStatusDeviceRemoved, true},
        {"device does not exist", kStatusDeviceDoesNotExist, true},
    };
    // A transfer that ends early is held until its time-out has passed: a short one.
    ASSERT_TRUE(transport.SetPipeTimeout(kR2, 100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.CompleteNext(kR2, c.status);
        std::array<std::uint8_t, 32> frame{};
        const TransferResult ended = ReadFrame(frame, 100);
        EXPECT_EQ(ended.outcome, TransferOutcome::NotCompleted);
        EXPECT_EQ(ended.deviceGone, c.deviceGone);
        // The device is still there: the pipe works again.
        const TransferResult next = ReadFrame(frame, 100);
        EXPECT_TRUE(Completed(next));
    }
}

TEST_F(WinUsbCallsTest, UnplugWhileReading) {
    device.UnplugAfterFrames(5);
    TransferResult read;
    int frames = 0;
    for (; frames < 100; ++frames) {
        std::array<std::uint8_t, 32> frame{};
        read = ReadFrame(frame);
        if (!Completed(read))
            break;
    }
    EXPECT_EQ(frames, 4); // the fifth frame never left the device
    EXPECT_TRUE(read.deviceGone);
    std::array<std::uint8_t, 32> frame{};
    EXPECT_EQ(ReadFrame(frame).outcome, TransferOutcome::Failed); // WinUSB refuses every call now
    transport.Close();
    EXPECT_EQ(transport.Open().status, OpenResult::Status::NotFound);
}

} // namespace
} // namespace kantrel
