// LOAD of a 1 GB data file from the window on the offscreen platform, with the live
// refresh running as in the program (a 100 ms timer). The file holds far more rows than
// the table: every row is read, 10240 of them are kept. Prints, as its last lines:
//   load_1GB_ms                   time from the click to the finished table
//   load_1GB_cpu_ms               processor time of the load, all threads (less disturbed
//                                 than the time by other work on the machine)
//   load_1GB_peak_above_idle_MB   the peak resident memory during the load minus the memory before
//   load_1GB_longest_refresh_gap_ms  the longest time between two refresh ticks during the load
//   load_1GB_refresh_ticks        how many refresh ticks ran during the load
// Usage: load_gigabyte_bench [--short] [MEGABYTES]   (default 1024; --short: 8)
// A file of another size names its figures after it: load_<N>MB_ms, ...

#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "bench_window.h"
#include "measure/meas_data.h"
#include "short_run.h"
#include "support/fake_ports.h"
#include "support/test_environment.h"
#include "ui/data_set_list.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/window_port.h"

namespace {

using namespace kantrel;
using namespace kantrel::bench;

class PathDialogs : public SilentDialogs {
public:
    explicit PathDialogs(QString path) : path_(std::move(path)) {}
    void Message(const QString& text, const QString&) override {
        std::fprintf(stderr, "box: %s\n", text.toUtf8().constData());
        ++boxes;
    }
    QString OpenFileName(const QString&, const QString&, const QString&) override { return path_; }
    int boxes = 0;

private:
    QString path_;
};

void WriteRows(const std::string& path, long long megabytes) {
    std::ofstream out(path, std::ios::binary);
    out << "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t[MinFilt] = N\t"
           "[MaxFilt] = N\t(100ms)\r\n";
    std::string block;
    const long long bytes = megabytes * 1024 * 1024;
    for (long long n = 1, written = 0; written < bytes; ++n) {
        block += fmt::format("{}\t09.12.2025\t12:{:02}:{:02}\t{:03}\t {},5\t {},0\t {},0\t {},2\t {},8\r\n", n,
                             n / 60 % 60, n % 60, n % 1000, n % 900, n % 900, n % 900 + 1, n % 900, n % 900);
        if (block.size() > (1 << 20)) {
            out << block;
            written += static_cast<long long>(block.size());
            block.clear();
        }
    }
    out << block;
}

long StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Lowers the peak mark to the memory in use now (Linux: "5" to clear_refs).
void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace

int main(int argc, char** argv) {
    const bool shortRun = TakeShortFlag(argc, argv);
    const long long megabytes = argc > 1 ? std::atoll(argv[1]) : shortRun ? 8 : 1024;
    const std::string name = megabytes == 1024 ? "load_1GB" : fmt::format("load_{}MB", megabytes);
    test::IsolatedEnvironment environment;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    test::PortsScope fakes;
    const std::string path = test::IsolatedEnvironment::Root() + "/large.txt";
    WriteRows(path, megabytes);
    PathDialogs dialogs(QString::fromStdString(path));
    ui::SetDialogs(&dialogs);

    ui::TForm1 form;
    ui::FormWindowPort port(form);
    ports().window = &port;
    form.show();
    AttachReadInstrument(form);
    for (int slot = 0; slot < ui::kSeriesSlots; ++slot)
        form.SeriesCheckBox(slot)->setChecked(true);

    std::vector<Stopwatch::time_point> ticks;
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, [&] {
        form.TimerGetMeasTimer();
        ticks.push_back(Stopwatch::now());
    });
    refresh.start(100);
    app.processEvents();

    ResetPeakMemory();
    const long idleKB = StatusKilobytes("VmRSS");
    const double cpu0 = CpuMs();
    const auto t0 = Stopwatch::now();
    ticks.push_back(t0);
    form.loadFromFileClick();
    const auto t1 = Stopwatch::now();
    const double cpu1 = CpuMs();
    ticks.push_back(t1);
    const long peakKB = StatusKilobytes("VmHWM");
    refresh.stop();

    double longestGap = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i)
        longestGap = std::max(longestGap, Milliseconds(ticks[i] - ticks[i - 1]));
    const int lines = form.listModel->LineCount();
    std::filesystem::remove(path);
    ports().window = nullptr;
    ui::SetDialogs(nullptr);
    if (lines < kDataListSize) {
        std::fprintf(stderr, "load gave %d lines\n", lines);
        return 1;
    }
    fmt::print("{}_ms {:.1f}\n", name, Milliseconds(t1 - t0));
    fmt::print("{}_cpu_ms {:.1f}\n", name, cpu1 - cpu0);
    fmt::print("{}_peak_above_idle_MB {:.1f}\n", name, static_cast<double>(peakKB - idleKB) / 1024.0);
    fmt::print("{}_longest_refresh_gap_ms {:.1f}\n", name, longestGap);
    fmt::print("{}_refresh_ticks {}\n", name, ticks.size() - 2);
    return dialogs.boxes > 1 ? 1 : 0; // the rows beyond the table are reported once
}
