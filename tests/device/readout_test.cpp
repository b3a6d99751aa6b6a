/*
 * Drives the readout one timer tick at a time against a scripted transport, with the test playing
 * the instrument by setting the answer flags itself. Each test starts a fresh store, which starts
 * the readout and its timer. Tick fires every fake timer and reports the command that tick wrote.
 * AnswerLast frees the command slot and marks answers as an arriving reply would. The command
 * slot, answer flags, delay counter and step live outside the store, so they carry over from one
 * store to the next, which two of the tests rely on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "device/command_channel.h"
#include "device/link_flags.h"
#include "device/readout.h"
#include "device/scripted_transport.h"
#include "device/unit_usb.h"
#include "measure/meas_data.h"
#include "support/fake_ports.h"

namespace kantrel {
namespace {

class ReadoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        unitUsb().SetTransport(&transport);
        ASSERT_TRUE(unitUsb().OpenUsbLink());
        NewConnectionStore();
        instrumentConnected = true;
    }
    void NewConnectionStore() {
        store = std::make_unique<TMeasData>(100);
        StartReadout(*store);
    }
    void TearDown() override {
        unitUsb().CloseUsbLink();
        unitUsb().SetTransport(nullptr);
    }

    // The commands written so far, one per pair of packets.
    std::vector<std::string> Sent() const {
        std::vector<std::string> texts;
        // Each command goes out as two packets, and only the first carries the text, read up to
        // its first zero byte. The bound i + 1 counts a command only once its second packet has
        // been written.
        for (std::size_t i = 0; i + 1 < transport.written.size(); i += 2) {
            const auto& bytes = transport.written[i].bytes;
            texts.emplace_back(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
        }
        return texts;
    }
    // Ticks the store's timer; returns the command sent by this tick, if any.
    std::string Tick() {
        // Comparing counts before and after the tick yields an empty string for a tick that sent
        // nothing.
        const auto before = Sent().size();
        ports.timers.TickAll();
        const auto sent = Sent();
        return sent.size() > before ? sent.back() : std::string();
    }
    // An instrument that answers every command before the next tick, except `silent`.
    void AnswerLast(const std::string& command, std::string_view silent = {}) {
        // The slot is freed even for the silent command so the sequence moves on; only its answer
        // flag stays unset, and the final check finds that.
        commandPending = false;
        if (command == silent)
            return;
        for (int i = 0; i < kReadoutAnswerCount; ++i)
            if (kReadoutAnswerCodes[static_cast<std::size_t>(i)] == command)
                answerReceived[static_cast<std::size_t>(i)] = true;
    }
    // Setting the counter to its limit makes the very next tick the first one that sends, so the
    // 25 waiting ticks are skipped.
    void SkipStartDelay() { readoutDelayTicks = kReadoutStartDelayTicks; }

    test::PortsScope ports;
    test::ScriptedTransport transport;
    std::unique_ptr<TMeasData> store;
};

TEST_F(ReadoutTest, NewConnectionStoreFreesTheCommandSlotAndTicksEvery10Ms) {
    commandPending = true;
    NewConnectionStore();
    EXPECT_FALSE(commandPending);
    ASSERT_NE(store->readoutTimer, nullptr);
    EXPECT_TRUE(store->readoutTimer->IsActive());
    EXPECT_EQ(static_cast<test::ManualTimer*>(store->readoutTimer.get())->interval, 10);
}

TEST_F(ReadoutTest, DisconnectedTickDoesNothingAtAll) {
    instrumentConnected = false;
    for (int i = 0; i < 100; ++i)
        Tick();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(readoutDelayTicks, 0);
    EXPECT_EQ(readoutRetryTicks, 0);
}

// The first 25 connected ticks only count the start delay, which is 250 ms at the 10 ms interval.
TEST_F(ReadoutTest, TwentySixthConnectedTickIsTheFirstThatSends) {
    for (int i = 1; i <= 25; ++i)
        EXPECT_EQ(Tick(), "") << "tick " << i;
    EXPECT_EQ(Tick(), "#I05");
    EXPECT_TRUE(commandPending);
}

// Neither the delay counter nor the current step is reset by a new store, so the second store
// sends "#Y00", the step after "#I05", at once.
TEST_F(ReadoutTest, StartDelayIsCountedOncePerProcess) {
    for (int i = 0; i < 26; ++i)
        Tick();
    NewConnectionStore();
    EXPECT_EQ(Tick(), "#Y00");                // continues at the current step, no delay
}

// With no answer, ten ticks pass silently and the eleventh gives up on the slot: 110 ms per
// unanswered command.
TEST_F(ReadoutTest, EleventhTickWithoutAnswerFreesTheSlot) {
    SkipStartDelay();
    ASSERT_EQ(Tick(), "#I05");
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(Tick(), "") << "tick " << i;
    EXPECT_EQ(Tick(), "#Y00");
}

TEST_F(ReadoutTest, AnsweringInstrumentCompletesInOnePass) {
    SkipStartDelay();
    for (std::size_t step = 0; step < kReadoutCommands.size(); ++step) {
        const std::string sent = Tick();
        ASSERT_EQ(sent, kReadoutCommands[step]);
        AnswerLast(sent);
    }
    EXPECT_FALSE(store->readoutDone);
    // One tick after the last command runs the completion check, which sends nothing.
    EXPECT_EQ(Tick(), ""); // the check at step 22
    EXPECT_TRUE(store->readoutDone);
    EXPECT_EQ(store->readoutTimer, nullptr);
    // The timer is released while its own tick is running and freed only after that tick returns.
    EXPECT_TRUE(ports.timers.live.empty()); // released from its own tick, freed after it
    EXPECT_FALSE(commandPending);
    EXPECT_EQ(ports.window.tensologKeys, std::vector<bool>{true});
    EXPECT_EQ(ports.window.readoutControlsEnabled, 1);
    EXPECT_EQ(readoutStep, 0);
}

TEST_F(ReadoutTest, MissingAnswerRepeatsTheWholeSequence) {
    SkipStartDelay();
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        std::vector<std::string> sent;
        while (sent.size() < kReadoutCommands.size()) {
            const std::string command = Tick();
            if (command.empty())
                continue;
            sent.push_back(command);
            AnswerLast(command, "#Z63");
        }
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), kReadoutCommands.begin())); // "#A13" included
        // The check finds "#Z63" missing and keeps the slot: nothing for ten ticks.
        EXPECT_EQ(Tick(), "");
        EXPECT_TRUE(commandPending);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(Tick(), "");
        EXPECT_FALSE(store->readoutDone);
    }
    EXPECT_NE(store->readoutTimer, nullptr);
    EXPECT_TRUE(ports.window.tensologKeys.empty());
}

// Flags left set from earlier answers are enough to complete the readout. Clearing the slot after
// each tick lets the next command go out without any real answer arriving.
TEST_F(ReadoutTest, AnswersSeenOnceInTheProcessCompleteALaterReadout) {
    for (auto& flag : answerReceived)
        flag = true;
    SkipStartDelay();
    for (std::size_t i = 0; i < kReadoutCommands.size(); ++i) {
        Tick();
        commandPending = false; // only idle substitutes come back
    }
    Tick();
    EXPECT_TRUE(store->readoutDone);
}

} // namespace
} // namespace kantrel
