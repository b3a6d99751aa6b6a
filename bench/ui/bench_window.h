#pragma once

// What the window benchmarks share: the time taken, the window on an instrument that
// has finished its readout, and readings recorded as the refresh timer takes them.

#include <QApplication>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <vector>

#include "support/fake_ports.h"
#include "support/test_environment.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/window_port.h"

namespace kantrel::bench {

using Stopwatch = std::chrono::steady_clock;

double Milliseconds(Stopwatch::duration d);
double Median(std::vector<double> v);

// Boxes nobody reads: a benchmark runs without an operator, so no box or dialog may wait
// for one. Each question is answered at once: a benchmark keeps none of its data sets,
// replaces a file of its own folder as it was told to write it, chooses nothing and opens
// no file it was not given.
class SilentDialogs : public ui::Dialogs {
public:
    void Message(const QString&, const QString&) override {}
    void OpenMessage(const QString&, const QString&, std::function<void()> onClosed) override {
        if (onClosed)
            onClosed();
    }
    void Error(const QString&) override {}
    UnsavedAnswer AskAboutUnsaved(const QString&) override { return UnsavedAnswer::Discard; }
    bool ConfirmReplace(const QString&) override { return true; }
    int Choose(const QString&, const QString&, const QStringList&) override { return -1; }
    QString OpenFileName(const QString&, const QString&, const QString&) override { return {}; }
    QString SaveFileName(const QString&, const QString&, const QString&) override { return {}; }
};

// The shown window as after a connection whose readout has completed: a raw count is
// the value, nominal value 30000, averaging count 1.
void AttachReadInstrument(ui::TForm1& form);

// What a window benchmark runs in: folders of its own, the offscreen platform, fake ports,
// boxes nobody reads, and the shown window attached to an instrument whose readout has
// completed (AttachReadInstrument). The ports and dialogs are let go on every way out.
class BenchedWindow {
public:
    BenchedWindow(int& argc, char** argv);
    ~BenchedWindow();
    BenchedWindow(const BenchedWindow&) = delete;
    BenchedWindow& operator=(const BenchedWindow&) = delete;

    QApplication& app() { return app_; }
    ui::TForm1& form() { return form_; }

private:
    struct Offscreen {
        Offscreen();
    };
    struct DialogsInUse {
        explicit DialogsInUse(ui::Dialogs& dialogs);
    };

    test::IsolatedEnvironment environment_;
    Offscreen offscreen_; // before the application
    QApplication app_;
    test::PortsScope fakes_;
    SilentDialogs dialogs_;
    DialogsInUse dialogsInUse_; // before the window is made
    ui::TForm1 form_;
    ui::FormWindowPort port_;
};

// `samples` readings into the ring, counting on from `raw` (modulo 20000), with a refresh
// tick after every 100 of them, as the 100 ms timer takes them, and one at the end.
void RecordSamples(ui::TForm1& form, int samples, int& raw);

} // namespace kantrel::bench
