/*
 * Exercises UnitUSB against a scripted transport and fake ports. Each test opens the link,
 * arranges what the transport does per pipe (a failed completion wait, a failed time-out set,
 * scripted outcomes, a vanished instrument), then drives answer reads, measurement reads or
 * command writes. It checks return values, the messages, saves and events the fake window records,
 * transfer counts, and the globals instrumentConnected and dataErrorLatched. A transfer is
 * attempted only after OpenUsbLink succeeded and instrumentConnected was set true. Tests that need
 * unset latches build their own PortsScope, transport and link for each case.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "device/link_flags.h"
#include "device/scripted_transport.h"
#include "device/unit_usb.h"
#include "measure/meas_data.h"
#include "settings/settings.h"
#include "support/fake_ports.h"

namespace kantrel {
namespace {

using test::kR1;
using test::kR2;
using test::kS1;
using test::Message;
using Outcome = TransferOutcome;

// The three transfer kinds of the link, as Attempt shows: R1 reads a 16-byte answer packet, R2
// reads a 32-byte measurement frame, S1 writes a 16-byte command packet.
enum class Role { R1, R2, S1 };

// Label for SCOPED_TRACE, so a failing loop case names its role.
const char* RoleName(Role r) {
    return r == Role::R1 ? "R1" : r == Role::R2 ? "R2" : "S1";
}

// The fixture's link runs over its own transport and its own fake ports; the tests that need
// several separate links make them inside their loops.
class UnitUsbTest : public ::testing::Test {
protected:
    // The end hook appends "end" to the same event list as message, save and lost, so a test can
    // check the order of all four; it takes the window's mutex, the one TakeMessages takes.
    void SetUp() override {
        SetProcessEndHook([this] {
            std::lock_guard lock(ports.window.mutex);
            ports.window.events.push_back("end");
        });
        // Transfers depend on an open link and on instrumentConnected;
        // RefusalsMakeNoTransferAndShowNothing shows that with the flag false every transfer is
        // refused without a transfer.
        ASSERT_TRUE(link.OpenUsbLink());
        instrumentConnected = true;
    }
    // The hook captures this; clearing it keeps a later test from calling into a destroyed
    // fixture.
    void TearDown() override { SetProcessEndHook({}); }

    // One transfer of the role; for S1 the result tells whether a packet went out.
    bool Attempt(Role role) {
        if (role == Role::R1) {
            std::array<std::uint8_t, 16> packet{};
            return link.ReadAnswerPacket(packet);
        }
        if (role == Role::R2) {
            std::array<std::uint8_t, 32> frame{};
            return link.ReadMeasurementFrame(frame);
        }
        // WriteCommandPacket returns nothing, so a sent packet is seen only as one more entry in
        // transport.written.
        const auto before = transport.written.size();
        const std::array<std::uint8_t, 16> packet{'#', 'A', '0', '3', 0, 0xA7};
        link.WriteCommandPacket(packet);
        return transport.written.size() > before;
    }
    // Exchanging with an empty list means the next call counts only messages added after this one.
    std::vector<Message> TakeMessages() {
        std::lock_guard lock(ports.window.mutex);
        return std::exchange(ports.window.messages, {});
    }

    // Members are built in declaration order and destroyed in reverse, so the link, which keeps a
    // pointer to transport, goes before the transport it uses.
    test::PortsScope ports;
    test::ScriptedTransport transport;
    UnitUSB link{&transport};
};

// Maps a role to the pipe id the scripted transport keys its failures, outcomes and counters by.
std::uint8_t PipeOf(Role r) {
    return r == Role::R1 ? kR1 : r == Role::R2 ? kR2 : kS1;
}

// Every row of the link's failure table, tried twice to show what is reported once.
TEST_F(UnitUsbTest, FailureTable) {
    // The same text is reported with a different caption for each role: a WARNING for the
    // measurement read, an ERROR for the command write.
    const Message r2DataError{"Data error, save data and repower device", "WARNING"};
    const Message s1DataError{"Data error, save data and repower device", "ERROR"};
    // transfers counts the transfers on the role's pipe over both attempts; dataError, saves and
    // ended are read after the second attempt.
    struct Case {
        const char* situation;
        Role role;
        std::function<void(test::ScriptedTransport&)> arrange;
        bool firstResult, secondResult; // S1: whether a packet went out
        std::vector<Message> firstMessages, secondMessages;
        int transfers;
        bool dataError;
        int saves;
        bool ended;
    };
    // A failed completion wait gives the "Can not Create Event" message of the role.
    const auto failWait = [](std::uint8_t pipe) {
        return [pipe](test::ScriptedTransport& t) { t.failCompletionWait.insert(pipe); };
    };
    // A failed time-out set gives the "Can not set TimeOut" message of the role.
    const auto failTimeout = [](std::uint8_t pipe) {
        return [pipe](test::ScriptedTransport& t) { t.failPipeTimeout.insert(pipe); };
    };
    // The outcome is queued twice so that both attempts meet it.
    const auto outcome = [](std::uint8_t pipe, Outcome o) {
        return [pipe, o](test::ScriptedTransport& t) {
            t.Push(pipe, o);
            t.Push(pipe, o);
        };
    };
    // Queued twice, as with outcome; whether the second one is reached depends on the row.
    const auto gone = [](std::uint8_t pipe) {
        return [pipe](test::ScriptedTransport& t) {
            t.PushGone(pipe);
            t.PushGone(pipe);
        };
    };
    // Each row is read as first result, second result, first messages, second messages, transfers,
    // latch, saves, end. For example "R2 times out" gives false, false, one data-error warning,
    // nothing, 1, true, 1, true: the second read is refused by the latch, so only one transfer is
    // made. A setup failure ("event not created") reports once and makes no transfer either time.
    const Case cases[] = {
        {"R1 event not created",
         Role::R1,
         failWait(kR1),
         false,
         false,
         {{"R1: Can not Create Event in UnitUSB", "Error"}},
         {},
         0,
         false,
         0,
         false},
        {"R1 time-out not set",
         Role::R1,
         failTimeout(kR1),
         false,
         false,
         {{"R1: Can not set TimeOut in UnitUSB", "Error"}},
         {},
         0,
         false,
         0,
         false},
        {"R1 completes at once",
         Role::R1,
         outcome(kR1, Outcome::CompletedAtOnce),
         true,
         true,
         {},
         {},
         2,
         false,
         0,
         false},
        {"R1 completes after waiting",
         Role::R1,
         outcome(kR1, Outcome::CompletedAfterWait),
         true,
         true,
         {},
         {},
         2,
         false,
         0,
         false},
        {"R1 times out",
         Role::R1,
         outcome(kR1, Outcome::NotCompleted),
         true,
         true,
         {},
         {},
         2,
         false,
         0,
         false},
        {"R1 read error",
         Role::R1,
         outcome(kR1, Outcome::Failed),
         false,
         false,
         {{"Error WinUsb_ReadPipe in UnitUSB", "WARNING"}},
         {{"Error WinUsb_ReadPipe in UnitUSB", "WARNING"}},
         2,
         false,
         0,
         false},
        // Unplugged between two reads: a lost instrument, told once, with no read error.
        {"R1 cannot start, instrument gone", Role::R1, gone(kR1), false, false, {}, {}, 2, true, 1, true},
        {"R2 event not created",
         Role::R2,
         failWait(kR2),
         false,
         false,
         {{"R2: Can not Create Event in UnitUSB", "Error"}},
         {},
         0,
         false,
         0,
         false},
        {"R2 time-out not set",
         Role::R2,
         failTimeout(kR2),
         false,
         false,
         {{"R2: Can not set TimeOut in UnitUSB", "Error"}},
         {},
         0,
         false,
         0,
         false},
        {"R2 completes after waiting",
         Role::R2,
         outcome(kR2, Outcome::CompletedAfterWait),
         true,
         true,
         {},
         {},
         2,
         false,
         0,
         false},
        {"R2 times out",
         Role::R2,
         outcome(kR2, Outcome::NotCompleted),
         false,
         false,
         {r2DataError},
         {},
         1,
         true,
         1,
         true},
        {"R2 read error",
         Role::R2,
         outcome(kR2, Outcome::Failed),
         false,
         false,
         {{"R2: Error WinUsb_ReadPipe in UnitUSB", "WARNING"}},
         {{"R2: Error WinUsb_ReadPipe in UnitUSB", "WARNING"}},
         2,
         false,
         0,
         false},
        {"R2 cannot start, instrument gone", Role::R2, gone(kR2), false, false, {}, {}, 1, true, 1, true},
        {"S1 event not created",
         Role::S1,
         failWait(kS1),
         false,
         false,
         {{"S1: Can not Create Event in UnitUSB", "Error"}},
         {},
         0,
         false,
         0,
         false},
        // The first time the write is abandoned; with the latch set it goes out anyway.
        {"S1 time-out not set",
         Role::S1,
         failTimeout(kS1),
         false,
         true,
         {{"S1: Can not set TimeOut in UnitUSB", "Error"}},
         {},
         1,
         false,
         0,
         false},
        {"S1 completes",
         Role::S1,
         outcome(kS1, Outcome::CompletedAtOnce),
         true,
         true,
         {},
         {},
         2,
         false,
         0,
         false},
        {"S1 times out",
         Role::S1,
         outcome(kS1, Outcome::NotCompleted),
         true,
         false,
         {s1DataError},
         {},
         1,
         true,
         1,
         false},
        {"S1 write error",
         Role::S1,
         outcome(kS1, Outcome::Failed),
         true,
         true,
         {{"S1: Error WinUsb_WritePipe in UnitUSB", "WARNING"}},
         {{"S1: Error WinUsb_WritePipe in UnitUSB", "WARNING"}},
         2,
         false,
         0,
         false},
        {"S1 cannot start, instrument gone", Role::S1, gone(kS1), true, false, {}, {}, 1, true, 1, false},
    };
    // A fresh scope, transport and link per row, so what one row latches does not reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        test::PortsScope scope;
        test::ScriptedTransport t;
        UnitUSB fresh(&t);
        ASSERT_TRUE(fresh.OpenUsbLink());
        instrumentConnected = true;
        std::vector<std::string> ends;
        // Replaces the fixture's hook for this row; ends counts how often the program would end.
        SetProcessEndHook([&] { ends.push_back("end"); });
        c.arrange(t);

        // One 32-byte buffer serves all roles; R1 and S1 use only its first 16 bytes through a
        // fixed-size span.
        std::array<std::uint8_t, 32> buffer{};
        const auto attempt = [&] {
            if (c.role == Role::R1)
                return fresh.ReadAnswerPacket(std::span(buffer).first<16>());
            if (c.role == Role::R2)
                return fresh.ReadMeasurementFrame(buffer);
            const auto before = t.written.size();
            fresh.WriteCommandPacket(std::span<const std::uint8_t, 32>(buffer).first<16>());
            return t.written.size() > before;
        };
        EXPECT_EQ(attempt(), c.firstResult);
        EXPECT_EQ(scope.window.Messages(), c.firstMessages);
        // Cleared between the attempts so that secondMessages holds only what the second attempt
        // added.
        scope.window.messages.clear();
        EXPECT_EQ(attempt(), c.secondResult);
        EXPECT_EQ(scope.window.Messages(), c.secondMessages);
        EXPECT_EQ(t.Transfers(PipeOf(c.role)), c.transfers);
        // The latch is global, so it is read after both attempts and covers either one.
        EXPECT_EQ(dataErrorLatched.load(), c.dataError);
        EXPECT_EQ(scope.window.saves, c.saves);
        EXPECT_EQ(ends.size(), c.ended ? 1u : 0u);
    }
}

// R1 waits longer than its pipe time-out: 1000 ms set, 2000 ms waited. R2 waits 750 ms and S1 1500
// ms, each as long as its time-out.
TEST_F(UnitUsbTest, TransfersSetTheirPipeTimeOutAndWait) {
    struct Case {
        Role role;
        int timeoutMs, waitMs;
    } cases[] = {{Role::R1, 1000, 2000}, {Role::R2, 750, 750}, {Role::S1, 1500, 1500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(RoleName(c.role));
        Attempt(c.role);
        EXPECT_EQ(transport.timeouts[PipeOf(c.role)], c.timeoutMs);
        EXPECT_EQ(transport.waits[PipeOf(c.role)], c.waitMs);
    }
}

// A timed-out answer read still returns true. The read overwrites bytes 0 to 5 with a fixed reply
// and leaves the rest of the caller's packet alone: byte 6 keeps 0xB0 + 6 = 0xB6, and so on up to
// 0xBF.
TEST_F(UnitUsbTest, AnswerTimeOutGivesNopAndKeepsBytesSixToFifteen) {
    transport.Push(kR1, Outcome::NotCompleted);
    std::array<std::uint8_t, 16> packet;
    for (std::size_t i = 0; i < packet.size(); ++i)
        packet[i] = static_cast<std::uint8_t>(0xB0 + i);
    ASSERT_TRUE(link.ReadAnswerPacket(packet));
    const std::array<std::uint8_t, 16> expected = {0x23, 0x4E, 0x4F, 0x50, 0xA7, 0x00, 0xB6, 0xB7,
                                                   0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF};
    EXPECT_EQ(packet, expected);
}

// The failed time-out set latches: the second read fails too, though the pipe now accepts a
// time-out, and makes no transfer and no second message.
TEST_F(UnitUsbTest, AnswerTimeOutLatchKeepsFailingAfterThePipeRecovers) {
    transport.failPipeTimeout.insert(kR1);
    EXPECT_FALSE(Attempt(Role::R1));
    transport.failPipeTimeout.clear();
    EXPECT_FALSE(Attempt(Role::R1));
    EXPECT_EQ(transport.Transfers(kR1), 0);
    EXPECT_EQ(TakeMessages().size(), 1u);
}

// The event failure and the time-out failure on the command pipe share one latch. Once the first
// has set it, the second failure is neither reported nor stops the write.
TEST_F(UnitUsbTest, CommandPipeEventAndTimeOutShareOneLatch) {
    transport.failCompletionWait.insert(kS1);
    EXPECT_FALSE(Attempt(Role::S1));
    transport.failCompletionWait.clear();
    transport.failPipeTimeout.insert(kS1);
    EXPECT_TRUE(Attempt(Role::S1)); // latch set: the write goes out with the pipe's old time-out
    EXPECT_EQ(TakeMessages(), (std::vector<Message>{{"S1: Can not Create Event in UnitUSB", "Error"}}));
}

// On a measurement time-out the steps come in a fixed order: the message, then the save, then
// lost, and only then the end hook.
TEST_F(UnitUsbTest, MeasurementTimeOutRunsMessageSaveEndInThatOrder) {
    transport.Push(kR2, Outcome::NotCompleted);
    EXPECT_FALSE(Attempt(Role::R2));
    EXPECT_EQ(ports.window.Events(),
              (std::vector<std::string>{"message:Data error, save data and repower device", "save", "lost",
                                        "end"}));
}

// After a data error's message and save, a window that waits for the instrument keeps
// the program running; one that does not, or the setting EndAfterDataError, ends it.
// The status line says what happened before the box opens.
TEST_F(UnitUsbTest, DataErrorThenTheWindowWaitsForTheInstrumentOrTheProgramEnds) {
    // Built the same way as the message event the fake window records, with the "message:" prefix.
    const std::string message = "message:" + std::string(kDataError);
    struct Case {
        Role role;
        bool windowWaits;
        bool endAfterDataError;
        std::vector<std::string> events;
    } cases[] = {
        {Role::R2, true, false, {message, "save", "lost"}},
        {Role::R2, false, false, {message, "save", "lost", "end"}},
        {Role::R2, false, true, {message, "save", "lost", "end"}},
        {Role::S1, true, false, {message, "save", "lost"}},
        {Role::S1, false, false, {message, "save", "lost"}},
        {Role::S1, false, true, {message, "save", "lost", "end"}},
    };
    // Per case: an R2 time-out ends the program unless the window waits for the instrument; an S1
    // time-out ends it only when EndAfterDataError is set.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(RoleName(c.role)) + (c.windowWaits ? " waits" : "") +
                     (c.endAfterDataError ? " EndAfterDataError" : ""));
        test::PortsScope scope;
        test::ScriptedTransport t;
        UnitUSB fresh(&t);
        ASSERT_TRUE(fresh.OpenUsbLink());
        instrumentConnected = true;
        // settings is global; each case sets it, so no value carries over from an earlier case.
        settings.EndAfterDataError = c.endAfterDataError;
        scope.window.waitsForInstrument = c.windowWaits;
        SetProcessEndHook([&] { scope.window.events.push_back("end"); });
        t.Push(PipeOf(c.role), Outcome::NotCompleted);
        if (c.role == Role::R2) {
            std::array<std::uint8_t, 32> frame{};
            EXPECT_FALSE(fresh.ReadMeasurementFrame(frame));
        } else {
            fresh.WriteCommandPacket(std::array<std::uint8_t, 16>{'#', 'A', '0', '3', 0, 0xA7});
        }
        EXPECT_EQ(scope.window.Events(), c.events);
        // Every case, ended or not, shows the data-error text on the status line exactly once.
        EXPECT_EQ(scope.window.statusTexts, std::vector<std::string>{std::string(kDataError)});
    }
}

// After a command-write time-out the program goes on: answers are still read, but the
// measurement read and further writes are refused.
// A measurement transfer shorter than a frame holds no whole frame: it is dropped and
// counted, and the read goes on with the next transfer.
TEST_F(UnitUsbTest, ShortMeasurementTransfersAreDroppedAndCounted) {
    // A whole transfer is 32 bytes of 0x5A. The partial steps send 20 or 31 bytes, at most one
    // short of a frame.
    const std::vector<std::uint8_t> whole(32, 0x5A);
    const std::vector<std::uint8_t> partial(20, 0x11);
    struct Case {
        const char* situation;
        std::vector<test::ScriptedTransport::Step> steps;
        bool read;
        std::uint64_t dropped;
        std::vector<Message> messages;
    } cases[] = {
        {"short, then whole",
         {{Outcome::CompletedAtOnce, partial, 20}, {Outcome::CompletedAtOnce, whole, {}}},
         true,
         1,
         {}},
        {"empty packet, then whole",
         {{Outcome::CompletedAtOnce, {}, 0}, {Outcome::CompletedAfterWait, whole, {}}},
         true,
         0,
         {}},
        {"two short, then whole",
         {{Outcome::CompletedAtOnce, partial, 20},
          {Outcome::CompletedAtOnce, partial, 31},
          {Outcome::CompletedAtOnce, whole, {}}},
         true,
         2,
         {}},
        {"short, then nothing more",
         {{Outcome::CompletedAtOnce, partial, 20}, {Outcome::NotCompleted, {}, {}}},
         false,
         1,
         {{"Data error, save data and repower device", "WARNING"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        test::PortsScope scope;
        test::ScriptedTransport t;
        UnitUSB fresh(&t);
        ASSERT_TRUE(fresh.OpenUsbLink());
        instrumentConnected = true;
        // An empty hook, so that the time-out row's end of the program does nothing here.
        SetProcessEndHook([] {});
        for (const auto& step : c.steps)
            t.Push(kR2, step.outcome, step.bytes, step.length);
        std::array<std::uint8_t, 32> frame{};
        EXPECT_EQ(fresh.ReadMeasurementFrame(frame), c.read);
        if (c.read) {
            EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.end()), whole);
        }
        EXPECT_EQ(fresh.PartialFramesDropped(), c.dropped);
        // Each scripted step is used: the read goes on transfer after transfer until a whole frame
        // or a failure.
        EXPECT_EQ(t.Transfers(kR2), static_cast<int>(c.steps.size()));
        EXPECT_EQ(scope.window.Messages(), c.messages);
    }
}

// The command time-out latches the data error and shows message, save and lost, but no end. The
// answer pipe stays usable, the measurement and command pipes are refused, and the refused
// measurement read makes no transfer.
TEST_F(UnitUsbTest, CommandTimeOutStopsMeasuringButNotAnswers) {
    transport.Push(kS1, Outcome::NotCompleted);
    Attempt(Role::S1);
    EXPECT_TRUE(dataErrorLatched);
    EXPECT_EQ(ports.window.Events(),
              (std::vector<std::string>{"message:Data error, save data and repower device", "save", "lost"}));
    EXPECT_TRUE(Attempt(Role::R1));
    EXPECT_FALSE(Attempt(Role::R2));
    EXPECT_FALSE(Attempt(Role::S1));
    EXPECT_EQ(transport.Transfers(kR2), 0);
}

// measData must point to a store so the link can see connectionLost; it is reset at the end
// because it would otherwise point to this test's local store.
TEST_F(UnitUsbTest, RefusalsMakeNoTransferAndShowNothing) {
    TMeasData store(1);
    measData = &store;
    struct Case {
        const char* state;
        bool connected, connectionLost, dataError;
        // "not connected" and "connection lost" refuse all three transfers; the latched data error
        // refuses only the measurement read and the command write.
        bool answerRead, measurementRead, commandWrite;
    } cases[] = {
        {"connected", true, false, false, true, true, true},
        {"not connected", false, false, false, false, false, false},
        {"connection lost", true, true, false, false, false, false},
        {"data error latched", true, false, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        test::ScriptedTransport t;
        UnitUSB fresh(&t);
        ASSERT_TRUE(fresh.OpenUsbLink());
        instrumentConnected = c.connected;
        store.connectionLost = c.connectionLost;
        dataErrorLatched = c.dataError;
        std::array<std::uint8_t, 32> buffer{};
        EXPECT_EQ(fresh.ReadAnswerPacket(std::span(buffer).first<16>()), c.answerRead);
        EXPECT_EQ(fresh.ReadMeasurementFrame(buffer), c.measurementRead);
        fresh.WriteCommandPacket(std::span<const std::uint8_t, 32>(buffer).first<16>());
        EXPECT_EQ(t.Transfers(kR1), c.answerRead ? 1 : 0);
        EXPECT_EQ(t.Transfers(kR2), c.measurementRead ? 1 : 0);
        EXPECT_EQ(t.Transfers(kS1), c.commandWrite ? 1 : 0);
    }
    // The fresh links report through the fixture's ports, so this one check covers all cases: no
    // refusal shows a message.
    EXPECT_TRUE(ports.window.Messages().empty());
    measData = nullptr;
}

// A transfer that ends because the link is being taken down is part of the disconnect:
// no warning, and above all no data error that would end the program.
TEST_F(UnitUsbTest, TransferEndingDuringDisconnectIsNoFault) {
    // The hook runs during the transfer and clears instrumentConnected, as taking the link down
    // would. The failure or time-out that follows is then treated as part of the disconnect.
    transport.onTransfer = [](std::uint8_t) { instrumentConnected = false; };
    struct Case {
        Role role;
        Outcome outcome;
    } cases[] = {{Role::R1, Outcome::Failed}, {Role::R2, Outcome::Failed}, {Role::R2, Outcome::NotCompleted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(RoleName(c.role));
        instrumentConnected = true;
        transport.Push(PipeOf(c.role), c.outcome);
        EXPECT_FALSE(Attempt(c.role));
    }
    EXPECT_TRUE(ports.window.Messages().empty());
    EXPECT_FALSE(dataErrorLatched);
    EXPECT_EQ(ports.window.saves, 0);
}

// Timers keep ticking while a message box is open; a write that fails again meanwhile
// must not stack a second box on the first.
TEST_F(UnitUsbTest, WriteErrorWhileItsBoxIsOpenShowsNoSecondBox) {
    // Every S1 transfer that has no scripted step fails.
    transport.emptyOutcome = Outcome::Failed;
    int nested = 0;
    // Only the first message starts a nested write, which would otherwise recurse without end. The
    // nested write fails while the box is open and shows nothing.
    ports.window.onMessage = [&](const Message&) {
        if (nested++ == 0)
            Attempt(Role::S1);
    };
    Attempt(Role::S1);
    Attempt(Role::S1);
    // Three transfers but two messages: the first write and the later separate write each show
    // one; the write nested in the first box shows none.
    EXPECT_EQ(TakeMessages().size(), 2u); // one per separate failure, none nested
    EXPECT_EQ(transport.Transfers(kS1), 3);
}

// Cases: 30 characters still fit; the 31st character gives the cut warning. An empty text still
// sends both halves.
TEST_F(UnitUsbTest, SendCommandTextWritesBothHalvesOfTheBlock) {
    struct Case {
        std::string text;
        bool tooLong;
    } cases[] = {{"#A03", false}, {"", false}, {std::string(30, 'q'), false}, {std::string(31, 'q'), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        transport.written.clear();
        // 99 marks "no write seen yet"; the first transfer records how many messages existed by
        // then.
        std::size_t messagesAtFirstWrite = 99;
        transport.onTransfer = [&](std::uint8_t) {
            if (messagesAtFirstWrite == 99)
                messagesAtFirstWrite = ports.window.Messages().size();
        };
        link.SendCommandText(c.text);
        // The expected bytes come from the same builder, split at byte 16 into the two packets.
        const CommandBlock block = BuildCommandMessage(c.text).block;
        ASSERT_EQ(transport.written.size(), 2u);
        EXPECT_EQ(transport.written[0].bytes, std::vector<std::uint8_t>(block.begin(), block.begin() + 16));
        EXPECT_EQ(transport.written[1].bytes, std::vector<std::uint8_t>(block.begin() + 16, block.end()));
        const auto messages = TakeMessages();
        EXPECT_EQ(messages.size(), c.tooLong ? 1u : 0u);
        if (c.tooLong) {
            EXPECT_EQ(messages[0], (Message{"Command String too long, cut", "WARNING"}));
            // One message already present at the first write means the warning came before
            // anything was sent.
            EXPECT_EQ(messagesAtFirstWrite, 1u); // shown before sending
        }
    }
}

// NotFound without a text stays silent; with a text it is shown as a WARNING. InUse always reports
// "device in use?", and any text follows after a blank line. When the pipes cannot be listed the
// open fails without a message.
TEST(UnitUsbOpen, OpenOutcomesAndTheirMessages) {
    struct Case {
        const char* situation;
        OpenResult open;
        bool pipesListed;
        bool opened;
        std::vector<Message> messages;
    } cases[] = {
        {"opened", {OpenResult::Status::Opened, {}}, true, true, {}},
        {"no instrument", {OpenResult::Status::NotFound, {}}, true, false, {}},
        {"device list fails",
         {OpenResult::Status::DeviceListFailed, {}},
         true,
         false,
         {{"Invalid Device Handle", "Error"}}},
        {"device in use", {OpenResult::Status::InUse, {}}, true, false, {{"device in use?", "Error"}}},
        {"no permission",
         {OpenResult::Status::InUse, "Add a udev rule."},
         true,
         false,
         {{"device in use?\n\nAdd a udev rule.", "Error"}}},
        {"endpoints cannot be listed", {OpenResult::Status::Opened, {}}, false, false, {}},
        {"a device like it that cannot be opened",
         {OpenResult::Status::NotFound, "A USB device that looks like the Tensolog ..."},
         true,
         false,
         {{"A USB device that looks like the Tensolog ...", "WARNING"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        test::PortsScope ports;
        test::ScriptedTransport t;
        t.openResult = c.open;
        // Resetting the pipe list makes the transport unable to list endpoints.
        if (!c.pipesListed)
            t.pipes.reset();
        UnitUSB link(&t);
        EXPECT_EQ(link.OpenUsbLink(), c.opened);
        EXPECT_EQ(ports.window.Messages(), c.messages);
    }
}

// Both opens reach the transport, but the hint for the device is shown only the first time.
TEST(UnitUsbOpen, DeviceThatCannotBeOpenedIsNamedOnce) {
    test::PortsScope ports;
    test::ScriptedTransport t;
    t.openResult = {OpenResult::Status::NotFound, "Run kantrel731 --udev-rule 1234:5678 --install."};
    UnitUSB link(&t);
    EXPECT_FALSE(link.OpenUsbLink());
    EXPECT_FALSE(link.OpenUsbLink());
    EXPECT_EQ(t.opens, 2);
    EXPECT_EQ(ports.window.Messages(),
              (std::vector<Message>{{"Run kantrel731 --udev-rule 1234:5678 --install.", "WARNING"}}));
}

// A link built without a transport opens nothing and reports not found.
TEST(UnitUsbOpen, NoTransportMeansNotFound) {
    test::PortsScope ports;
    UnitUSB link;
    EXPECT_FALSE(link.OpenUsbLink());
}

// Bulk out becomes S1, and a later bulk out replaces an earlier one. Bulk in at index 1 becomes R1
// and at index 2 becomes R2; bulk in at other indexes is ignored. An interrupt pipe's id is kept.
// A control or isochronous pipe makes the open fail, though roles set before it keep their ids
// ("control fails" keeps S1 0x01). Roles with no pipe stay 0.
TEST(UnitUsbOpen, PipeRolesByTypeDirectionAndIndex) {
    using P = PipeInfo;
    const auto bulk = PipeType::Bulk;
    struct Case {
        const char* layout;
        std::vector<PipeInfo> pipes;
        bool opened;
        std::uint8_t s1, r1, r2, interrupt;
    } cases[] = {
        {"out 0, in 1, in 2",
         {P{bulk, 0x01, 0}, P{bulk, 0x81, 1}, P{bulk, 0x82, 2}},
         true,
         0x01,
         0x81,
         0x82,
         0},
        {"bulk in at 0 and 3 ignored",
         {P{bulk, 0x83, 0}, P{bulk, 0x81, 1}, P{bulk, 0x82, 2}, P{bulk, 0x84, 3}},
         true,
         0,
         0x81,
         0x82,
         0},
        {"later bulk out wins",
         {P{bulk, 0x01, 0}, P{bulk, 0x81, 1}, P{bulk, 0x82, 2}, P{bulk, 0x02, 3}},
         true,
         0x02,
         0x81,
         0x82,
         0},
        {"interrupt kept", {P{PipeType::Interrupt, 0x85, 0}, P{bulk, 0x81, 1}}, true, 0, 0x81, 0, 0x85},
        {"missing roles keep 0", {}, true, 0, 0, 0, 0},
        {"control fails", {P{bulk, 0x01, 0}, P{PipeType::Control, 0x00, 1}}, false, 0x01, 0, 0, 0},
        {"isochronous fails", {P{PipeType::Isochronous, 0x81, 1}, P{bulk, 0x82, 2}}, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        test::PortsScope ports;
        test::ScriptedTransport t;
        t.pipes = c.pipes;
        UnitUSB link(&t);
        EXPECT_EQ(link.OpenUsbLink(), c.opened);
        EXPECT_EQ(link.State().s1PipeId, c.s1);
        EXPECT_EQ(link.State().r1PipeId, c.r1);
        EXPECT_EQ(link.State().r2PipeId, c.r2);
        EXPECT_EQ(link.State().interruptPipeId, c.interrupt);
    }
}

// The failed completion wait latches on the link object, so after close and reopen the read still
// fails and no second message appears; the close reaches the transport once.
TEST(UnitUsbOpen, LatchesSurviveCloseAndReopen) {
    test::PortsScope ports;
    test::ScriptedTransport t;
    UnitUSB link(&t);
    ASSERT_TRUE(link.OpenUsbLink());
    instrumentConnected = true;
    t.failCompletionWait.insert(kR1);
    std::array<std::uint8_t, 16> packet{};
    EXPECT_FALSE(link.ReadAnswerPacket(packet));
    link.CloseUsbLink();
    ASSERT_TRUE(link.OpenUsbLink());
    EXPECT_FALSE(link.ReadAnswerPacket(packet));
    EXPECT_EQ(ports.window.Messages().size(), 1u);
    EXPECT_EQ(t.closes, 1);
}

} // namespace
} // namespace kantrel
