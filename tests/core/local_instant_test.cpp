// Time stamps across a change to and from summer time: each instant in the offset then
// in force, never an hour back or repeated.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/date_time.h"
#include "core/json_text.h"
#include "core/local_instant.h"
#include "support/scoped_time_zone.h"

namespace kantrel {
namespace {

// Central European time, with the changes of 2026 on 29 March and 25 October.
class CentralEuropeanTime : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "the Windows C runtime reads TZ without its rules for the changes (it takes the US dates)";
#endif
    }

private:
    // A POSIX TZ rule: standard time is one hour ahead of UTC, and summer time runs from the last
    // Sunday of March at 02:00 to the last Sunday of October at 03:00. The member sets it for each
    // test of this fixture.
    test::ScopedTimeZone zone_{"CET-1CEST,M3.5.0/2,M10.5.0/3"};
};

// Encodes a local wall-clock time as the program's day-number value with zero milliseconds. The
// cases add their offsets in kOneMillisecond units.
double Local(int year, int month, int day, int hour, int minute, int second) {
    return EncodeDateTime({year, month, day, hour, minute, second, 0});
}

TEST_F(CentralEuropeanTime, EachInstantCarriesTheOffsetInForceThen) {
    // startOffset is the UTC offset in seconds in force at start. Trace: 01:59:59 at +3600 is
    // 00:59:59 UTC, and 1001 ms later it is 01:00:00.001 UTC, which the summer offset shows as
    // 03:00:00.001+02:00. The same local 02:59:59 means 00:59:59 UTC with 7200 but 01:59:59 UTC
    // with 3600, hence the two different results.
    const struct Case {
        const char* what;
        double start;
        int startOffset;
        std::int64_t afterMs;
        const char* expected;
    } cases[] = {
        {"winter time before the change", Local(2026, 3, 29, 1, 59, 59), 3600, 500,
         "2026-03-29T01:59:59.500+01:00"},
        {"summer time begins: 02:00 is 03:00", Local(2026, 3, 29, 1, 59, 59), 3600, 1001,
         "2026-03-29T03:00:00.001+02:00"},
        {"an hour into summer time", Local(2026, 3, 29, 1, 59, 59), 3600, 3601000,
         "2026-03-29T04:00:00.000+02:00"},
        // 02:59:59 is there twice that night: the offset at the start tells which.
        {"summer time before the change back", Local(2026, 10, 25, 2, 59, 59), 7200, 999,
         "2026-10-25T02:59:59.999+02:00"},
        {"winter time again: 03:00 is 02:00", Local(2026, 10, 25, 2, 59, 59), 7200, 1001,
         "2026-10-25T02:00:00.001+01:00"},
        {"started in the repeated hour, in winter time", Local(2026, 10, 25, 2, 59, 59), 3600, 1001,
         "2026-10-25T03:00:00.001+01:00"},
        {"a day without a change", Local(2026, 7, 1, 12, 0, 0), 7200, 86400000, "2026-07-02T12:00:00.000+02:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SampleClockInstants instants(c.start, c.startOffset);
        const LocalTime t = instants.At(c.start + static_cast<double>(c.afterMs) * kOneMillisecond);
        EXPECT_EQ(FormatIsoTimestamp(t.days, t.utcOffsetSeconds), c.expected);
    }
}

TEST_F(CentralEuropeanTime, InstantsGoForwardThroughBothChanges) {
    // Steps two minutes, one millisecond at a time, starting one minute before each change, so
    // each run crosses the change after 60000 steps.
    const std::pair<double, int> starts[] = {{Local(2026, 3, 29, 1, 59, 0), 3600},
                                             {Local(2026, 10, 25, 2, 59, 0), 7200}};
    for (const auto& [start, offset] : starts) {
        const SampleClockInstants instants(start, offset);
        std::int64_t last = instants.UtcMs(start);
        for (std::int64_t ms = 1; ms <= 120000; ++ms) {
            const double sample = start + static_cast<double>(ms) * kOneMillisecond;
            // Each step must add exactly one UTC millisecond; a jump back or a repeat at the
            // change fails here.
            const std::int64_t utc = instants.UtcMs(sample);
            ASSERT_EQ(utc, last + 1) << ms;
            // The local text read back with its offset is the same instant.
            const LocalTime t = instants.At(sample);
            const CivilDateTime shown = DecodeDateTime(t.days);
            // Rebuilds UTC from what At shows. The local day number less 25569 days, times 86400,
            // less the offset, must land on the same epoch as UtcMs to within half a millisecond.
            const double shownUtcSeconds =
                (EncodeDateTime({shown.year, shown.month, shown.day, shown.hour, shown.minute, shown.second, 0}) -
                 25569.0) * 86400.0 - t.utcOffsetSeconds;
            ASSERT_NEAR(shownUtcSeconds * 1000.0 + shown.millisecond, static_cast<double>(utc), 0.5) << ms;
            last = utc;
        }
    }
}

} // namespace
} // namespace kantrel
