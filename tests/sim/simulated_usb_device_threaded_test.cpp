// The simulated instrument as a USB device, on the manual clock: what the host reads with
// control requests, and how its bulk transfers end, with the packet faults of a scenario.

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <memory>

#include "device/packet_layout.h"
#include "device/tensolog_interface_guid.h"
#include "platform/ms_os_descriptors.h"
#include "sim/simulated_usb_device.h"

namespace kantrel::sim {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 10s; // real time, only ever a limit

constexpr std::uint8_t kS1 = 0x01, kR1 = 0x81, kR2 = 0x82;
const ControlSetup kOpen{0xC0, kMsVendorCode, 0, 7, 512}; // the program reads the MS OS 2.0 set

Scenario Sawtooth() {
    Scenario s = DefaultScenario();
    s.shape = SignalShape::Ramp;
    s.level = 0;
    s.amplitude = 1000;
    s.periodMs = 1000;
    s.noise = 0;
    s.keyPressEveryMs = 0;
    return s;
}

class UsbDevice : public ::testing::Test {
protected:
    void Plug(Scenario s = Sawtooth()) { device = std::make_unique<SimulatedUsbDevice>(std::move(s), clock); }

    BulkTransfer In(std::uint8_t endpoint, std::size_t length = kBulkMaxPacket) {
        BulkTransfer t;
        t.id = ++lastId;
        t.endpoint = endpoint;
        t.length = length;
        return t;
    }
    // Submits, moves the clock until the transfer ends and returns how it ended.
    BulkTransfer Run(BulkTransfer t) {
        const std::uint64_t id = t.id;
        device->Submit(std::move(t));
        return WaitFor(id);
    }
    BulkTransfer WaitFor(std::uint64_t id, std::int64_t stepMs = 10) {
        const auto giveUp = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < giveUp) {
            for (BulkTransfer& done : Take())
                if (done.id == id)
                    return done;
            clock.Advance(stepMs);
        }
        ADD_FAILURE() << "transfer " << id << " did not end";
        return {};
    }
    std::vector<BulkTransfer> Take() {
        pollfd wake{device->WakeFd(), POLLIN, 0};
        poll(&wake, 1, 5);
        return device->TakeFinished();
    }

    ManualClock clock{1000};
    std::unique_ptr<SimulatedUsbDevice> device;
    std::uint64_t lastId = 0;
};

TEST_F(UsbDevice, ControlRequestsServeTheTensologsDescriptors) {
    Scenario s = Sawtooth();
    s.deviceSerial = "VU-1";
    Plug(s);
    const ControlReply deviceDescriptor = device->Control({0x80, 6, 0x0100, 0, 64}, {});
    ASSERT_EQ(deviceDescriptor.data.size(), 18u);
    EXPECT_EQ(deviceDescriptor.data[2], 0x01); // bcdUSB 2.01: the host reads the BOS
    EXPECT_EQ(deviceDescriptor.data[3], 0x02);
    const ControlReply config = device->Control({0x80, 6, 0x0200, 0, 255}, {});
    ASSERT_EQ(config.data.size(), 39u);
    for (const auto& [offset, address] : {std::pair{20, kS1}, std::pair{27, kR1}, std::pair{34, kR2}}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(config.data[static_cast<std::size_t>(offset)], address);
        EXPECT_EQ(config.data[static_cast<std::size_t>(offset) + 1], 2); // bulk
        EXPECT_EQ(config.data[static_cast<std::size_t>(offset) + 2], kBulkMaxPacket);
    }
    EXPECT_EQ(device->Control({0x80, 6, 0x0200, 0, 9}, {}).data.size(), 9u) << "wLength cuts the answer";

    // The platform finds the interface GUID in what the device answers.
    const ControlReply bos = device->Control({0x80, 6, 0x0F00, 0, 255}, {});
    const auto location = FindMsOs20DescriptorSet(bos.data);
    ASSERT_TRUE(location);
    EXPECT_EQ(location->vendorCode, kMsVendorCode);
    const ControlReply set = device->Control({0xC0, location->vendorCode, 0, 7, location->totalLength}, {});
    EXPECT_EQ(set.data.size(), location->totalLength);
    EXPECT_TRUE(NamesGuid(MsOs20InterfaceGuids(set.data), kTensologInterfaceGuid));

    EXPECT_EQ(device->Control({0x80, 6, 0x0303, 0x0409, 255}, {}).data, StringDescriptor("VU-1"));
    // What the device does not have, it stalls: no MS OS 1.0, no other vendor request.
    for (const ControlSetup& unknown : {ControlSetup{0x80, 6, 0x03EE, 0, 18}, ControlSetup{0xC1, kMsVendorCode, 0, 5, 10},
                                        ControlSetup{0xC0, 0x42, 0, 0, 8}, ControlSetup{0x80, 6, 0x0600, 0, 10}}) {
        SCOPED_TRACE(unknown.value);
        EXPECT_EQ(device->Control(unknown, {}).status, PacketStatus::Stall);
    }
}

TEST_F(UsbDevice, FramesFlowOnceTheProgramHasLookedForTheInstrument) {
    Plug();
    BulkTransfer early = In(kR2);
    const std::uint64_t id = early.id;
    device->Submit(std::move(early));
    clock.Advance(100);
    EXPECT_TRUE(Take().empty()) << "the instrument streams only after the program opened it";
    device->Control(kOpen, {});
    const BulkTransfer frame = WaitFor(id);
    EXPECT_EQ(frame.status, PacketStatus::Success);
    EXPECT_EQ(frame.data.size(), 32u);
}

// Each fault hits the first packet of its pipe at or after its time, once.
TEST_F(UsbDevice, PacketFaultsOfTheScenario) {
    struct Case {
        const char* fault;
        std::uint8_t endpoint;
        void (*set)(Scenario&);
        PacketStatus status;
        std::size_t length; // of the packet the fault hits
    } cases[] = {
        {"two frames in one packet", kR2, [](Scenario& s) { s.r2Packets.longAtMs = 0; }, PacketStatus::Success, 64},
        {"a short frame", kR2, [](Scenario& s) { s.r2Packets.shortAtMs = 0; }, PacketStatus::Success, 16},
        {"a frame that babbles", kR2, [](Scenario& s) { s.r2Packets.babbleAtMs = 0; }, PacketStatus::Babble, 0},
        {"a frame pipe that halts", kR2, [](Scenario& s) { s.r2Packets.haltAtMs = 0; }, PacketStatus::Stall, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Scenario s = Sawtooth();
        c.set(s);
        Plug(s);
        device->Control(kOpen, {});
        const BulkTransfer hit = Run(In(c.endpoint));
        EXPECT_EQ(hit.status, c.status);
        EXPECT_EQ(hit.data.size(), c.length);
        if (c.status != PacketStatus::Stall) {
            const BulkTransfer next = Run(In(c.endpoint));
            EXPECT_EQ(next.status, PacketStatus::Success);
            EXPECT_EQ(next.data.size(), 32u) << "only one packet is hit";
        }
    }
}

// A halted endpoint stalls every transfer until the host clears the halt; GET_STATUS
// tells it meanwhile. The command pipe halts as the IN pipes do.
TEST_F(UsbDevice, HaltedEndpointStallsUntilTheHostClearsIt) {
    for (const std::uint8_t endpoint : {kR2, kS1}) {
        SCOPED_TRACE(+endpoint);
        Scenario s = Sawtooth();
        (endpoint == kR2 ? s.r2Packets : s.s1Packets).haltAtMs = 20;
        Plug(s);
        device->Control(kOpen, {});
        const auto transfer = [&] {
            BulkTransfer t = In(endpoint, 16);
            if (endpoint == kS1)
                t.data.assign(16, 0x20);
            return t;
        };
        const ControlSetup status{0x82, 0, 0, endpoint, 2};
        EXPECT_EQ(Run(transfer()).status, PacketStatus::Success);
        clock.Advance(20);
        EXPECT_EQ(Run(transfer()).status, PacketStatus::Stall);
        EXPECT_EQ(Run(transfer()).status, PacketStatus::Stall);
        EXPECT_EQ(device->Control(status, {}).data, (Bytes{1, 0}));
        EXPECT_EQ(device->Control({0x02, 1, 0, endpoint, 0}, {}).status, PacketStatus::Success);
        EXPECT_EQ(device->Control(status, {}).data, (Bytes{0, 0}));
        EXPECT_EQ(Run(transfer()).status, PacketStatus::Success);
    }
}

// The host gives up on a transfer: one still queued ends at once, one that waits for the
// instrument ends when its wait comes round; neither takes a packet from the instrument.
TEST_F(UsbDevice, CancelledTransfersEndAsCancelled) {
    Plug();
    device->Control(kOpen, {});
    BulkTransfer waiting = In(kR1); // no command was sent: no answer comes
    BulkTransfer queued = In(kR1);
    const std::uint64_t waitingId = waiting.id, queuedId = queued.id;
    device->Submit(std::move(waiting));
    device->Submit(std::move(queued));
    device->Cancel(queuedId);
    device->Cancel(waitingId);
    std::vector<PacketStatus> ended;
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (ended.size() < 2 && std::chrono::steady_clock::now() < giveUp) {
        for (const BulkTransfer& t : Take())
            ended.push_back(t.status);
        clock.Advance(5);
    }
    EXPECT_EQ(ended, (std::vector<PacketStatus>{PacketStatus::Cancelled, PacketStatus::Cancelled}));
}

// A second program that looks for the instrument while the first one moves its packets
// does not open it again under the first; after a second without transfers it does.
TEST_F(UsbDevice, LookingForAnInstrumentInUseLeavesItsStreamAlone) {
    Plug();
    device->Control(kOpen, {});
    const Bytes firstFrame = Run(In(kR2)).data;
    device->Control(kOpen, {});
    EXPECT_NE(Run(In(kR2)).data, firstFrame) << "the stream went on";
    clock.Advance(1000);
    device->Control(kOpen, {});
    EXPECT_EQ(Run(In(kR2)).data, firstFrame) << "opened afresh";
}

// The instrument's command pipe stops taking packets between the two halves of a command:
// the host's write of the second half waits (the device NAKs it) and then goes through,
// and the halves still make one command, which the instrument answers.
TEST_F(UsbDevice, CommandWrittenAcrossAStallOfTheCommandPipeIsUnderstood) {
    Scenario s = Sawtooth();
    s.s1Stall = {5, 100};
    Plug(s);
    device->Control(kOpen, {});
    const CommandBlock block = BuildCommandMessage("#I05").block;
    for (std::size_t half = 0; half < 2; ++half) {
        BulkTransfer t = In(kS1, 0);
        t.data.assign(block.begin() + static_cast<std::ptrdiff_t>(16 * half),
                      block.begin() + static_cast<std::ptrdiff_t>(16 * (half + 1)));
        EXPECT_EQ(Run(std::move(t)).status, PacketStatus::Success);
        clock.Advance(10);
    }
    const BulkTransfer answer = Run(In(kR1, 16));
    ASSERT_EQ(answer.data.size(), 16u);
    EXPECT_EQ(std::string(answer.data.begin(), answer.data.begin() + 4), "#I05");
}

// When the device leaves the bus, its transfers end without a reply.
TEST_F(UsbDevice, DetachDropsTheTransfersInFlight) {
    Plug();
    device->Control(kOpen, {});
    device->Submit(In(kR1));
    device->Submit(In(kR1));
    device->Detach();
    clock.Advance(100);
    EXPECT_TRUE(Take().empty());
}

} // namespace
} // namespace kantrel::sim
