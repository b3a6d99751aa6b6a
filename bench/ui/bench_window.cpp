/*
 * Sets up the shared window benchmark: BenchedWindow's members are built in declaration order, so
 * the platform variable is set before the application and the silent dialogs are installed before
 * the window. The constructor then registers the window port, shows the form and attaches an
 * instrument whose readout is done, and the destructor unregisters port and dialogs. RecordSamples
 * then feeds readings into that instrument's ring.
 */
#include "bench_window.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "device/link_flags.h"
#include "measure/meas_data.h"
#include "support/measurement_fixture.h"
#include "ui/form1.h"

namespace kantrel::bench {

double Milliseconds(Stopwatch::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // Sorts the copy and takes the element at size/2, so an even count gives the upper middle
    // value: four values give index 2.
    return v[v.size() / 2];
}

void AttachReadInstrument(ui::TForm1& form) {
    test::UseIdentityParameters(30000);
    // An existing measData is reused, so the averaging count is reset to 1 below either way.
    if (!measData)
        measData = new TMeasData(1);
    measData->SetAveragingCount(1);
    measData->readoutTimer.reset();
    measData->readoutDone = true;
    instrumentConnected.store(true);
    form.SetTensologKeys(true);
    form.ReadoutDoneState();
    form.TimerInit2Timer();
}

BenchedWindow::Offscreen::Offscreen() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

BenchedWindow::DialogsInUse::DialogsInUse(ui::Dialogs& dialogs) {
    ui::SetDialogs(&dialogs);
}

BenchedWindow::BenchedWindow(int& argc, char** argv) : app_(argc, argv), dialogsInUse_(dialogs_), port_(form_) {
    ports().window = &port_;
    form_.show(); // runs the start-up
    AttachReadInstrument(form_);
}

BenchedWindow::~BenchedWindow() {
    ports().window = nullptr;
    ui::SetDialogs(nullptr);
}

void RecordSamples(ui::TForm1& form, int samples, int& raw) {
    for (int i = 0; i < samples; ++i) {
        test::PushSample(*measData, 0, static_cast<std::int16_t>(raw++ % 20000));
        // With 250 samples the ticks come after 100 and 200, and the final tick takes the last 50.
        if ((i + 1) % 100 == 0)
            form.TimerGetMeasTimer();
    }
    form.TimerGetMeasTimer();
}

} // namespace kantrel::bench
