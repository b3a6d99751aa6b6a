/*
 * Builds the texts of a recording run for the terminal and writes them through Console. The text
 * builders are pure functions. Console serialises every write with its mutex and keeps one
 * rewritable progress line: Progress returns to the start of that line and clears it, while every
 * other output first ends a shown progress line with a newline so that it is not overwritten. Info
 * is dropped when quiet; Error and Log are not.
 */
#include "record/console_report.h"
#include "core/counted_text.h"

#include <cerrno>
#include <fmt/format.h>
#include <unistd.h>

namespace kantrel::record {

namespace {

std::string Number(double value) {
    // Six significant digits: 255.04 stays 255.04, while 1234567 becomes 1.23457e+06.
    return fmt::format("{:.6g}", value);
}

std::string WithUnit(double value, std::string_view unit) {
    return unit.empty() ? Number(value) : Number(value) + " " + std::string(unit);
}

std::string Capability(const std::optional<double>& index) {
    // Cp and Cpk get three significant digits; an index that is absent shows as "-".
    return index ? fmt::format("{:.3g}", *index) : std::string("-");
}

} // namespace

std::string IdentificationText(const Identification& id) {
    std::string text = fmt::format("Tensolog: device {}, sensor {}, nominal value {} {}", id.deviceSerial,
                                   id.sensorSerial, id.nominalText, id.unit);
    if (!id.firmware.empty())
        text += ", firmware " + id.firmware;
    if (!id.deviceError.empty())
        text += ", device error \"" + id.deviceError + "\"";
    return text + "\n";
}

std::string ProgressText(std::int64_t dataSets, std::string_view liveMean, std::string_view unit,
                         std::int64_t elapsedMs, std::string_view noun) {
    // Elapsed time as h:mm:ss from whole seconds: 65000 ms gives 0:01:05, and 3725000 ms gives
    // 1:02:05; the hours are not wrapped.
    const std::int64_t seconds = elapsedMs / 1000;
    return fmt::format("{}, live {} {}, {}:{:02}:{:02}", CountedText(dataSets, noun), liveMean, unit,
                       seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::string LimitsText(const Limits& limits) {
    // An absent limit leaves its side empty, giving "250:", ":260", or ":" when neither limit is
    // set.
    return (limits.low ? Number(*limits.low) : std::string()) + ":" +
           (limits.high ? Number(*limits.high) : std::string());
}

std::string SummaryText(const Statistics& s, const Limits& limits, std::string_view unit) {
    std::string text = fmt::format("n {}", s.n);
    // The mean and the spread need at least one value; with n 0 only the count, and any count of
    // values that are not numbers, are shown.
    if (s.n > 0) {
        text += fmt::format(", mean {}, standard deviation {}, min {}, max {}, range {}",
                            WithUnit(s.mean, unit), s.stdDev ? WithUnit(*s.stdDev, unit) : std::string("-"),
                            WithUnit(s.min, unit), WithUnit(s.max, unit), WithUnit(s.range, unit));
    }
    if (s.invalid > 0)
        text += fmt::format(", {} not a number", s.invalid);
    text += "\n";
    if (limits.Any()) {
        text += fmt::format("limits {}: {} passed, {} low, {} high, Cp {}, Cpk {}\n", LimitsText(limits),
                            s.pass, s.low, s.high, Capability(s.cp), Capability(s.cpk));
    }
    return text;
}

void Console::Error(std::string_view text) {
    std::lock_guard lock(mutex_);
    EndProgressLocked();
    WriteLocked(text);
}

void Console::Info(std::string_view text) {
    if (quiet_)
        return;
    std::lock_guard lock(mutex_);
    EndProgressLocked();
    WriteLocked(text);
}

void Console::Log(std::string_view text) {
    std::lock_guard lock(mutex_);
    EndProgressLocked();
    WriteLocked(text);
}

void Console::Progress(std::string_view text) {
    // Without a progress line (not watched, or the data share the terminal) the text is dropped
    // before the lock is taken.
    if (!progressLine_)
        return;
    std::lock_guard lock(mutex_);
    // Back to the start of the line, which is cleared to its end.
    WriteLocked("\r\x1b[K");
    WriteLocked(text);
    progressShown_ = true;
}

// Called with the mutex held: a shown progress line gets its newline, so the next text starts on a
// line of its own.
void Console::EndProgressLocked() {
    if (!progressShown_)
        return;
    progressShown_ = false;
    WriteLocked("\n");
}

void Console::WriteLocked(std::string_view text) {
    while (!text.empty()) {
        // A partial write goes on from where it stopped, and EINTR is retried; any other error, or
        // a write of nothing, gives up on the rest of the text.
        const ssize_t written = ::write(fd_, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // nowhere left to tell it
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace kantrel::record
