// kantrel731-record.exe on the instrument through the real WinUSB call table under wine:
// --device names the named pipe behind which the test plays the instrument on the bus
// (PipedUsbDevice), and the test double of winusb.dll beside the program carries its
// transfers there.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "piped_usb_device.h"
#include "record/exit_code.h"
#include "support/child_process.h"
#include "support/test_environment.h"

namespace kantrel::record {
namespace {

struct RunResult {
    int exitCode = -1;
    std::string err;
};

class WinUsbRecorder : public ::testing::Test {
protected:
    RunResult Record(test::PipedUsbDevice& device, std::vector<std::string> args) {
        args.insert(args.begin(), {KANTREL_RECORD_PROGRAM, "--device", device.Path()});
        const std::vector<std::string> environment = {
            "TZ=UTC", "LC_ALL=C", "LOCALAPPDATA=" + folder_ + "/data", "APPDATA=" + folder_ + "/config"};
        test::ChildProcess child(args, environment, folder_ + "/out", folder_ + "/err");
        EXPECT_TRUE(child.Started());
        RunResult run;
        run.exitCode = child.Wait(std::chrono::seconds(120));
        run.err = test::ReadFileBytes(folder_ + "/err");
        EXPECT_EQ(device.Faults(), std::vector<std::string>{});
        return run;
    }

    static std::size_t Lines(const std::string& text) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    sim::Scenario Quiet() const {
        sim::Scenario s;
        s.deviceSerial = "D731-0042";
        return s;
    }

    std::string folder_ = test::TestFolder();
    sim::RealClock clock_;
};

TEST_F(WinUsbRecorder, RecordsTwentyDataSets) {
    test::PipedUsbDevice device(Quiet(), clock_);
    const std::string path = folder_ + "/w.csv";
    const RunResult run =
        Record(device, {"--auto", "--rate", "10", "--count", "20", "--format", "csv", "-o", path});
    ASSERT_EQ(run.exitCode, kExitDone) << run.err;
    EXPECT_EQ(Lines(test::ReadFileBytes(path)), 21u);
}

// A test on a pulled part: it ends at the part's break, as on the simulated instrument.
TEST_F(WinUsbRecorder, ATestEndsAtTheBreak) {
    sim::Scenario pull = Quiet();
    pull.shape = sim::SignalShape::Pull;
    pull.amplitude = 800;
    pull.periodMs = 1000;
    test::PipedUsbDevice device(pull, clock_);
    const std::string path = folder_ + "/t.jsonl";
    const RunResult run =
        Record(device, {"--test", "--start-above", "50", "--tests", "1", "--format", "jsonl", "-o", path});
    ASSERT_EQ(run.exitCode, kExitDone) << run.err;
    const std::string written = test::ReadFileBytes(path);
    EXPECT_NE(written.find("\"type\":\"test\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"end\":\"break\""), std::string::npos) << written;
}

// Unplugged while recording: the transfers under way end as the device gone, the run ends
// with 4, and what was recorded is in the file.
TEST_F(WinUsbRecorder, UnplugEndsTheRunWithWhatWasRecorded) {
    test::PipedUsbDevice device(Quiet(), clock_);
    device.UnplugAfterFrames(150); // 1.5 s of measuring
    const std::string path = folder_ + "/u.csv";
    const RunResult run = Record(device, {"--auto", "--rate", "10", "--format", "csv", "-o", path});
    EXPECT_EQ(run.exitCode, kExitInstrumentFailed) << run.err;
    const std::string text = test::ReadFileBytes(path);
    // A header and the data sets of the time before the removal (how many depends on how
    // fast the program started), in whole rows.
    EXPECT_GE(Lines(text), 2u);
    EXPECT_LE(Lines(text), 151u);
    EXPECT_TRUE(text.ends_with('\n')) << text;
}

// Faults of the bus, each as the Linux build meets them on the virtual USB bench. An endpoint
// halts (STALL): WinUSB ends the read with ERROR_GEN_FAILURE and the link clears the halt; a
// halted answer pipe costs one answer and the run goes on, a halted frame stream is a data
// error (exit 4) with what was recorded written. Two frames in one packet and a short
// packet cost no data set; babble and a frame read that never completes end the frame
// stream.
TEST_F(WinUsbRecorder, FaultsOfTheBus) {
    const struct {
        const char* name;
        void (*fault)(sim::Scenario&);
        int exitCode;
        std::size_t fewestLines, mostLines;
        int haltsCleared;
    } cases[] = {
        {"answer pipe halts", [](sim::Scenario& s) { s.r1Packets.haltAtMs = 300; }, kExitDone, 61, 61, 1},
        {"frame pipe halts", [](sim::Scenario& s) { s.r2Packets.haltAtMs = 300; }, kExitInstrumentFailed, 1,
         60, 1},
        {"two frames in one packet", [](sim::Scenario& s) { s.r2Packets.longAtMs = 300; }, kExitDone, 61, 61,
         0},
        {"short packet", [](sim::Scenario& s) { s.r2Packets.shortAtMs = 300; }, kExitDone, 61, 61, 0},
        {"babble", [](sim::Scenario& s) { s.r2Packets.babbleAtMs = 300; }, kExitInstrumentFailed, 1, 60, 1},
        // The frame read never completes: the pipe time-out ends it (ERROR_SEM_TIMEOUT).
        {"frame stream stalls",
         [](sim::Scenario& s) {
             s.r2Stall = {300, 60000};
         },
         kExitInstrumentFailed, 1, 60, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Scenario faulty = Quiet();
        c.fault(faulty);
        test::PipedUsbDevice device(faulty, clock_);
        const std::string path = folder_ + "/h.csv";
        const RunResult run =
            Record(device, {"--auto", "--rate", "10", "--count", "60", "--format", "csv", "-o", path});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        const std::string text = test::ReadFileBytes(path);
        const std::size_t lines = Lines(text);
        // How many data sets come before a fault depends on how fast the program started.
        EXPECT_GE(lines, c.fewestLines);
        EXPECT_LE(lines, c.mostLines);
        EXPECT_TRUE(text.empty() || text.ends_with('\n')) << text; // whole rows only
        EXPECT_GE(device.HaltsCleared(), c.haltsCleared);
    }
}

} // namespace
} // namespace kantrel::record
