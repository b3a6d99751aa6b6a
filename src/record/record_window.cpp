/*
 * Stands in for the record program's window on the console: each message box becomes one line on
 * standard error, and texts posted from other threads are kept under one mutex for the run to
 * read. ShowMessage records every text in shownTexts_, where Shown finds it, even when its line is
 * not printed, so the run can still detect failures whose boxes it words itself.
 */
#include "record/record_window.h"

#include <algorithm>
#include <array>

#include "device/unit_usb.h"
#include "record/console_report.h"
#include "record/event_loop.h"
#include "record/recording_run.h"

namespace kantrel::record {

namespace {

// Boxes of failures that end the run: the run says what happened in its own words, in one
// line, and the box's text would only stand beside it.
constexpr std::array<std::string_view, 3> kSaidByTheRun = {kDataError, kR2ReadError, kSensorCalibrationError};

} // namespace

void RecordWindow::PostToMainThread(std::function<void()> fn) {
    loop_.Post(std::move(fn));
}

void RecordWindow::ShowMessage(std::string_view text, std::string_view caption) {
    std::string line = "kantrel731-record: " + std::string(caption) + ": " + std::string(text) + "\n";
    {
        std::lock_guard lock(mutex_);
        shownTexts_.emplace(text);
        // These failures are noted for Shown but not printed, since the run prints its own line
        // for them.
        if (std::find(kSaidByTheRun.begin(), kSaidByTheRun.end(), text) != kSaidByTheRun.end())
            return;
        // The same caption and text are printed only once; a repeat returns here.
        if (!shownLines_.insert(line).second)
            return;
    }
    // The console is written outside the lock, so a slow console does not block the other methods.
    console_.Error(line);
}

void RecordWindow::PostFirmwareText(std::string text) {
    std::lock_guard lock(mutex_);
    firmware_ = std::move(text);
}

void RecordWindow::PostDeviceErrorText(std::string text) {
    std::lock_guard lock(mutex_);
    deviceError_ = std::move(text);
}

void RecordWindow::SaveDataSets() {
    if (save_)
        save_();
}

bool RecordWindow::Shown(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return shownTexts_.find(text) != shownTexts_.end();
}

std::string RecordWindow::FirmwareText() const {
    std::lock_guard lock(mutex_);
    return firmware_;
}

std::string RecordWindow::DeviceErrorText() const {
    std::lock_guard lock(mutex_);
    return deviceError_;
}

} // namespace kantrel::record
