// What the Windows build of kantrel731-record leaves out: --format xlsx and --mqtt are
// usage errors there ("not available in the Windows build"; main exits 2 on every usage
// error) and --help says so;
// the Linux build takes both and its --help does not mention Windows.

#include <gtest/gtest.h>

#include "record/record_options.h"

namespace kantrel::record {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

ParsedCommandLine Parse(std::vector<std::string> words) {
    words.insert(words.begin(), "kantrel731-record");
    return ParseRecordCommandLine(words);
}

TEST(WindowsBuildOptions, WorkbookAndMqttOnlyOnLinux) {
    struct Case {
        std::vector<std::string> words;
        const char* windowsError;
    };
    const Case cases[] = {
        {{"--simulate", "--auto", "--format", "xlsx", "-o", "w.xlsx"},
         "--format xlsx is not available in the Windows build"},
        {{"--simulate", "--auto", "--format=xlsx", "-o", "w.xlsx"},
         "--format xlsx is not available in the Windows build"},
        {{"--simulate", "--auto", "--mqtt", "mqtt://localhost"}, "--mqtt is not available in the Windows build"},
        {{"--simulate", "--auto", "--mqtt=mqtt://broker:1883", "--mqtt-live"},
         "--mqtt is not available in the Windows build"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[3]);
        const ParsedCommandLine parsed = Parse(c.words);
        if (kWindows)
            EXPECT_EQ(parsed.error, c.windowsError);
        else
            EXPECT_EQ(parsed.error, "");
    }
}

TEST(WindowsBuildOptions, OtherFormatsEverywhere) {
    for (const char* format : {"tsv", "csv", "jsonl"}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(Parse({"--simulate", "--auto", "--format", format}).error, "");
    }
}

TEST(WindowsBuildOptions, HelpSaysWhatTheWindowsBuildLacks) {
    const std::string help = RecordUsageText();
    const bool says = help.find("Windows build: --format xlsx and --mqtt are not available") != std::string::npos;
    EXPECT_EQ(says, kWindows);
    EXPECT_EQ(help.find("Ctrl+Break") != std::string::npos, kWindows);
}

// Each build's help speaks of its own system: no Linux folder, device address, man page,
// signal or environment variable in the Windows build's.
TEST(WindowsBuildOptions, HelpSpeaksOfItsOwnSystem) {
    const std::string help = RecordUsageText();
    const struct {
        const char* words;
        bool onWindows;
    } cases[] = {
        {"~/.config", false},
        {"BUS:ADDRESS", false},
        {"man 5 kantrel731-scenario", false},
        {"SIGHUP ends", false},
        {"KANTREL731_USB_IDS", false},
        {"%APPDATA%\\Marvix\\Kantrel 731 USB", true},
        {"scenario-format.txt", true},
        {"closing the console window", true},
        {"WinUSB device interface", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(help.find(c.words) != std::string::npos, kWindows == c.onWindows);
    }
}

} // namespace
} // namespace kantrel::record
