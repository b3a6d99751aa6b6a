// kantrel731-record as a user starts it, on the simulated instrument, the same on Linux and
// on Windows (where these tests run under wine): the formats, the exit codes, Ctrl+C, the
// flight recording and file names beyond ASCII. Started through test::ChildProcess, which
// passes arguments and the environment in UTF-16 on Windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#endif

#include "record/record_options.h"
#include "recording/recording_file.h"
#include "support/child_process.h"
#include "support/test_environment.h"

namespace kantrel::record {
namespace {

using test::ReadFileBytes;

struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

class RecorderRuns : public ::testing::Test {
protected:
    // The run's recordings folder is a folder of this test's own (XDG_DATA_HOME on Linux,
    // LOCALAPPDATA on Windows).
    std::vector<std::string> Environment() const {
        return {"TZ=UTC", "LC_ALL=C", "XDG_DATA_HOME=" + dataHome_, "LOCALAPPDATA=" + dataHome_};
    }

    test::ChildProcess Start(std::vector<std::string> args) {
        args.insert(args.begin(), KANTREL_RECORD_PROGRAM);
        return test::ChildProcess(args, Environment(), folder_ + "/out", folder_ + "/err");
    }

    RunResult Finish(test::ChildProcess& child) {
        RunResult run;
        run.exitCode = child.Wait(std::chrono::seconds(60));
        run.out = ReadFileBytes(folder_ + "/out");
        run.err = ReadFileBytes(folder_ + "/err");
        return run;
    }

    RunResult Record(std::vector<std::string> args) {
        test::ChildProcess child = Start(std::move(args));
        EXPECT_TRUE(child.Started());
        return Finish(child);
    }

    static std::size_t Lines(const std::string& text) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    std::vector<std::string> Recordings() const {
        std::vector<std::string> names;
        const std::string recordings = *RecordingsFolderPath();
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(recordings, error))
            if (IsRecordingFileName(entry.path().filename().string()))
                names.push_back(recordings + "/" + entry.path().filename().string());
        return names;
    }

    void SetUp() override {
        folder_ = test::TestFolder();
        dataHome_ = folder_ + "/data";
        // This process finds the same recordings folder as the program it starts.
        for (const std::string& entry : Environment())
            SetVariable(entry);
    }

    static void SetVariable(const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('='));
        const std::string value = entry.substr(entry.find('=') + 1);
#ifdef _WIN32
        _putenv_s(name.c_str(), value.c_str());
#else
        setenv(name.c_str(), value.c_str(), 1);
#endif
    }

    std::string folder_, dataHome_;
};

TEST_F(RecorderRuns, EveryTextFormatHoldsTheCountedDataSets) {
    const struct {
        const char* format;
        std::size_t lines; // for 20 data sets
        const char* first;
    } cases[] = {
        {"tsv", 21, "Number\t"},
        {"csv", 21, "number,timestamp,value,"},
        {"jsonl", 22, "{\"type\":\"run\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string path = folder_ + "/w." + c.format;
        const RunResult run = Record({"--simulate", "--fast-clock", "--auto", "--rate", "10", "--count", "20", "--format",
                                c.format, "-o", path});
        ASSERT_EQ(run.exitCode, kExitDone) << run.err;
        const std::string written = ReadFileBytes(path);
        EXPECT_EQ(Lines(written), c.lines) << written;
        EXPECT_TRUE(written.starts_with(c.first)) << written;
    }
}

TEST_F(RecorderRuns, FileNamesBeyondAscii) {
    for (const std::string name : {"Messung-ç.csv", "測定-日本.csv", "Prüfung ü ø λ.csv"}) {
        SCOPED_TRACE(name);
        const std::string path = folder_ + "/" + name;
        const RunResult run = Record({"--simulate", "--fast-clock", "--auto", "--rate", "10", "--count", "5", "--format",
                                "csv", "-o", path});
        ASSERT_EQ(run.exitCode, kExitDone) << run.err;
        EXPECT_EQ(Lines(ReadFileBytes(path)), 6u);
        // The name is the one given, not a transcoded one beside it.
        const std::u8string wanted(name.begin(), name.end());
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder_) / std::filesystem::path(wanted)));
    }
}

// The output, the summary and the JUnit report through every form of path the system
// takes, each run twice: the second run replaces the files of the first.
TEST_F(RecorderRuns, OutputsReplaceExistingFilesThroughEveryFormOfPath) {
    test::WriteFileBytes(folder_ + "/Ausgabe \xC3\xA7/.keep", "");
#ifdef _WIN32
    std::string backslashed = folder_;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
#endif
    const struct {
        const char* form;
        std::string folder; // with its separator
    } cases[] = {
        {"slashes", folder_ + "/Ausgabe \xC3\xA7/"},
#ifdef _WIN32
        {"backslashes with a drive", backslashed + "\\Ausgabe \xC3\xA7\\"},
        {"mixed", folder_ + "\\Ausgabe \xC3\xA7/"},
        {"long-path prefix", "\\\\?\\" + backslashed + "\\Ausgabe \xC3\xA7\\"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            const RunResult result =
                Record({"--simulate", "--fast-clock", "--quiet", "--auto", "--rate", "10", "--count",
                        std::to_string(run + 1), "-o", c.folder + "m.csv", "--summary", c.folder + "s.json",
                        "--junit", c.folder + "r.xml"});
            ASSERT_EQ(result.exitCode, kExitDone) << result.err;
            const std::string written = folder_ + "/Ausgabe \xC3\xA7/";
            EXPECT_EQ(Lines(ReadFileBytes(written + "m.csv")), static_cast<std::size_t>(run + 2));
            EXPECT_NE(ReadFileBytes(written + "s.json").find("\"n\":" + std::to_string(run + 1) + ","),
                      std::string::npos);
            EXPECT_NE(ReadFileBytes(written + "r.xml").find("tests=\"" + std::to_string(run + 1)),
                      std::string::npos);
        }
    }
}

TEST_F(RecorderRuns, ExitCodesOfRunsThatCannotBeDone) {
    test::WriteFileBytes(folder_ + "/a-file", "");
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* said;
    } cases[] = {
        {{"--simulate", "--no-such-option"}, kExitUsage, "--no-such-option"},
        {{"--simulate", "--auto", "--count", "0"}, kExitUsage, "--count"},
        {{"--simulate", "--fast-clock", "--auto", "--rate", "10", "--count", "3", "-o", folder_ + "/a-file/x.tsv"},
         kExitOutputFailed, "a-file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunResult run = Record(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

TEST_F(RecorderRuns, FlightRecordingHoldsTheRun) {
    const RunResult run = Record({"--simulate", "--fast-clock", "--quiet", "--auto", "--rate", "10", "--count", "12", "-o",
                            folder_ + "/run.tsv"});
    ASSERT_EQ(run.exitCode, kExitDone) << run.err;
    const std::vector<std::string> recordings = Recordings();
    ASSERT_EQ(recordings.size(), 1u);
    // The header and one line per data set, as the output.
    EXPECT_EQ(Lines(ReadFileBytes(recordings[0])), 13u);
    EXPECT_EQ(Lines(ReadFileBytes(folder_ + "/run.tsv")), 13u);
}

TEST_F(RecorderRuns, CtrlCEndsAnEndlessRunWithWhatWasRecorded) {
    if (!test::InterruptReachesChildren())
        GTEST_SKIP() << "wine delivers no Ctrl+Break to a program without a console";
    const std::string path = folder_ + "/endless.tsv";
    test::ChildProcess child = Start({"--simulate", "--fast-clock", "--auto", "--rate", "10", "-o", path});
    ASSERT_TRUE(child.Started());
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Lines(ReadFileBytes(path)) < 3 && std::chrono::steady_clock::now() < giveUpAt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(Lines(ReadFileBytes(path)), 3u);
    child.Interrupt();
    const RunResult run = Finish(child);
    // Ctrl+C is how an endless --auto run ends normally.
    EXPECT_EQ(run.exitCode, kExitDone) << run.err;
    EXPECT_GE(Lines(ReadFileBytes(path)), 3u);
}

#ifdef _WIN32
// The console's code page is the console's: the program shows its messages in UTF-8 while
// it runs and leaves the page it found.
TEST_F(RecorderRuns, TheConsoleKeepsItsCodePage) {
    if (::GetConsoleOutputCP() == 0)
        ::AllocConsole();
    constexpr UINT kWesternEuropeanOem = 850;
    // Wine without a display makes no console whose code page could be set.
    if (!::SetConsoleOutputCP(kWesternEuropeanOem))
        GTEST_SKIP() << "no console to share with the program";
    const RunResult run = Record({"--simulate", "--fast-clock", "--single", "-o", folder_ + "/one.tsv"});
    EXPECT_EQ(run.exitCode, kExitDone) << run.err;
    EXPECT_EQ(::GetConsoleOutputCP(), kWesternEuropeanOem);
}
#endif

} // namespace
} // namespace kantrel::record
