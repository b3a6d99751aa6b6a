// The program's command line.

#include <gtest/gtest.h>

#include "ui/command_line.h"

namespace kantrel::ui {
namespace {

// Each row gives the arguments and the expected flags, scenario file and whether an error is set.
// Only whether an error is set is compared, not its text.
TEST(CommandLineTest, OptionsAndErrors) {
    const struct {
        std::vector<std::string> args;
        bool help, version, simulate;
        const char* scenario;
        bool error;
    } cases[] = {
        {{"kantrel731"}, false, false, false, "", false},
        {{"kantrel731", "--help"}, true, false, false, "", false},
        {{"kantrel731", "-h"}, true, false, false, "", false},
        {{"kantrel731", "--version"}, false, true, false, "", false},
        {{"kantrel731", "--simulate"}, false, false, true, "", false},
        {{"kantrel731", "--simulate=run.ini"}, false, false, true, "run.ini", false},
        {{"kantrel731", "--simulate="}, false, false, true, "", true},
        {{"kantrel731", "--simulte"}, false, false, false, "", true},
        {{"kantrel731", "-platform", "offscreen", "--simulate"}, false, false, true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.help, c.help);
        EXPECT_EQ(line.version, c.version);
        EXPECT_EQ(line.simulate, c.simulate);
        EXPECT_EQ(line.scenarioFile, c.scenario);
        EXPECT_EQ(!line.error.empty(), c.error);
    }
}

// The settings folder is the per-user one unless the user names another.
TEST(CommandLineTest, ConfigDirNamesTheSettingsFolder) {
    const struct {
        std::vector<std::string> args;
        const char* configDir;
        bool error;
    } cases[] = {
        {{"kantrel731", "--simulate"}, "", false},
        {{"kantrel731", "--config-dir", "/srv/bench"}, "/srv/bench", false},
        {{"kantrel731", "--config-dir=my settings", "--simulate"}, "my settings", false},
        {{"kantrel731", "--config-dir="}, "", true},
        {{"kantrel731", "--config-dir"}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.configDir, c.configDir);
        EXPECT_EQ(!line.error.empty(), c.error) << line.error;
    }
    // The usage text must list the option together with its placeholder.
    EXPECT_NE(UsageText("kantrel731").find("--config-dir DIR"), std::string::npos);
}

TEST(CommandLineTest, DeviceChoosesTheInstrumentOnUsb) {
    const struct {
        std::vector<std::string> args;
        const char* device;
        bool error;
    } cases[] = {
        {{"kantrel731", "--device", "1-2.3"}, "1-2.3", false},
        {{"kantrel731", "--device=1:7"}, "1:7", false},
        {{"kantrel731", "--device", "TL-00042"}, "TL-00042", false},
        {{"kantrel731", "--device"}, "", true},
        {{"kantrel731", "--device="}, "", true},
        {{"kantrel731", "--simulate", "--device", "1-2"}, "1-2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.device, c.device);
        EXPECT_EQ(!line.error.empty(), c.error) << line.error;
    }
}

TEST(CommandLineTest, UdevRuleForADevice) {
    const struct {
        std::vector<std::string> args;
        std::optional<UsbId> id;
        bool install;
        const char* error; // part of the message; empty: none
    } cases[] = {
        {{"kantrel731", "--udev-rule", "1234:5678"}, UsbId{0x1234, 0x5678}, false, ""},
        {{"kantrel731", "--udev-rule=abcd:0001"}, UsbId{0xabcd, 0x0001}, false, ""},
        {{"kantrel731", "--udev-rule", "1234:5678", "--install"}, UsbId{0x1234, 0x5678}, true, ""},
        {{"kantrel731", "--install", "--udev-rule", "1234:5678"}, UsbId{0x1234, 0x5678}, true, ""},
        {{"kantrel731", "--udev-rule"}, std::nullopt, false, "needs a USB ID"},
        {{"kantrel731", "--udev-rule="}, std::nullopt, false, "needs a USB ID"},
        {{"kantrel731", "--udev-rule", "12345678"}, std::nullopt, false, "not \"12345678\""},
        {{"kantrel731", "--udev-rule", "1234:5678,abcd:0001"}, std::nullopt, false, "needs a USB ID"},
        {{"kantrel731", "--install"}, std::nullopt, true, "--install goes with --udev-rule"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.udevRule, c.id);
        EXPECT_EQ(line.installUdevRule, c.install);
        // find of an empty string returns 0, never npos, so this check always holds for rows that
        // expect no error. The next line covers those rows.
        EXPECT_NE(line.error.find(c.error), std::string::npos) << line.error;
        EXPECT_EQ(line.error.empty(), *c.error == '\0');
    }
}

TEST(CommandLineTest, VersionAndUsageTexts) {
    // The version is joined to the name by string-literal concatenation, so KANTREL_VERSION must
    // expand to a string literal.
    EXPECT_EQ(VersionText(), "kantrel731 " KANTREL_VERSION "\n");
    const std::string usage = UsageText("kantrel731");
    for (const char* option :
         {"--simulate", "--simulate=FILE", "pull", "--help", "--version", "--udev-rule VID:PID", "--install"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

} // namespace
} // namespace kantrel::ui
