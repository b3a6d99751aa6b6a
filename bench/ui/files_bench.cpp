// Speed of saving and loading a full table from the window on the offscreen platform:
//   save_10240_ms  SAVE of 10240 data sets to a new file, the file written and renamed
//                  (median of 5; each run saves to a name of its own, so that no run is
//                  asked whether to replace the file of the one before)
//   load_10240_ms  LOAD of that file with all five series ticked: table, list and chart,
//                  and the chart's drawing of it (median of 5)
// Usage: files_bench [--short]   (--short: two runs of each)

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_window.h"
#include "measure/meas_data.h"
#include "short_run.h"
#include "support/fake_ports.h"
#include "support/test_environment.h"
#include "ui/data_set_chart.h"
#include "ui/data_set_list.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/window_port.h"

namespace {

using namespace kantrel;
using namespace kantrel::bench;

// The save dialog gives a new name in the folder each time, the open dialog the last name
// saved; counts the boxes and questions, which a clean run never shows.
class PathDialogs : public SilentDialogs {
public:
    explicit PathDialogs(std::string folder) : folder_(std::move(folder)) {}
    void Message(const QString& text, const QString&) override {
        std::fprintf(stderr, "box: %s\n", text.toUtf8().constData());
        ++boxes;
    }
    void Error(const QString& text) override { Message(text, QString()); }
    bool ConfirmReplace(const QString& text) override {
        Message(text, QString());
        return SilentDialogs::ConfirmReplace(text);
    }
    QString OpenFileName(const QString&, const QString&, const QString&) override { return LastSaved(); }
    QString SaveFileName(const QString&, const QString&, const QString&) override {
        ++saves_;
        return LastSaved();
    }
    QString LastSaved() const {
        return QString::fromStdString(folder_ + "/full-" + std::to_string(saves_) + ".txt");
    }
    int boxes = 0;

private:
    std::string folder_;
    int saves_ = 0;
};

// A full table through automatic recording, as the operator would make it.
void RecordFullTable(ui::TForm1& form) {
    int raw = -10000;
    form.Start->click();
    RecordSamples(form, kDataListSize, raw);
    form.Stop->click();
    form.TimerGetMeasTimer();
}

} // namespace

int main(int argc, char** argv) {
    const int runs = TakeShortFlag(argc, argv) ? 2 : 5;
    test::IsolatedEnvironment environment;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    test::PortsScope fakes;
    PathDialogs dialogs(test::IsolatedEnvironment::Root());
    ui::SetDialogs(&dialogs);

    ui::TForm1 form;
    ui::FormWindowPort port(form);
    ports().window = &port;
    form.show(); // runs the start-up
    AttachReadInstrument(form);
    for (int slot = 0; slot < ui::kSeriesSlots; ++slot)
        form.SeriesCheckBox(slot)->setChecked(true);
    RecordFullTable(form);

    std::vector<double> saves;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = Stopwatch::now();
        form.saveToFileClick();
        saves.push_back(Milliseconds(Stopwatch::now() - t0));
        if (!QFileInfo(dialogs.LastSaved()).isFile()) {
            std::fprintf(stderr, "SAVE wrote no %s\n", dialogs.LastSaved().toUtf8().constData());
            return 1;
        }
    }

    std::vector<double> loads;
    for (int run = 0; run < runs; ++run) {
        app.processEvents();
        const auto t0 = Stopwatch::now();
        form.loadFromFileClick();
        form.Chart1->replot(QCustomPlot::rpImmediateRefresh);
        loads.push_back(Milliseconds(Stopwatch::now() - t0));
        if (form.listModel->LineCount() != kDataListSize + 1 ||
            form.Chart1->PointCount(ui::kSlotMaxAvr) != kDataListSize) {
            std::fprintf(stderr, "load gave %d lines and %d points\n", form.listModel->LineCount(),
                         form.Chart1->PointCount(ui::kSlotMaxAvr));
            return 1;
        }
    }
    if (dialogs.boxes != 0)
        return 1;

    std::printf("save_10240_ms %.1f\n", Median(saves));
    std::printf("load_10240_ms %.1f\n", Median(loads));
    ports().window = nullptr;
    ui::SetDialogs(nullptr);
    return 0;
}
