// The WinUSB transport over its table of calls, played by the simulated instrument
// (winusb_fake.h): opening and choosing the instrument, the outcomes of a transfer, the
// pipe's leftover bytes, cancelling, the listing, and the handles given back.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/winusb_transport.h"
#include "sim/simulated_instrument.h"
#include "winusb_fake.h"

namespace kantrel {
namespace {

using namespace std::chrono_literals;
using test::Injected;
using test::WinUsbFake;

constexpr auto kPatience = 10s; // real time, only ever a limit
constexpr std::uint8_t kS1 = sim::SimulatedInstrument::kCommandPipe;
constexpr std::uint8_t kR1 = sim::SimulatedInstrument::kAnswerPipe;
constexpr std::uint8_t kR2 = sim::SimulatedInstrument::kFramePipe;
constexpr int kAnswerTimeoutMs = 1000;
constexpr int kAnswerWaitMs = 2000;

const std::u16string kFirst =
    u"\\\\?\\usb#vid_1234&pid_5678#d731-0001#{d76db6d7-355b-4bea-85c5-dfdb5e33d106}";
const std::u16string kSecond =
    u"\\\\?\\usb#vid_1234&pid_5678#d731-0002#{d76db6d7-355b-4bea-85c5-dfdb5e33d106}";

sim::Scenario QuietScenario(const std::string& serial = "D731-0001") {
    sim::Scenario s;
    s.shape = sim::SignalShape::Constant;
    s.deviceSerial = serial;
    return s;
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// How a transfer ended, and the clock time when it returned.
struct Ended {
    TransferResult result;
    std::vector<std::uint8_t> bytes;
    std::int64_t atMs = 0;
};

// One transfer on its own thread while the test moves the clock in 10 ms steps whenever
// the transfer waits on it. onFirstWait, when given, runs instead of the first step.
Ended RunTransfer(WinUsbFake& fake, sim::ManualClock& clock, WinUsbTransport& transport, std::uint8_t pipe,
                  std::size_t size, int waitMs, const std::function<void()>& onFirstWait = {}) {
    std::atomic<bool> done{false};
    auto ended = std::async(std::launch::async, [&] {
        // Done also when the transfer throws: the test then fails with its exception.
        const std::unique_ptr<void, std::function<void(void*)>> tellDone(&done, [&](void*) {
            done = true;
            fake.Notify();
        });
        Ended e;
        e.bytes.assign(size, 0);
        e.result = transport.Transfer(pipe, e.bytes, waitMs);
        e.bytes.resize(e.result.length);
        e.atMs = clock.NowMs();
        return e;
    });
    bool first = true;
    while (!done) {
        if (!fake.WaitUntilWaiting(kPatience, [&] { return done.load(); }) || done)
            continue;
        if (first && onFirstWait)
            onFirstWait();
        else
            clock.Advance(10);
        first = false;
    }
    return ended.get();
}

// One instrument, opened, its answer pipe's time-out set as the command thread sets it;
// injected: what the first answer read meets.
struct AnswerPipe {
    explicit AnswerPipe(const std::optional<Injected>& injected) {
        fake.Plug(kFirst, QuietScenario());
        opened = transport.Open().status == OpenResult::Status::Opened &&
                 transport.SetPipeTimeout(kR1, kAnswerTimeoutMs);
        if (injected)
            fake.Inject(kFirst, kR1, *injected);
    }
    sim::ManualClock clock;
    WinUsbFake fake{clock};
    WinUsbTransport transport{fake.Calls()};
    bool opened = false;
};

class WinUsbTransportTest : public ::testing::Test {
protected:
    void OpenOne() {
        instrument = &fake.Plug(kFirst, QuietScenario());
        ASSERT_EQ(transport.Open().status, OpenResult::Status::Opened);
    }

    // The pipe set up as the link does it, then one transfer.
    Ended Transfer(std::uint8_t pipe, std::size_t size, int timeoutMs, int waitMs) {
        EXPECT_TRUE(transport.CreateCompletionWait(pipe));
        EXPECT_TRUE(transport.SetPipeTimeout(pipe, timeoutMs));
        start = clock.NowMs();
        return RunTransfer(fake, clock, transport, pipe, size, waitMs);
    }

    sim::ManualClock clock;
    WinUsbFake fake{clock};
    WinUsbTransport transport{fake.Calls()};
    sim::SimulatedInstrument* instrument = nullptr;
    std::int64_t start = 0;
};

TEST_F(WinUsbTransportTest, OpensTheInstrumentAndListsItsPipesByEndpointIndex) {
    OpenOne();
    const auto pipes = transport.QueryPipes();
    ASSERT_TRUE(pipes);
    ASSERT_EQ(pipes->size(), 3u);
    EXPECT_EQ((*pipes)[0].pipeId, kS1);
    EXPECT_EQ((*pipes)[1].pipeId, kR1);
    EXPECT_EQ((*pipes)[1].index, 1);
    EXPECT_EQ((*pipes)[2].pipeId, kR2);
    EXPECT_EQ((*pipes)[2].index, 2);
    EXPECT_TRUE(HasInstrumentLayout(*pipes));
    EXPECT_TRUE(instrument->IsOpen());
}

TEST_F(WinUsbTransportTest, OpenWithoutAnInstrumentThatCanBeUsed) {
    struct Case {
        const char* name;
        std::function<void(WinUsbFake&)> setUp;
        OpenResult::Status status;
        std::string hintPart;
    } cases[] = {
        {"NoInstrument", [](WinUsbFake&) {}, OpenResult::Status::NotFound, ""},
        {"DeviceListFails", [](WinUsbFake& f) { f.FailDeviceList(); }, OpenResult::Status::DeviceListFailed,
         ""},
        {"AccessDenied",
         [](WinUsbFake& f) {
             f.Plug(kFirst, QuietScenario());
             f.DenyAccess(kFirst);
         },
         OpenResult::Status::InUse, "d731-0001"},
        {"Unplugged",
         [](WinUsbFake& f) {
             f.Plug(kFirst, QuietScenario());
             f.Unplug(kFirst);
         },
         OpenResult::Status::NotFound, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ManualClock caseClock;
        WinUsbFake caseFake(caseClock);
        c.setUp(caseFake);
        WinUsbTransport caseTransport(caseFake.Calls());
        const OpenResult result = caseTransport.Open();
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.hint.find(c.hintPart), std::string::npos) << result.hint;
        EXPECT_FALSE(caseTransport.QueryPipes());
        EXPECT_EQ(caseFake.OpenHandles(), 0);
    }
}

TEST_F(WinUsbTransportTest, AnInstrumentInUseIsPassedOverForTheNextOne) {
    fake.Plug(kFirst, QuietScenario("D731-0001"));
    sim::SimulatedInstrument& second = fake.Plug(kSecond, QuietScenario("D731-0002"));
    fake.DenyAccess(kFirst);
    EXPECT_EQ(transport.Open().status, OpenResult::Status::Opened);
    EXPECT_TRUE(second.IsOpen());
}

// --device names the instrument by its device path (in any case) or its serial.
TEST_F(WinUsbTransportTest, SelectorChoosesTheInstrument) {
    sim::SimulatedInstrument& first = fake.Plug(kFirst, QuietScenario("D731-0001"));
    sim::SimulatedInstrument& second = fake.Plug(kSecond, QuietScenario("D731-0002"));
    struct Case {
        std::string selector;
        OpenResult::Status status;
        sim::SimulatedInstrument* opened;
    } cases[] = {
        {Utf16ToUtf8(kSecond), OpenResult::Status::Opened, &second},
        {"\\\\?\\USB#VID_1234&PID_5678#D731-0002#{D76DB6D7-355B-4BEA-85C5-DFDB5E33D106}",
         OpenResult::Status::Opened, &second},
        {"D731-0001", OpenResult::Status::Opened, &first},
        {"D731-0002", OpenResult::Status::Opened, &second},
        {"d731-0002", OpenResult::Status::NotFound, nullptr}, // a serial is matched exactly
        {"D731-0003", OpenResult::Status::NotFound, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        transport.Select(ParseDeviceSelector(c.selector));
        EXPECT_EQ(transport.Open().status, c.status);
        EXPECT_EQ(first.IsOpen(), c.opened == &first);
        EXPECT_EQ(second.IsOpen(), c.opened == &second);
        transport.Close();
        // Those not chosen were opened only to read their serial, and closed again.
        EXPECT_EQ(fake.OpenHandles(), 0);
    }
}

TEST_F(WinUsbTransportTest, OutcomesOfOneAnswerRead) {
    struct Case {
        const char* name;
        std::optional<Injected> injected;
        bool unplugWhileWaiting;
        TransferOutcome outcome;
        std::vector<std::uint8_t> bytes;
        int resets;                          // WinUsb_ResetPipe: a halt cleared
        std::optional<TransferOutcome> next; // the pipe's next read, when it says something
        std::vector<std::uint8_t> nextBytes;
    } cases[] = {
        {"NothingToRead", std::nullopt, false, TransferOutcome::NotCompleted, {}, 0, std::nullopt, {}},
        {"TimeOut",
         Injected{Injected::Kind::TimeOut, {}},
         false,
         TransferOutcome::NotCompleted,
         {},
         0,
         std::nullopt,
         {}},
        {"Stall",
         Injected{Injected::Kind::Stall, {}},
         false,
         TransferOutcome::NotCompleted,
         {},
         1,
         std::nullopt,
         {}},
        {"ShortPacket",
         Injected{Injected::Kind::Packet, Bytes("#I05S")},
         false,
         TransferOutcome::CompletedAfterWait,
         Bytes("#I05S"),
         0,
         std::nullopt,
         {}},
        // A whole 32-byte answer in one packet: its second half is the next read's, at once.
        {"LongPacket", Injected{Injected::Kind::Packet, Bytes("#Z18D731-0001...#Z18 second half")}, false,
         TransferOutcome::CompletedAfterWait, Bytes("#Z18D731-0001..."), 0, TransferOutcome::CompletedAtOnce,
         Bytes("#Z18 second half")},
        // Unplugged while the read waits; the next read cannot even start.
        {"Removal", std::nullopt, true, TransferOutcome::NotCompleted, {}, 0, TransferOutcome::Failed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerPipe pipe(c.injected);
        ASSERT_TRUE(pipe.opened);
        const std::function<void()> unplug = [&pipe] { pipe.fake.Unplug(kFirst); };
        const auto [result, bytes, atMs] =
            RunTransfer(pipe.fake, pipe.clock, pipe.transport, kR1, 16, kAnswerWaitMs,
                        c.unplugWhileWaiting ? unplug : std::function<void()>{});
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.deviceGone, c.unplugWhileWaiting); // only a removal is a lost instrument
        EXPECT_EQ(bytes, c.bytes);
        if (!Completed(result)) { // an early end is told when the pipe time-out has passed
            EXPECT_GE(atMs, kAnswerTimeoutMs);
        }
        EXPECT_EQ(pipe.fake.Count("resetPipe", kR1), c.resets);
        EXPECT_EQ(pipe.fake.Count("readPipe", kR1), 1);
        if (c.next) {
            std::vector<std::uint8_t> buffer(16);
            const TransferResult next = pipe.transport.Transfer(kR1, buffer, kAnswerWaitMs);
            buffer.resize(next.length);
            EXPECT_EQ(next.outcome, *c.next);
            EXPECT_EQ(buffer, c.nextBytes);
        }
    }
}

// A read asks for whole packets (64 bytes at full speed), so that no byte of a long
// packet is lost, whatever the read itself wanted.
TEST_F(WinUsbTransportTest, ReadAsksForWholePacketsAndKeepsTheRestInOrder) {
    OpenOne();
    std::string sent;
    for (int i = 0; i < 64; ++i)
        sent += static_cast<char>('A' + i % 26);
    fake.Inject(kFirst, kR1, Injected{Injected::Kind::Packet, Bytes(sent)});
    std::string received;
    for (int i = 0; i < 4; ++i) {
        const Ended e = Transfer(kR1, 16, kAnswerTimeoutMs, kAnswerWaitMs);
        ASSERT_TRUE(Completed(e.result));
        received.append(e.bytes.begin(), e.bytes.end());
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(fake.Count("readPipe", kR1), 1);
}

TEST_F(WinUsbTransportTest, FramesAndCommandsMoveThroughTheInstrument) {
    OpenOne();
    std::vector<std::uint8_t> command(32, 0);
    const std::string text = "#I05";
    std::copy(text.begin(), text.end(), command.begin());
    command[31] = 0xA7;
    for (int half = 0; half < 2; ++half) {
        ASSERT_TRUE(transport.CreateCompletionWait(kS1));
        ASSERT_TRUE(transport.SetPipeTimeout(kS1, 1500));
        const TransferResult written = transport.Transfer(
            kS1, std::span(command).subspan(static_cast<std::size_t>(16 * half), 16), 1500);
        EXPECT_TRUE(Completed(written));
        EXPECT_EQ(written.length, 16u);
    }
    EXPECT_EQ(instrument->ReceivedCommands(), std::vector<std::string>{"#I05"});

    const Ended frame = Transfer(kR2, 32, 750, 750);
    EXPECT_TRUE(Completed(frame.result));
    EXPECT_EQ(frame.bytes.size(), 32u);
    EXPECT_EQ(fake.PipeTimeout(kFirst, kR2), 750u);
}

TEST_F(WinUsbTransportTest, PipeSetUpFailures) {
    OpenOne();
    EXPECT_FALSE(transport.CreateCompletionWait(0x83)); // not a pipe of interface 0
    EXPECT_FALSE(transport.SetPipeTimeout(0x83, 100));
    fake.FailPipeTimeouts();
    EXPECT_FALSE(transport.SetPipeTimeout(kR1, 1000));
}

// Unplugged between two transfers: the pipe policy cannot be set any more, which is no
// fault of the time-out; the read that follows cannot start and tells the device gone.
TEST_F(WinUsbTransportTest, AfterAnUnplugTheNextTransferTellsTheDeviceGone) {
    OpenOne();
    fake.Unplug(kFirst);
    EXPECT_TRUE(transport.SetPipeTimeout(kR1, 1000));
    std::vector<std::uint8_t> buffer(16);
    const TransferResult read = transport.Transfer(kR1, buffer, 2000);
    EXPECT_EQ(read.outcome, TransferOutcome::Failed);
    EXPECT_TRUE(read.deviceGone);
}

// The link goes down while a transfer waits: in the instrument, or holding a stall until
// its time-out. It ends at once as failed, and so does every transfer until the next open.
TEST_F(WinUsbTransportTest, CancelEndsAWaitingTransferAndThoseAfterIt) {
    struct Case {
        const char* name;
        std::optional<Injected> injected;
        bool aborted; // WinUsb_AbortPipe: the transfer was under way
    } cases[] = {
        {"WaitingForThePacket", std::nullopt, true},
        {"HoldingAStall", Injected{Injected::Kind::Stall, {}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerPipe pipe(c.injected);
        ASSERT_TRUE(pipe.opened);
        auto ended = std::async(std::launch::async, [&] {
            std::vector<std::uint8_t> buffer(16);
            return pipe.transport.Transfer(kR1, buffer, kAnswerWaitMs);
        });
        ASSERT_TRUE(pipe.fake.WaitUntilWaiting(kPatience));
        pipe.transport.CancelTransfers();
        ASSERT_EQ(ended.wait_for(kPatience), std::future_status::ready);
        EXPECT_EQ(ended.get().outcome, TransferOutcome::Failed);
        EXPECT_EQ(pipe.clock.NowMs(), 0); // no time-out had to pass
        EXPECT_EQ(pipe.fake.Count("abortPipe", kR1) > 0, c.aborted);

        std::vector<std::uint8_t> buffer(16);
        EXPECT_EQ(pipe.transport.Transfer(kR1, buffer, kAnswerWaitMs).outcome, TransferOutcome::Failed);
        EXPECT_EQ(pipe.fake.Count("readPipe", kR1), 1);
    }
}

// A wait shorter than the pipe time-out: the transfer is aborted and waited for before
// its buffer goes.
TEST_F(WinUsbTransportTest, TransferStillUnderWayAfterTheWaitIsAborted) {
    OpenOne();
    fake.Inject(kFirst, kR1, Injected{Injected::Kind::TimeOut, {}});
    const Ended e = Transfer(kR1, 16, 5000, 200);
    EXPECT_EQ(e.result.outcome, TransferOutcome::NotCompleted);
    EXPECT_GE(e.atMs - start, 200);
    EXPECT_LT(e.atMs - start, 5000);
    EXPECT_EQ(fake.Count("abortPipe", kR1), 1);
}

// The link goes down while a transfer waits in the driver of a device just unplugged, which
// WinUsb_AbortPipe no longer reaches. The driver owns the transfer's buffer and OVERLAPPED
// until the transfer ends: neither the transfer may return nor Close give the OVERLAPPED
// back before then (CancelIoEx ends it).
TEST_F(WinUsbTransportTest, TransferTheAbortDoesNotEndIsWaitedForBeforeItsBufferGoes) {
    const struct {
        const char* name;
        bool close; // Close instead of CancelTransfers
    } cases[] = {{"CancelTransfers", false}, {"Close", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerPipe pipe(Injected{Injected::Kind::Unending, {}});
        ASSERT_TRUE(pipe.opened);
        auto ended = std::async(std::launch::async, [&] {
            std::vector<std::uint8_t> buffer(16);
            const TransferResult result = pipe.transport.Transfer(kR1, buffer, kAnswerWaitMs);
            return std::pair(result, pipe.fake.PendingTransfers());
        });
        ASSERT_TRUE(pipe.fake.WaitUntilWaiting(kPatience));
        if (c.close)
            pipe.transport.Close();
        else
            pipe.transport.CancelTransfers();
        ASSERT_EQ(ended.wait_for(kPatience), std::future_status::ready);
        const auto [result, pendingAtReturn] = ended.get();
        EXPECT_EQ(result.outcome, TransferOutcome::Failed);
        EXPECT_EQ(pendingAtReturn, 0);
        pipe.transport.Close();
        EXPECT_EQ(pipe.fake.PendingTransfers(), 0);
        EXPECT_EQ(pipe.fake.Misuses(), std::vector<std::string>{});
        EXPECT_EQ(pipe.fake.OpenHandles(), 0);
    }
}

TEST_F(WinUsbTransportTest, CloseGivesBackEveryHandleAndTheInstrumentOpensAgain) {
    OpenOne();
    for (const std::uint8_t pipe : {kS1, kR1, kR2})
        ASSERT_TRUE(transport.CreateCompletionWait(pipe));
    fake.Inject(kFirst, kR1, Injected{Injected::Kind::Packet, Bytes("#Y00No Error")});
    EXPECT_TRUE(Completed(Transfer(kR1, 16, kAnswerTimeoutMs, kAnswerWaitMs).result));
    transport.Close();
    EXPECT_EQ(fake.OpenHandles(), 0);
    EXPECT_FALSE(instrument->IsOpen());
    EXPECT_FALSE(transport.QueryPipes());

    ASSERT_EQ(transport.Open().status, OpenResult::Status::Opened);
    EXPECT_TRUE(instrument->IsOpen());
    const Ended frame = Transfer(kR2, 32, 750, 750);
    EXPECT_TRUE(Completed(frame.result));
}

TEST_F(WinUsbTransportTest, ArrivalsAreToldWhileWatched) {
    int arrivals = 0;
    ASSERT_TRUE(transport.WatchArrivals([&arrivals] { ++arrivals; }));
    fake.Plug(kFirst, QuietScenario());
    EXPECT_EQ(arrivals, 1);
    transport.StopWatchingArrivals();
    fake.Plug(kSecond, QuietScenario("D731-0002"));
    EXPECT_EQ(arrivals, 1);
}

TEST_F(WinUsbTransportTest, ListingShowsEachInstrumentByPathWithSerialOrWhyNot) {
    fake.Plug(kSecond, QuietScenario("D731-0002"));
    fake.Plug(kFirst, QuietScenario("D731-0001"));
    const std::u16string third =
        u"\\\\?\\usb#vid_abcd&pid_0001#7&1a2b&0&1#{d76db6d7-355b-4bea-85c5-dfdb5e33d106}";
    fake.Plug(third, QuietScenario("D731-0003"));
    fake.DenyAccess(third);
    const auto found = ListWinUsbInstruments(fake.Calls());
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 3u);
    EXPECT_EQ((*found)[0].portPath, Utf16ToUtf8(kFirst));
    EXPECT_EQ((*found)[0].serial, "D731-0001");
    EXPECT_TRUE((*found)[0].openable);
    EXPECT_EQ((*found)[0].id, (UsbId{0x1234, 0x5678}));
    EXPECT_EQ((*found)[1].serial, "D731-0002");
    EXPECT_EQ((*found)[2].portPath, Utf16ToUtf8(third));
    EXPECT_EQ((*found)[2].id, (UsbId{0xabcd, 0x0001}));
    EXPECT_FALSE((*found)[2].openable);
    EXPECT_EQ((*found)[2].serial, "");
    EXPECT_NE((*found)[2].reason, "");
    EXPECT_EQ(fake.OpenHandles(), 0);

    // What --device takes from the listing names the same instrument again.
    for (const FoundInstrument& i : *found) {
        SCOPED_TRACE(i.portPath);
        const auto bySerial = ParseDeviceSelector(i.serial.empty() ? "none" : i.serial);
        const auto byPath = ParseDeviceSelector(i.portPath);
        ASSERT_TRUE(byPath);
        EXPECT_TRUE(Matches(*byPath, i));
        EXPECT_EQ(Matches(*bySerial, i), !i.serial.empty());
    }

    fake.FailDeviceList();
    EXPECT_FALSE(ListWinUsbInstruments(fake.Calls()));
}

// A device path given with --device names the device itself: it is looked at whether or
// not SetupAPI lists it, once, in whatever case its letters are given.
TEST_F(WinUsbTransportTest, ADevicePathNamedIsTakenAsGiven) {
    fake.Plug(kFirst, QuietScenario("D731-0001"));
    std::string upper = Utf16ToUtf8(kFirst);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    const auto listed = ListWinUsbInstruments(fake.Calls(), upper);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);
    EXPECT_EQ(ListWinUsbInstruments(fake.Calls(), "\\\\?\\usb#vid_1234&pid_5678#gone")->size(), 1u);

    fake.FailDeviceList();
    EXPECT_FALSE(ListWinUsbInstruments(fake.Calls(), "D731-0001")); // a serial needs the list
    const auto named = ListWinUsbInstruments(fake.Calls(), Utf16ToUtf8(kFirst));
    ASSERT_TRUE(named);
    ASSERT_EQ(named->size(), 1u);
    EXPECT_EQ((*named)[0].serial, "D731-0001");
    transport.Select(ParseDeviceSelector(Utf16ToUtf8(kFirst)));
    EXPECT_EQ(transport.Open().status, OpenResult::Status::Opened);
}

TEST_F(WinUsbTransportTest, ListingTellsAnInstrumentThisProgramHasOpenAsInUse) {
    OpenOne();
    const auto found = ListWinUsbInstruments(fake.Calls());
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_FALSE((*found)[0].openable);
    EXPECT_TRUE(instrument->IsOpen());
}

TEST(WinUsbDevicePath, UsbIdAndUtf16) {
    struct IdCase {
        std::string path;
        UsbId id;
    } ids[] = {
        {"\\\\?\\USB#VID_1234&PID_00AB#S1#{guid}", {0x1234, 0x00ab}},
        {"\\\\?\\usb#vid_abcd&pid_ef01&mi_00#7&1&0#{guid}", {0xabcd, 0xef01}},
        {"\\\\?\\usb#vid_12g4&pid_5678#x", {}},
        {"\\\\?\\usb#vid_12", {}},
        {"", {}},
    };
    for (const IdCase& c : ids) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(UsbIdOfDevicePath(c.path), c.id);
    }
    struct TextCase {
        std::string utf8;
        std::u16string utf16;
    } texts[] = {
        {"plain", u"plain"},
        {"Fran\xC3\xA7ois \xE6\x97\xA5\xE6\x9C\xAC", u"Fran\u00E7ois \u65E5\u672C"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"}, // outside the basic plane: a surrogate pair
    };
    for (const TextCase& c : texts) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    }
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx"); // a lone surrogate
}

} // namespace
} // namespace kantrel
