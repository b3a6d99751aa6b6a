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
        const std::vector<std::string> environment = {"TZ=UTC", "LC_ALL=C", "LOCALAPPDATA=" + folder_ + "/data",
                                                      "APPDATA=" + folder_ + "/config"};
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
    const RunResult run = Record(device, {"--auto", "--rate", "10", "--count", "20", "--format", "csv", "-o", path});
    ASSERT_EQ(run.exitCode, kExitDone) << run.err;
    EXPECT_EQ(Lines(test::ReadFileBytes(path)), 21u);
}

} // namespace
} // namespace kantrel::record
