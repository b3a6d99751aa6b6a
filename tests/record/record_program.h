#pragma once

// Starting the real kantrel731-record on the simulated instrument, and reading what it
// wrote. Its hidden --fast-clock makes the instrument's clock run as fast as the program
// takes its data, so no test waits on the wall clock; real time is only ever a limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "files/data_file_reader.h"
#include "measure/device_parameters.h"
#include "measure/format_value.h"
#include "platform/posix_regional_settings.h"
#include "record/record_options.h"
#include "sim/scenario.h"
#include "sim/signal.h"
#include "support/test_environment.h"

extern char** environ;

namespace kantrel::record::program {

using test::ReadFileBytes;
using test::WriteFileBytes;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(60);

struct Finished {
    int exitCode = -1; // -1: ended by a signal or not at all
    std::string out, err;
};

// One start of the program: standard output and error go to files of their own.
class Program {
public:
    // launcher: a program that starts the recorder, given as the launcher's last argument.
    // blockedSignals: blocked when the program starts (as by a controller that starts it
    // from a thread that blocks them): a signal sent at once waits for the program.
    explicit Program(std::vector<std::string> args, std::vector<std::string> env = {"LC_ALL=C", "TZ=UTC"},
                     int stderrFd = -1, std::vector<std::string> launcher = {},
                     const std::vector<int>& blockedSignals = {}) {
        static int runs = 0;
        const std::string stem = "run" + std::to_string(++runs);
        outPath_ = stem + ".out";
        errPath_ = stem + ".err";
        args.insert(args.begin(), KANTREL_RECORD_PROGRAM);
        args.insert(args.begin(), launcher.begin(), launcher.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Each run has a recordings folder of its own, unless the test gives one: what one
        // run leaves unsaved would otherwise be announced by the next.
        if (std::none_of(env.begin(), env.end(),
                         [](const std::string& e) { return e.starts_with("XDG_DATA_HOME="); }))
            env.push_back("XDG_DATA_HOME=" + std::filesystem::current_path().string() + "/" + stem + ".data");
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!entry.starts_with("LC_") && !entry.starts_with("LANG") && !entry.starts_with("TZ=") &&
                !entry.starts_with("XDG_DATA_HOME="))
                environment.push_back(entry);
        }
        environment.insert(environment.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (stderrFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (!blockedSignals.empty()) {
            sigset_t blocked;
            sigemptyset(&blocked);
            for (const int signal : blockedSignals)
                sigaddset(&blocked, signal);
            posix_spawnattr_setsigmask(&attributes, &blocked);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        }
        if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // patience: how long to wait for the end before giving up (exitCode -1).
    Finished Wait(std::chrono::milliseconds patience = kPatience) {
        Finished f;
        const auto giveUpAt = Clock::now() + patience;
        while (pid_ > 0 && Clock::now() < giveUpAt) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                if (WIFEXITED(status))
                    f.exitCode = WEXITSTATUS(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        f.out = ReadFileBytes(outPath_);
        f.err = ReadFileBytes(errPath_);
        return f;
    }

    // Waits until the file holds at least `lines` line ends.
    bool WaitForLines(const std::string& path, std::size_t lines) {
        const auto giveUpAt = Clock::now() + kPatience;
        while (Clock::now() < giveUpAt) {
            const std::string text = ReadFileBytes(path);
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    void Signal(int signal) { ::kill(pid_, signal); }
    pid_t Pid() const { return pid_; }
    // What the program has written to standard error so far.
    std::string ErrorSoFar() const { return ReadFileBytes(errPath_); }

private:
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
};

inline Finished RunProgram(std::vector<std::string> args,
                           std::vector<std::string> env = {"LC_ALL=C", "TZ=UTC"}) {
    return Program(std::move(args), std::move(env)).Wait();
}

// A quiet instrument: a constant value, no key presses, calibration 0:0 500:510 1000:1000.
inline std::string WriteScenario(const std::string& name,
                                 const std::string& signal = "shape = constant\nlevel = 250\n",
                                 const std::string& events = "", const std::string& instrument = "") {
    WriteFileBytes((std::filesystem::current_path() / name).string(),
                   "[Instrument]\ncalibration = 0:0, 500:510, 1000:1000\n" + instrument +
                       "[Signal]\nnoise = 0\n" + signal + "[Events]\nkeyPressEveryMs = 0\n" + events);
    return "--simulate=" + name;
}

// The value text the window shows for a constant level of that scenario.
inline std::string ExpectedValueText(const std::string& scenarioFile, double level,
                                     const char* separator = ".") {
    const sim::Scenario s = *sim::LoadScenarioFile(scenarioFile).scenario;
    DeviceParameters p;
    p.fullScale = s.fullScale;
    p.scaleOffset = s.scaleOffset;
    p.nominalValue = s.nominalValue;
    p.calPointCount = static_cast<std::uint8_t>(s.calibration.size());
    for (std::size_t i = 0; i < s.calibration.size(); ++i) {
        p.calInput[i] = s.calibration[i].input;
        p.calOutput[i] = s.calibration[i].output;
    }
    const double value = ApplyCalibration(RawToScaled(sim::ValueToRaw(s, level), p), p).value;
    return FormatValue(value, p.nominalValue, false, separator);
}

inline std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + separator.size())
        parts.push_back(text.substr(from, at - from));
    if (from < text.size())
        parts.push_back(text.substr(from));
    return parts;
}

// A field of a JSON line, as its text ("12", "255.0", "\"PASS\"").
inline std::string JsonField(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const auto at = line.find(key);
    if (at == std::string::npos)
        return {};
    const auto from = at + key.size();
    return line.substr(from, line.find_first_of(",}", from + 1) - from);
}

// The lines of a jsonl output of one type ("run", "dataset", "summary").
inline std::vector<std::string> JsonLines(const std::string& out, const std::string& type) {
    std::vector<std::string> lines;
    for (const std::string& line : Split(out, "\n"))
        if (line.starts_with("{\"type\":\"" + type + "\""))
            lines.push_back(line);
    return lines;
}

// Milliseconds of the day of an ISO time stamp in a JSON line.
inline std::int64_t TimeOfDayMs(const std::string& line) {
    const std::string stamp = JsonField(line, "timestamp");
    const auto t = stamp.find('T');
    return std::stoll(stamp.substr(t + 1, 2)) * 3600000 + std::stoll(stamp.substr(t + 4, 2)) * 60000 +
           std::stoll(stamp.substr(t + 7, 2)) * 1000 + std::stoll(stamp.substr(t + 10, 3));
}

// The data sets of a tsv output as the window's LOAD reads them. (The reader also lists
// the blank line after the last line end; it holds no data set.)
struct Loaded {
    DataFileContent content;
    std::vector<LoadedRow> rows;
};
inline Loaded Load(const std::string& bytes) {
    static PosixRegionalSettings c("C");
    DataFileReadOptions options;
    options.regional = &c;
    Loaded loaded{ParseDataFile(bytes, options), {}};
    for (const LoadedRow& row : loaded.content.rows)
        if (!row.numberText.empty())
            loaded.rows.push_back(row);
    EXPECT_EQ(static_cast<int>(loaded.rows.size()), loaded.content.storedRows);
    return loaded;
}

} // namespace kantrel::record::program
