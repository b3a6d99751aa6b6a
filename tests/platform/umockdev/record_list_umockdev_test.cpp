// kantrel731-record's --list and --device against the synthetic instrument: the recorder
// runs as a child process, which the preloaded umockdev library shows the same test bed.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>

#include "support/test_environment.h"
#include "synthetic_instrument.h"

namespace kantrel {
namespace {

struct Result {
    int exitCode = -1;
    std::string output; // standard output and error
};

// environment: "NAME=value " assignments for the recorder.
Result RunRecorder(const std::string& arguments, const std::string& environment = "") {
    const std::string command =
        environment + "'" + std::string(KANTREL_RECORD_PROGRAM) + "' " + arguments + " 2>&1";
    Result result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status >= 0 && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

TEST(RecordUnderUmockdev, ListAndChooseTheInstrument) {
    test::SyntheticInstrument device{test::DeviceLayout{}};
    ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper";
    const struct {
        const char* arguments;
        int exitCode;
        const char* output;
    } cases[] = {
        {"--list", 0,
         "BUS  PORT PATH ADDRESS SERIAL USB ID    OPENABLE\n"
         "1    1-1       2       -      1234:5678 yes\n"},
        {"--list --format jsonl", 0,
         "{\"bus\":1,\"address\":2,\"port_path\":\"1-1\",\"serial\":null,\"usb_id\":\"1234:5678\","
         "\"openable\":true,\"reason\":null}\n"},
        {"--device 1-2 --out never.txt", 3,
         "kantrel731-record: no instrument matches --device 1-2; found:\n  1-1 (bus 1 address 2)\n"},
        {"--device 1:3 --out never.txt", 3,
         "kantrel731-record: no instrument matches --device 1:3; found:\n  1-1 (bus 1 address 2)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result result = RunRecorder(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.output, c.output);
    }
}

// Two instruments and no --device: the recorder refuses rather than take the first.
TEST(RecordUnderUmockdev, SeveralInstrumentsNeedADevice) {
    test::SyntheticInstrument device{test::DeviceLayout{}};
    ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper";
    device.AddSecondDevice();
    const std::string listed = "KANTREL731_USB_IDS=1234:5678 ";
    Result result = RunRecorder("--list", listed);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "BUS  PORT PATH ADDRESS SERIAL USB ID    OPENABLE\n"
                             "1    1-1       2       -      1234:5678 yes\n"
                             "1    1-2       3       -      1234:5678 yes\n");
    result = RunRecorder("--out never.txt", listed);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "kantrel731-record: 2 instruments found; choose one with --device PORT-PATH, "
                             "BUS:ADDRESS or SERIAL:\n  1-1 (bus 1 address 2)\n  1-2 (bus 1 address 3)\n");
    // No data set in the output: it says that the run ended before it recorded.
    EXPECT_EQ(test::ReadFileBytes("never.txt").find("\r\n1\t"), std::string::npos);
}

} // namespace
} // namespace kantrel
