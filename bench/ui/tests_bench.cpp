// The cost of a test armed in the Tests window during automatic recording at 1 kHz, on
// the offscreen platform, without sleeping. Every 100 ms refresh tick takes 100 readings
// of a sample pulled once a second (a rise to 20000 over 600 ms, then a break back to 0).
//   tick_unarmed_ms          mean time of a refresh tick with the Tests window open,
//                            not armed (ticks of 100 readings, with the drawing)
//   tick_armed_ms            the same with a test armed
//   cpu_share_armed_percent  tick_armed_ms in percent of the 100 ms between ticks: the
//                            share of one core the window needs at 1 kHz with a test armed
//   break_to_result_ms_max   the longest time from the reading at a break to its result in
//                            the window's table: the readings still to come in that tick
//                            (on the instrument's clock) plus the tick's own time

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "bench_window.h"
#include "measure/meas_data.h"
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

struct Ticks {
    std::vector<double> ms;
    double worstBreakToResultMs = 0.0;
};

// `count` refresh ticks of 100 readings each, the window's drawing included.
Ticks RunTicks(QApplication& app, ui::TForm1& form, int count, std::int64_t& reading) {
    Ticks ticks;
    std::int64_t lastBreak = -1;
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < kTickReadings; ++k, ++reading) {
            if (reading % kPullPeriod == kBreakAt)
                lastBreak = reading;
            test::PushSample(*measData, 0, PullReading(reading));
        }
        const std::size_t before = form.tests->Series().size();
        const auto t0 = Stopwatch::now();
        form.TimerGetMeasTimer();
        app.processEvents();
        const double ms = Milliseconds(Stopwatch::now() - t0);
        ticks.ms.push_back(ms);
        if (form.tests->Series().size() > before && lastBreak >= 0)
            ticks.worstBreakToResultMs = std::max(
                ticks.worstBreakToResultMs, static_cast<double>(reading - 1 - lastBreak) + ms);
    }
    return ticks;
}

double Mean(const std::vector<double>& v) {
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

} // namespace

int main(int argc, char** argv) {
    test::IsolatedEnvironment environment;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    test::PortsScope fakes;
    SilentDialogs dialogs;
    ui::SetDialogs(&dialogs);

    ui::TForm1 form;
    ui::FormWindowPort port(form);
    ports().window = &port;
    form.show();
    AttachReadInstrument(form);
    form.tests->Open();
    form.Start->click(); // automatic recording, averaging count 1: a data set per reading

    std::int64_t reading = 0;
    const Ticks unarmed = RunTicks(app, form, 200, reading);
    form.tests->Window()->Arm->click();
    const Ticks armed = RunTicks(app, form, 600, reading);
    form.Stop->click();
    const std::size_t tests = form.tests->Series().size();
    if (tests < 50) {
        std::fprintf(stderr, "only %zu tests were seen\n", tests);
        return 1;
    }

    std::printf("tests_seen %zu\n", tests);
    std::printf("tick_unarmed_ms %.3f\n", Mean(unarmed.ms));
    std::printf("tick_armed_ms %.3f\n", Mean(armed.ms));
    std::printf("cpu_share_armed_percent %.2f\n", Mean(armed.ms) / kTickReadings * 100.0);
    std::printf("break_to_result_ms_max %.1f\n", armed.worstBreakToResultMs);
    ports().window = nullptr;
    ui::SetDialogs(nullptr);
    return 0;
}
