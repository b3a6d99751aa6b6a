/*
 * Tests the expansion of the external program's parameter line and the starting of that program.
 * ExpandParameters fills placeholders in settings.extParameter from one row of a TMeasData, and
 * SplitShellWords turns the result into the words the program would receive. LaunchExternalProgram
 * and ExternalProgramStarter run against the fake launcher and window that test::PortsScope
 * installs, so each test reads back the calls and message boxes. Shared globals (settings, the
 * ports' externalProgram, the system folders) are set by the tests themselves and, where later
 * tests could see them, put back at the end.
 */
#include <gtest/gtest.h>

#include "core/parameter_words.h"
#include "files/external_program.h"
#include "measure/meas_data.h"
#include "settings/settings.h"
#include "support/fake_ports.h"
#include "support/measurement_fixture.h"

namespace kantrel {
namespace {

// Each store text uses a decimal comma while the separator setting is a point, so every expanded
// value shows whether it was converted: " 1,5" must come out as 1.5.
class ExpandParametersTest : public testing::Test {
protected:
    // Expand converts the store's texts in place (see
    // OnlyTheTextsOfPresentPlaceholdersAreConvertedInTheStore), so the loops below call SetUp
    // again before each case to start from the comma texts.
    void SetUp() override {
        settings.DecimalSeparator = ".";
        store.minText = " 1,5";
        store.maxText = " 2,5";
        store.minAvrText = " 1,75";
        store.maxAvrText = " 2,25";
        store.meanText = "-2,0";
        // Row 3 is the row Expand passes, so the time and date must be set there.
        store.SetRowTime(3, "12:34:56");
        store.SetRowDate(3, "09.12.2025");
    }
    std::string Expand(std::string parameters) {
        settings.extParameter = std::move(parameters);
        return ExpandParameters(store, 3);
    }

    // Declared before store, so the fake ports are built before the store and destroyed after it.
    test::PortsScope scope;
    TMeasData store{10};
};

// What the program receives: the parameter text split into its words.
using Words = std::vector<std::string>;

// "_Min_ _Min_" shows that a placeholder is replaced only once: the second one stays literal.
// "_Mean_;_Time_" shows that the character after a placeholder becomes a blank, which splits ";"
// into a word boundary.
TEST_F(ExpandParametersTest, PlaceholdersAndTheCharacterAfterThemBecomeValueAndBlank) {
    struct Case {
        const char* parameters;
        Words words;
    } cases[] = {
        {"_Min_ _Max_", {"1.5", "2.5"}},
        {"_Mean_;_Time_", {"-2.0", "12:34:56"}},
        {"-a _MinAvr_ -b _MaxAvr_ -c", {"-a", "1.75", "-b", "2.25", "-c"}},
        {"_Date_", {"09.12.2025"}},
        {"no placeholders at all", {"no", "placeholders", "at", "all"}},
        {"_Min_ _Min_", {"1.5", "_Min_"}},
        {"", {}},
        {"_Max_ _Min_ _MaxAvr_ _MinAvr_ _Mean_ _Time_ _Date_",
         {"2.5", "1.5", "2.25", "1.75", "-2.0", "12:34:56", "09.12.2025"}},
        // One character goes with the placeholder, however many bytes it has.
        {"_Mean_\xE2\x82\xACx", {"-2.0", "x"}},
        {"_Mean_\xC3\xBC", {"-2.0"}},
        // The value takes the place of the placeholder within its word.
        {"--mean=_Mean_ --at=_Time_", {"--mean=-2.0", "--at=12:34:56"}},
        {"_Max__Min_", {"2.5", "1.5"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.parameters);
        // Restores the comma texts that the previous case's Expand converted.
        SetUp();
        EXPECT_EQ(SplitShellWords(Expand(k.parameters)), k.words);
    }
}

// Quotes and backslashes of the configured line keep their meaning: a value never eats a
// closing quote, and a line written for Windows keeps its backslashes.
TEST_F(ExpandParametersTest, QuotesAndBackslashesOfTheLineAreKept) {
    struct Case {
        const char* parameters;
        Words words;
    } cases[] = {
        {"\"_Time_\" next", {"12:34:56", "next"}},
        {"'_Time_' next", {"12:34:56", "next"}},
        {"\"at _Time_ on _Date_\" _Mean_", {"at 12:34:56 on 09.12.2025", "-2.0"}},
        {"C:\\data\\out.csv _Mean_", {"C:\\data\\out.csv", "-2.0"}},
        {"\"C:\\Program Files\\log\" _Mean_", {"C:\\Program Files\\log", "-2.0"}},
        {"\"C:\\out\\\\\" _Mean_", {"C:\\out\\", "-2.0"}},
        {"_Mean_\\x y", {"-2.0\\x", "y"}},
        {"_Mean_\" y\"", {"-2.0 y"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.parameters);
        SetUp();
        EXPECT_EQ(SplitShellWords(Expand(k.parameters)), k.words);
    }
}

// A value is one piece of the word it stands in: its blanks, quotes and backslashes are
// its own characters, whatever the regional time format puts there.
TEST_F(ExpandParametersTest, ValueTextsAreNeverSplitOrQuoted) {
    struct Case {
        const char* time;
        const char* parameters;
        Words words;
    } cases[] = {
        {"02:03:04 PM", "_Date_ _Time_ _Mean_", {"09.12.2025", "02:03:04 PM", "-2.0"}},
        {"02:03:04 PM", "\"_Time_\"", {"02:03:04 PM"}},
        {"02:03:04 PM", "--time=_Time_", {"--time=02:03:04 PM"}},
        {"12'34\"56\\", "_Time_ x", {"12'34\"56\\", "x"}},
        {"'", "_Time_", {"'"}},
        {"", "a _Time_ b", {"a", "", "b"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.parameters);
        SetUp();
        // Overrides the row-3 time that SetUp has just written, so the case's time text is the one
        // expanded.
        store.SetRowTime(3, k.time);
        EXPECT_EQ(SplitShellWords(Expand(k.parameters)), k.words);
    }
}

// No case here calls SetUp, because without placeholders nothing in the store is touched. The
// expected result is the line byte for byte, including doubled blanks and quotes.
TEST_F(ExpandParametersTest, LineWithoutPlaceholdersIsPassedUnchanged) {
    for (const char* line : {"a  'b c'", "\"x\\\" y", "  -v  "}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(Expand(line), line);
    }
}

// Only _Min_ and _Mean_ are present, so only their texts get the point, and max and minAvr keep
// their commas.
TEST_F(ExpandParametersTest, OnlyTheTextsOfPresentPlaceholdersAreConvertedInTheStore) {
    Expand("_Min_ _Mean_");
    EXPECT_EQ(store.minText, " 1.5");
    EXPECT_EQ(store.meanText, "-2.0");
    EXPECT_EQ(store.maxText, " 2,5");
    EXPECT_EQ(store.minAvrText, " 1,75");
}

// 42 and 33 count as started, while 32 and 0 give the generic failure. Each known failure code has
// its own text, and all are shown with the caption "Error".
TEST(LaunchExternalProgramTest, ResultCodesBecomeTheirMessages) {
    struct Case {
        int code;
        const char* message; // empty: started, nothing shown
    } cases[] = {
        {42, ""},
        {33, ""},
        {2, "File 'calc' not found!"},
        {3, "Path to File 'calc' not found!"},
        {8, "out of memory!"},
        {11, "Invalid or bad format of application!"},
        {26, "access to file 'calc' denied!"},
        {31, "unknown filetype!"},
        {0, "File 'calc' could not be opend!"},
        {32, "File 'calc' could not be opend!"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        // A fresh scope for each case, so calls and messages start empty and size() == 1 checks
        // only this call.
        test::PortsScope scope;
        scope.launcher.result = k.code;
        LaunchExternalProgram("calc", "-x 1");
        ASSERT_EQ(scope.launcher.calls.size(), 1u);
        EXPECT_EQ(scope.launcher.calls[0].program, "calc");
        EXPECT_EQ(scope.launcher.calls[0].parameters, "-x 1");
        const auto messages = scope.window.Messages();
        if (*k.message == '\0') {
            EXPECT_TRUE(messages.empty());
        } else {
            EXPECT_EQ(messages, (std::vector<test::Message>{{k.message, "Error"}}));
        }
    }
}

// The processing cycle starts the program from the refresh tick, which must go on while
// the message of a failed start is open.
TEST(LaunchExternalProgramTest, FailedStartReturnsWithItsBoxStillOpen) {
    test::PortsScope scope;
    scope.launcher.result = 2;
    // Keeps the box open; the test then checks that the call has already returned with one box
    // still held.
    scope.window.holdBoxes = true;
    LaunchExternalProgram("missing", "");
    EXPECT_EQ(scope.window.Messages(), (std::vector<test::Message>{{"File 'missing' not found!", "Error"}}));
    EXPECT_EQ(scope.window.heldBoxes.size(), 1u);
}

// The processing cycle starts the program for a single shot with the expanded parameters.
TEST(LaunchExternalProgramTest, SingleShotStartsTheConfiguredProgram) {
    test::PortsScope scope;
    ExternalProgramStarter externalProgram;
    // The processing cycle reaches the program through this port, so the single shot below ends in
    // the fake launcher.
    ports().externalProgram = &externalProgram;
    test::UseIdentityParameters();
    settings.extProgramm = "/opt/collect";
    settings.extParameter = "_Mean_ _Date_";
    settings.DecimalSeparator = ".";
    TMeasData store(10);
    store.RequestSingleShot();
    // Feeds the store; the single shot must then start the program exactly once.
    ASSERT_TRUE(test::Feed(store, 10, 5));
    ASSERT_EQ(scope.launcher.calls.size(), 1u);
    EXPECT_EQ(scope.launcher.calls[0].program, "/opt/collect");
    std::string mean = store.GetMeanText();
    // The mean text can start with blanks, which the word split drops, so they are trimmed before
    // comparing.
    mean.erase(0, mean.find_first_not_of(' '));
    EXPECT_EQ(SplitShellWords(scope.launcher.calls[0].parameters), (Words{mean, store.GetRowDate(0)}));
    // The expansion left the store's mean text with the configured point, not the comma.
    EXPECT_EQ(store.GetMeanText().find(','), std::string::npos);
}

// A relative extProgramm is taken in the settings folder, as a relative MqttCa is: the
// working directory (a shared folder, wherever the window was started) decides nothing.
TEST(LaunchExternalProgramTest, RelativeProgramIsTakenInTheSettingsFolder) {
    // appData decides whether a settings folder is known, and each case sets it before the program
    // is handed over.
    class Folders : public SystemFolders {
    public:
        std::optional<std::string> AppDataFolder() const override { return appData; }
        std::optional<std::string> appData = "/home/bench/.config";
    } folders;
    const std::string settingsFolder = "/home/bench/.config/Marvix/Kantrel 731 USB";
    const struct Case {
        const char* name;
        std::string program;
        bool settingsFolderKnown;
        std::string started; // empty: refused with a message
    } cases[] = {
        {"a relative path", "tools/logger", true, settingsFolder + "/tools/logger"},
        {"a relative path from the dot", "./logger", true, settingsFolder + "/./logger"},
        {"a relative path, no settings folder", "tools/logger", false, ""},
        {"an absolute path", "/opt/collect", true, "/opt/collect"},
        {"a bare name: looked for on PATH", "collect", false, "collect"},
    };
    // The fake folders are installed for the whole loop and removed at the end, so later tests do
    // not see them.
    SetSystemFolders(&folders);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::PortsScope scope;
        ExternalProgramStarter externalProgram;
        folders.appData =
            c.settingsFolderKnown ? std::optional<std::string>("/home/bench/.config") : std::nullopt;
        settings.extProgramm = c.program;
        settings.extParameter = "";
        TMeasData store(10);
        // HandOver resolves the program path. A relative path is resolved under the settings
        // folder, and an absolute path or a bare name is passed on as it is.
        externalProgram.HandOver(store, 0);
        // An empty `started` means a refusal: no launch, and a single message that names the
        // settings folder.
        if (c.started.empty()) {
            EXPECT_TRUE(scope.launcher.calls.empty());
            ASSERT_EQ(scope.window.Messages().size(), 1u);
            EXPECT_NE(scope.window.Messages()[0].text.find("settings folder"), std::string::npos)
                << scope.window.Messages()[0].text;
            continue;
        }
        ASSERT_EQ(scope.launcher.calls.size(), 1u);
        EXPECT_EQ(scope.launcher.calls[0].program, c.started);
    }
    SetSystemFolders(nullptr);
    // settings is global, so the program name is cleared for the tests that follow.
    settings.extProgramm.clear();
}

} // namespace
} // namespace kantrel
