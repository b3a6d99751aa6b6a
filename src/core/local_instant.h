#pragma once

// The time stamps of measured data: the sample clock starts at the local date-time of its
// creation and counts milliseconds from there, so its date-times stay in the offset from
// UTC that was in force at the start. Told as instants, each time stamp gets the offset in
// force at that instant: a change to or from summer time during a run neither repeats nor
// skips an hour, and the instants only ever go forward.

#include <cstdint>
#include <ctime>

namespace kantrel {

// A date-time (days since 30 December 1899) as the local clock showed it, and its offset.
struct LocalTime {
    double days = 0.0;
    int utcOffsetSeconds = 0;
};

// The local date-time at an instant (seconds since 1970-01-01 UTC) and the offset from UTC
// then in force; ok false when the system cannot tell.
struct LocalBrokenDownTime {
    std::tm time{};
    int utcOffsetSeconds = 0;
    bool ok = false;
};
LocalBrokenDownTime LocalTimeAt(std::time_t seconds);

class SampleClockInstants {
public:
    // startDays: the local date-time at which the sample clock started, with the offset
    // from UTC in force then.
    SampleClockInstants(double startDays, int startUtcOffsetSeconds);
    // The instant of a sample-clock date-time, told in the local time then in force. The
    // offset of the last second asked for is kept, so that the data sets of one second ask
    // the system's time zone once: an object serves one thread.
    LocalTime At(double sampleDays) const;
    // Milliseconds since 1970-01-01 UTC of a sample-clock date-time.
    std::int64_t UtcMs(double sampleDays) const;

private:
    double startDays_;
    std::int64_t startUtcMs_;
    mutable std::int64_t cachedUtcSecond_ = INT64_MIN;
    mutable int cachedOffset_ = 0;
};

} // namespace kantrel
