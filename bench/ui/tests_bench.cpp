// The cost of a test armed in the Tests window during automatic recording at 1 kHz, on
// the offscreen platform, without sleeping. Every 100 ms refresh tick takes 100 readings
// of a sample pulled once a second (a rise to 20000 over 600 ms, then a break back to 0).
// Times are the main thread's CPU time, so that a busy machine does not inflate them.
//   tick_unarmed_cpu_ms      mean CPU time of a refresh tick with the Tests window open,
//                            not armed (ticks of 100 readings, with the drawing)
//   tick_armed_cpu_ms        the same with a test armed
//   cpu_share_*_percent      those in percent of the 100 ms between ticks: the share of one
//                            core the window needs at 1 kHz
//   break_to_result_refreshes_max
//                            the refresh that shows a test's result, counted from the break:
//                            1 is the first refresh after it
//   break_to_result_ms_max   the longest time from the reading at a break to its result in
//                            the window's table: the readings still to come before that
//                            refresh (on the instrument's clock) plus the refresh's CPU time
// Usage: tests_bench [--short]   (--short: a tenth of the ticks)

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <vector>

#include "bench_window.h"
#include "measure/meas_data.h"
#include "short_run.h"
#include "support/fake_ports.h"
#include "support/measurement_fixture.h"
#include "support/test_environment.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/tests_feature.h"
#include "ui/tests_window.h"
#include "ui/window_port.h"

using namespace kantrel;
using namespace kantrel::bench;

namespace {

constexpr int kPullPeriod = 1000; // readings
constexpr int kBreakAt = 600;     // the reading of the drop in each period
constexpr int kTickReadings = 100;

std::int16_t PullReading(std::int64_t n) {
    const auto at = static_cast<int>(n % kPullPeriod);
    return static_cast<std::int16_t>(at < kBreakAt ? at * 20000 / kBreakAt : 0);
}

// The main thread's CPU time: the figures hold also on a machine busy with other work.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Ticks {
    std::vector<double> cpuMs;         // per tick
    double worstResultTickCpuMs = 0.0; // a tick that shows a result
    int worstRefreshesToResult = 0;    // refreshes from the break to its result shown
    std::int64_t worstReadingsToResult = 0;
};

// `count` refresh ticks of 100 readings each, the window's drawing included.
Ticks RunTicks(QApplication& app, ui::TForm1& form, int count, std::int64_t& reading) {
    Ticks ticks;
    std::int64_t lastBreak = -1;
    int refreshesSinceBreak = 0;
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < kTickReadings; ++k, ++reading) {
            if (reading % kPullPeriod == kBreakAt) {
                lastBreak = reading;
                refreshesSinceBreak = 0;
            }
            test::PushSample(*measData, 0, PullReading(reading));
        }
        const std::size_t before = form.tests->Series().size();
        const double t0 = ThreadCpuMs();
        form.TimerGetMeasTimer();
        app.processEvents();
        const double ms = ThreadCpuMs() - t0;
        ticks.cpuMs.push_back(ms);
        ++refreshesSinceBreak;
        if (form.tests->Series().size() > before && lastBreak >= 0) {
            ticks.worstResultTickCpuMs = std::max(ticks.worstResultTickCpuMs, ms);
            ticks.worstRefreshesToResult = std::max(ticks.worstRefreshesToResult, refreshesSinceBreak);
            ticks.worstReadingsToResult = std::max(ticks.worstReadingsToResult, reading - 1 - lastBreak);
        }
    }
    return ticks;
}

double Mean(const std::vector<double>& v) {
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

} // namespace

int main(int argc, char** argv) {
    const int share = TakeShortFlag(argc, argv) ? 10 : 1; // of the ticks run
    BenchedWindow benched(argc, argv);
    QApplication& app = benched.app();
    ui::TForm1& form = benched.form();
    form.tests->Open();
    form.Start->click(); // automatic recording, averaging count 1: a data set per reading

    std::int64_t reading = 0;
    const Ticks unarmed = RunTicks(app, form, 200 / share, reading);
    form.tests->Window()->Arm->click();
    const int armedTicks = 600 / share;
    const Ticks armed = RunTicks(app, form, armedTicks, reading);
    form.Stop->click();
    // A pull a second (ten ticks): at least five in six of them must give a test.
    const std::size_t tests = form.tests->Series().size();
    if (tests < static_cast<std::size_t>(armedTicks / 12)) {
        std::fprintf(stderr, "only %zu tests were seen\n", tests);
        return 1;
    }

    std::printf("tests_seen %zu\n", tests);
    std::printf("tick_unarmed_cpu_ms %.3f\n", Mean(unarmed.cpuMs));
    std::printf("tick_armed_cpu_ms %.3f\n", Mean(armed.cpuMs));
    std::printf("cpu_share_unarmed_percent %.2f\n", Mean(unarmed.cpuMs) / kTickReadings * 100.0);
    std::printf("cpu_share_armed_percent %.2f\n", Mean(armed.cpuMs) / kTickReadings * 100.0);
    std::printf("break_to_result_refreshes_max %d\n", armed.worstRefreshesToResult);
    std::printf("break_to_result_ms_max %.1f\n",
                static_cast<double>(armed.worstReadingsToResult) + armed.worstResultTickCpuMs);
    return 0;
}
