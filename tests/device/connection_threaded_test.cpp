/*
 * Runs connection scenarios against a simulated instrument with real worker threads. Thread
 * creation goes through SetThreadCreator, so a test can make one thread fail or wrap its body. The
 * tests check that a thread that cannot start is reported while the link stays up, that without a
 * command thread the readout never completes, that guarded commands wait for an answer, and that
 * threads carry their names. TearDown runs the base teardown first and then restores the default
 * creator.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "device/command_channel.h"
#include "device/link_flags.h"
#include "device/measuring_thread.h"
#include "device/worker_thread.h"
#include "simulated_link.h"

namespace kantrel {
namespace {

class Connection : public test::SimulatedLinkTest {
protected:
    void TearDown() override {
        SimulatedLinkTest::TearDown();
        SetThreadCreator({});
    }
};

TEST_F(Connection, ThreadThatCannotBeCreatedIsReported) {
    struct Case {
        const char* failing;
        bool commandStarted, measuringStarted;
        std::vector<test::Message> messages;
    } cases[] = {
        {"commandData", false, true, {{"Can not create command thread", "Error"}}},
        {"measuringData", true, false, {{"Can not create measuring thread", "Error"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        window.messages.clear();
        // Copied into a std::string so that name == failing compares text rather than two
        // pointers.
        const std::string failing = c.failing;
        SetThreadCreator([failing](const char* name, WorkerBody body) {
            if (name == failing)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return CreateNamedThread(name, std::move(body));
        });
        // The link still opens and the other thread still starts; threadError holds the message
        // text of the thrown error code.
        const ConnectResult result = Connect(QuietScenario());
        EXPECT_TRUE(result.opened);
        EXPECT_EQ(result.commandThreadStarted, c.commandStarted);
        EXPECT_EQ(result.measuringThreadStarted, c.measuringStarted);
        EXPECT_EQ(CommandThread() != nullptr, c.commandStarted);
        EXPECT_EQ(MeasuringThread() != nullptr, c.measuringStarted);
        EXPECT_EQ(window.Messages(), c.messages);
        // Why, for a caller without a window (the recorder names the cause).
        EXPECT_EQ(result.threadError,
                  std::make_error_code(std::errc::resource_unavailable_try_again).message());
        EXPECT_TRUE(instrumentConnected); // the connection stays up
        DisconnectInstrument();
    }
}

TEST_F(Connection, WithoutCommandThreadTheReadoutNeverCompletes) {
    SetThreadCreator([](const char* name, WorkerBody body) {
        if (std::string_view(name) == "commandData")
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return CreateNamedThread(name, std::move(body));
    });
    ASSERT_TRUE(Connect(QuietScenario()).opened);
    // Without the answer reader there is nothing to wait for: tick on the clock alone.
    for (int t = 0; t < 2000; t += 10) {
        clock.Advance(10);
        ports.timers.TickAll();
    }
    EXPECT_FALSE(measData->IsReadoutDone());
    // One command every eleven ticks keeps going out.
    EXPECT_GE(instrument->ReceivedCommands().size(), 14u);
}

TEST_F(Connection, NoInstrumentPresent) {
    sim::Scenario absent = QuietScenario();
    absent.present = false;
    const ConnectResult result = Connect(absent);
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(CommandThread(), nullptr);
    EXPECT_EQ(MeasuringThread(), nullptr);
    EXPECT_TRUE(window.Messages().empty());
}

TEST_F(Connection, GuardedCommandWaitsForTheCommandThreadsNextRead) {
    ASSERT_TRUE(Connect(QuietScenario()).opened);
    ASSERT_TRUE(RunUntilDisplayStarts(2000));
    const auto before = instrument->ReceivedCommands().size();
    ButtonGetFirmwareClick();
    // The second click finds the slot taken and sends nothing. After Step has read the answer, a
    // third click goes through.
    ButtonGetFirmwareClick();
    EXPECT_EQ(instrument->ReceivedCommands().size(), before + 1);
    Step(); // the answer is read and the slot freed
    ButtonGetFirmwareClick();
    EXPECT_EQ(instrument->ReceivedCommands().size(), before + 2);
    Step();
    // The window is written from the worker threads, so it is read under its mutex.
    std::lock_guard lock(window.mutex);
    EXPECT_EQ(window.firmwareTexts.size(), 3u); // the readout's and the two clicks'
}

TEST_F(Connection, WorkerThreadsCarryTheirNames) {
    std::vector<std::string> names;
    SetThreadCreator([&names](const char* name, WorkerBody body) {
        names.emplace_back(name);
        // Records the names in creation order and wraps each body so that it checks, inside the
        // new thread, the name the system holds. A 16-byte buffer is the size pthread_getname_np
        // needs on Linux.
        return CreateNamedThread(name, [body = std::move(body)](std::stop_token stop) {
            char own[16] = {};
            pthread_getname_np(pthread_self(), own, sizeof own);
            EXPECT_TRUE(std::string_view(own) == "commandData" || std::string_view(own) == "measuringData")
                << own;
            body(std::move(stop));
        });
    });
    ASSERT_TRUE(Connect(QuietScenario()).opened);
    EXPECT_EQ(names, (std::vector<std::string>{"commandData", "measuringData"}));
}

} // namespace
} // namespace kantrel
