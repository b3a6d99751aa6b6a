// The share of a core the window takes at an averaging time of 1 ms, from the real window
// on the simulated instrument through the device link and its threads, on the real clock,
// with the flight recorder running as in the program, once on the offscreen platform and
// once on an X server of its own (Xvfb), where every repaint also travels to the server:
//
//   build/bin/window_cpu_bench [--short] [--platform offscreen|xvfb] [seconds [state]]
//                                                            seconds per state, default 10
//
// Without --platform the bench runs itself on both, one after the other; the figures of the
// X server carry the prefix "xvfb_" (xvfb_cpu_measuring_percent, ...).
// --short: a second per state and a quarter of a second to settle.
// With a state named (measuring, auto_recording, tests_armed, tests_armed_recording) only
// that one is measured, the others are passed through: for a profiler's run.
// Each state runs for the given time after a second to settle; the figures are the
// process's CPU time (all threads, getrusage) and the main thread's alone, in percent of
// the time that passed. The instrument pulls a sample once a second (a rise to 800 N
// over 600 ms, then a break), with noise, so that the live values change at every refresh.
// Prints, as its last lines (per platform):
//   paints_per_s_<state> <widget class>:<paints per second> ...
//   tests_seen <N>                           tests the armed Tests window finished
//   cpu_measuring_percent <x>                measuring, nothing recorded
//   cpu_measuring_main_percent <x>
//   cpu_auto_recording_percent <x>           automatic recording
//   cpu_auto_recording_main_percent <x>
//   cpu_tests_armed_percent <x>              the Tests window open and armed, measuring
//   cpu_tests_armed_main_percent <x>
//   cpu_tests_armed_recording_percent <x>    the same during automatic recording
//   cpu_tests_armed_recording_main_percent <x>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <algorithm>
#include <map>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_window.h"
#include "core/ports.h"
#include "measure/device_parameters.h"
#include "platform/instrument_source.h"
#include "platform/posix_regional_settings.h"
#include "platform/system_clock.h"
#include "recording/flight_recorder.h"
#include "short_run.h"
#include "support/test_environment.h"
#include "ui/form1.h"
#include "ui/qt_timers.h"
#include "ui/tests_feature.h"
#include "ui/tests_window.h"
#include "ui/window_port.h"
// Last: Xlib defines macros (None, Status) that the headers above use as names.
#include "program_under_x.h"

using namespace kantrel;
using namespace kantrel::bench;

namespace {

constexpr const char* kScenario = "[Instrument]\nnominalValue = 1000\nunit = N\n"
                                  "[Signal]\nshape = pull\nlevel = 0\namplitude = 800\nperiodMs = 1000\n"
                                  "noise = 1.5\n"
                                  "[Events]\nkeyPressEveryMs = 0\n";

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// User and system time of the whole process, in seconds.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double MainThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double WallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs the event loop for the given time, as the program's message loop would.
void RunFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// What was painted during a state: paint events by the class (and name) of the widget.
class PaintCounter : public QObject {
public:
    std::map<std::string, int> counts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const QString name = watched->objectName();
            std::string key = watched->metaObject()->className();
            if (!name.isEmpty())
                key += "(" + name.toStdString() + ")";
            ++counts[key];
        }
        return false;
    }
};

struct Share {
    double process = 0.0; // percent of one core
    double mainThread = 0.0;
    std::map<std::string, int> paints;
};

// Measures a state for the given time after it settled: a started recording opens its
// file, a window its layout.
Share Measure(int seconds, int settleMs) {
    RunFor(settleMs);
    PaintCounter paints;
    qApp->installEventFilter(&paints);
    const double wall0 = WallSeconds();
    const double cpu0 = ProcessCpuSeconds();
    const double main0 = MainThreadCpuSeconds();
    RunFor(seconds * 1000);
    const double wall = std::max(WallSeconds() - wall0, 1e-3);
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double main = MainThreadCpuSeconds() - main0;
    qApp->removeEventFilter(&paints);
    return {100.0 * cpu / wall, 100.0 * main / wall, std::move(paints.counts)};
}

// Paint events per second by widget class: what a state redraws.
void PrintPaints(const char* state, const Share& share, int seconds) {
    std::printf("paints_per_s_%s", state);
    for (const auto& [widget, count] : share.paints)
        std::printf(" %s:%.1f", widget.c_str(), count / static_cast<double>(std::max(seconds, 1)));
    std::printf("\n");
}

void Print(const char* state, const Share& share) {
    std::printf("cpu_%s_percent %.2f\n", state, share.process);
    std::printf("cpu_%s_main_percent %.2f\n", state, share.mainThread);
}

// Runs this bench again on one platform and prints its output, each figure's name with the
// prefix. False when it failed.
bool RunOnPlatform(const char* self, const std::string& platform, bool shortRun,
                   const std::vector<std::string>& rest, const std::vector<std::string>& env,
                   const std::string& prefix) {
    std::vector<std::string> argv{self};
    if (shortRun)
        argv.push_back("--short");
    argv.insert(argv.end(), {"--platform", platform});
    argv.insert(argv.end(), rest.begin(), rest.end());
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const pid_t pid = test::Spawn(argv, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the bench on %s failed\n", platform.c_str());
        return false;
    }
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = std::min(output.find('\n', at), output.size());
        std::printf("%s%s\n", prefix.c_str(), output.substr(at, end - at).c_str());
        at = end + 1;
    }
    std::fflush(stdout);
    return true;
}

// Without --platform: offscreen, then on an X server of its own.
int RunOnBothPlatforms(int argc, char** argv, bool shortRun) {
    const std::vector<std::string> rest(argv + 1, argv + argc);
    if (!RunOnPlatform(argv[0], "offscreen", shortRun, rest, {}, ""))
        return 1;
    test::OwnXServer server;
    if (server.display().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    return RunOnPlatform(argv[0], "xvfb", shortRun, rest, {"DISPLAY=" + server.display()}, "xvfb_") ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool shortRun = TakeShortFlag(argc, argv);
    if (argc < 3 || std::string(argv[1]) != "--platform")
        return RunOnBothPlatforms(argc, argv, shortRun);
    const std::string platform = argv[2];
    argv[2] = argv[0];
    argc -= 2;
    argv += 2;
    const int settleMs = shortRun ? 250 : 1000;
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : shortRun ? 1 : 10;
    const std::string only = argc > 2 ? argv[2] : std::string();
    const auto secondsOf = [&](const char* state) { return only.empty() || only == state ? seconds : 0; };
    test::IsolatedEnvironment environment;
    const std::string root = test::IsolatedEnvironment::Root();
    const std::string scenarioFile = root + "/pull.ini";
    test::WriteFileBytes(scenarioFile, kScenario);
    test::WriteFileBytes(test::IsolatedEnvironment::PerUserConfigFile("731config.ini"),
                         "[Config]\nSampleRate=0\n"); // 1 ms
    setenv("QT_QPA_PLATFORM", platform == "xvfb" ? "xcb" : "offscreen", 1);

    SourceResult source = OpenSimulatedSource(scenarioFile);
    if (!source.source) {
        std::fprintf(stderr, "%s\n", source.error.c_str());
        return 2;
    }
    QApplication app(argc, argv);
    PosixRegionalSettings regional;
    SystemClock systemClock;
    ui::QtTimerFactory qtTimers;
    SilentDialogs silent;
    Ports& installed = ports();
    installed.regional = &regional;
    installed.clock = &systemClock;
    installed.timers = &qtTimers;
    ui::SetDialogs(&silent);
    int code = 0;
    {
        ui::TForm1 form;
        ui::FormWindowPort windowPort(form);
        installed.window = &windowPort;
        form.show();
        RecorderOptions recorderOptions;
        form.ReceiveRecoveryOffers(recorderOptions);
        std::unique_ptr<FlightRecorder> recorder = StartFlightRecorder(std::move(recorderOptions));
        installed.dataSets = recorder.get();

        for (int i = 0; i < 200 && !form.TimerGetMeas->IsActive(); ++i)
            RunFor(100);
        if (!form.TimerGetMeas->IsActive()) {
            std::fprintf(stderr, "the readout did not complete\n");
            code = 2;
        } else if (AveragingCountFor(sampleRateIndex) != 1) {
            std::fprintf(stderr, "the averaging time is %d ms, not 1 ms: the settings were not read\n",
                         AveragingCountFor(sampleRateIndex));
            code = 2;
        } else {
            const Share measuring = Measure(secondsOf("measuring"), settleMs);
            form.Start->click();
            const Share recording = Measure(secondsOf("auto_recording"), settleMs);
            form.Stop->click();
            RunFor(settleMs); // the list is rebuilt

            form.tests->Open();
            form.tests->Window()->Arm->click();
            const Share armed = Measure(secondsOf("tests_armed"), settleMs);
            form.Start->click();
            const Share armedRecording = Measure(secondsOf("tests_armed_recording"), settleMs);
            form.Stop->click();
            RunFor(settleMs); // the list is rebuilt

            for (const auto& [state, share] : {std::pair{"measuring", &measuring}, {"auto_recording", &recording},
                                               {"tests_armed", &armed}, {"tests_armed_recording", &armedRecording}})
                PrintPaints(state, *share, seconds);
            std::printf("tests_seen %zu\n", form.tests->Series().size());
            Print("measuring", measuring);
            Print("auto_recording", recording);
            Print("tests_armed", armed);
            Print("tests_armed_recording", armedRecording);
        }
        form.FormClose();
        if (recorder)
            recorder->Close();
        installed.dataSets = nullptr;
        installed.window = nullptr;
    }
    installed = Ports{};
    ui::SetDialogs(nullptr);
    return code;
}
