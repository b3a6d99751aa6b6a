// The share of a core the window takes at an averaging time of 1 ms, from the real window
// on the simulated instrument through the device link and its threads, on the real clock,
// with the flight recorder running as in the program (offscreen platform):
//
//   build/bin/window_cpu_bench [seconds]      seconds per state, default 10
//
// Each state runs for the given time after a second to settle; the figures are the
// process's CPU time (all threads, getrusage) and the main thread's alone, in percent of
// the time that passed. The instrument pulls a sample once a second (a rise to 800 N
// over 600 ms, then a break), with noise, so that the live values change at every refresh.
// Prints, as its last lines:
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
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <sys/resource.h>

#include "bench_window.h"
#include "core/ports.h"
#include "platform/instrument_source.h"
#include "platform/posix_regional_settings.h"
#include "platform/system_clock.h"
#include "recording/flight_recorder.h"
#include "support/test_environment.h"
#include "ui/form1.h"
#include "ui/qt_timers.h"
#include "ui/tests_feature.h"
#include "ui/tests_window.h"
#include "ui/window_port.h"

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

struct Share {
    double process = 0.0; // percent of one core
    double mainThread = 0.0;
};

Share Measure(int seconds) {
    RunFor(1000); // the state settles: a started recording opens its file, a window its layout
    const double wall0 = WallSeconds();
    const double cpu0 = ProcessCpuSeconds();
    const double main0 = MainThreadCpuSeconds();
    RunFor(seconds * 1000);
    const double wall = WallSeconds() - wall0;
    return {100.0 * (ProcessCpuSeconds() - cpu0) / wall, 100.0 * (MainThreadCpuSeconds() - main0) / wall};
}

void Print(const char* state, const Share& share) {
    std::printf("cpu_%s_percent %.2f\n", state, share.process);
    std::printf("cpu_%s_main_percent %.2f\n", state, share.mainThread);
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    test::IsolatedEnvironment environment;
    const std::string root = test::IsolatedEnvironment::Root();
    const std::string scenarioFile = root + "/pull.ini";
    test::WriteFileBytes(scenarioFile, kScenario);
    test::WriteFileBytes(root + "/work/731config.ini", "[Config]\nSampleRate=0\n"); // 1 ms
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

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
        } else {
            const Share measuring = Measure(seconds);
            form.Start->click();
            const Share recording = Measure(seconds);
            form.Stop->click();
            RunFor(1000); // the list is rebuilt

            form.tests->Open();
            form.tests->Window()->Arm->click();
            const Share armed = Measure(seconds);
            form.Start->click();
            const Share armedRecording = Measure(seconds);
            form.Stop->click();
            RunFor(1000);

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
