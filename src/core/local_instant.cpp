/*
 * Turns sample-clock date-times into UTC milliseconds, and those back into local date-times with
 * the offset in force at each instant. The constructor fixes the start instant once, from the
 * start's local date-time less its offset. UtcMs adds the elapsed milliseconds to that instant. At
 * asks the system for the offset only when the UTC second changes, and keeps it in the mutable
 * cache.
 */
#include "core/local_instant.h"

#include <cmath>
#include <ctime>


namespace kantrel {

namespace {

constexpr double kMsPerDay = 86400000.0;
constexpr double kUnixEpochDays = 25569.0; // 1970-01-01 in days since 30 December 1899

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    // Rounds toward negative infinity, which / alone does not: FloorDiv(-1500, 1000) gives -2, not
    // -1, so instants before 1970 fall in the right second.
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

int UtcOffsetAt(std::int64_t utcMs) {
    return LocalTimeAt(static_cast<std::time_t>(FloorDiv(utcMs, 1000))).utcOffsetSeconds;
}

} // namespace

LocalBrokenDownTime LocalTimeAt(std::time_t seconds) {
    LocalBrokenDownTime local;
#ifdef _WIN32
    // No tm_gmtoff: the offset is the local date-time read as UTC, less the instant.
    local.ok = ::localtime_s(&local.time, &seconds) == 0;
    std::tm asUtc = local.time;
    if (local.ok)
        local.utcOffsetSeconds = static_cast<int>(::_mkgmtime(&asUtc) - seconds);
#else
    local.ok = ::localtime_r(&seconds, &local.time) != nullptr;
    if (local.ok)
        local.utcOffsetSeconds = static_cast<int>(local.time.tm_gmtoff);
#endif
    return local;
}

SampleClockInstants::SampleClockInstants(double startDays, int startUtcOffsetSeconds)
    : startDays_(startDays), startUtcMs_(std::llround((startDays - kUnixEpochDays) * kMsPerDay) -
                                         static_cast<std::int64_t>(startUtcOffsetSeconds) * 1000) {}

std::int64_t SampleClockInstants::UtcMs(double sampleDays) const {
    return startUtcMs_ + std::llround((sampleDays - startDays_) * kMsPerDay);
}

LocalTime SampleClockInstants::At(double sampleDays) const {
    const std::int64_t utcMs = UtcMs(sampleDays);
    const std::int64_t second = FloorDiv(utcMs, 1000);
    // A whole int64 divided by 1000 can never be INT64_MIN, so the first call always asks the
    // system.
    if (second != cachedUtcSecond_) {
        cachedOffset_ = UtcOffsetAt(utcMs);
        cachedUtcSecond_ = second;
    }
    const int offset = cachedOffset_;
    const auto localMs = utcMs + static_cast<std::int64_t>(offset) * 1000;
    // Example: utcMs 0 with offset 3600 gives localMs 3600000, which is 3600000 / 86400000 =
    // 0.0417 days, plus 25569, one hour into the epoch day.
    return {static_cast<double>(localMs) / kMsPerDay + kUnixEpochDays, offset};
}

} // namespace kantrel
