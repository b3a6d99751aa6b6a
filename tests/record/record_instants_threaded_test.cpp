// The time stamps of kantrel731-record across a change to and from summer time
// (record_program.h): csv and jsonl tell every instant with the offset in force then, the
// workbook the instant in UTC with that offset beside it, so that they only ever go
// forward in UTC; tsv keeps the data file's local time.

#include <gtest/gtest.h>

#include <ctime>
#include <fmt/format.h>

#include "record/record_program.h"
#include "support/workbook_reader.h"

namespace kantrel::record {
namespace {

using namespace program;
using test::ReadFileBytes;

// "2026-03-29T03:00:00.001+02:00" in milliseconds since 1970 UTC, and its offset.
struct Instant {
    std::int64_t utcMs = 0;
    int offsetSeconds = 0;
};
Instant ParseInstant(std::string stamp) {
    if (stamp.starts_with('"'))
        stamp = stamp.substr(1, stamp.size() - 2);
    std::tm t{};
    t.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
    t.tm_mon = std::stoi(stamp.substr(5, 2)) - 1;
    t.tm_mday = std::stoi(stamp.substr(8, 2));
    t.tm_hour = std::stoi(stamp.substr(11, 2));
    t.tm_min = std::stoi(stamp.substr(14, 2));
    t.tm_sec = std::stoi(stamp.substr(17, 2));
    const int ms = std::stoi(stamp.substr(20, 3));
    const int sign = stamp[23] == '-' ? -1 : 1;
    const int offset = sign * (std::stoi(stamp.substr(24, 2)) * 3600 + std::stoi(stamp.substr(27, 2)) * 60);
    return {(static_cast<std::int64_t>(::timegm(&t)) - offset) * 1000 + ms, offset};
}

// A zone one hour east of UTC whose clocks change `secondsAhead` from now: forward to
// summer time (+02:00), or back from it to +01:00. The rule's day is the day of the year
// (0-based, with 29 February counted); the other change lies a day away, so that the rule
// works on any day of the year.
std::string ZoneChangingSoon(int secondsAhead, bool forward) {
    const std::time_t now = std::time(nullptr) + secondsAhead;
    // A rule's time is the local time before the change: standard time going forward,
    // summer time going back.
    const std::time_t local = now + (forward ? 3600 : 7200);
    std::tm at{};
    ::gmtime_r(&local, &at);
    const int day = at.tm_yday;
    const std::string change = fmt::format("{}/{:02}:{:02}:{:02}", day, at.tm_hour, at.tm_min, at.tm_sec);
    const int other = forward ? (day + 364) % 365 : (day + 1) % 365;
    const std::string otherChange = fmt::format("{}/00:00:00", other);
    return "TZ=XST-1XDT," + (forward ? change + "," + otherChange : otherChange + "," + change);
}

TEST(RecordInstants, TimeStampsGoForwardAcrossAChangeOfTheClocks) {
    const std::string simulate = WriteScenario("quiet.ini");
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "to summer time" : "back to standard time");
        for (const char* format : {"jsonl", "csv", "xlsx"}) {
            SCOPED_TRACE(format);
            // The sample clock reaches the change 5 s into a run of 12 s.
            const Finished f =
                RunProgram({simulate, "--fast-clock", "--auto", "--rate", "100", "--duration", "12",
                            "--format", format, "--out", std::string("instants.") + format},
                           {"LC_ALL=C", ZoneChangingSoon(5, forward)});
            ASSERT_EQ(f.exitCode, kExitDone) << f.err;
            const std::string out = ReadFileBytes(std::string("instants.") + format);
            std::vector<Instant> instants;
            if (format == std::string("jsonl")) {
                for (const std::string& line : JsonLines(out, "dataset"))
                    instants.push_back(ParseInstant(JsonField(line, "timestamp")));
            } else if (format == std::string("xlsx")) {
                // timestamp_utc as openpyxl reads it (t:2026-03-29T01:00:00.001), and utc_offset.
                const std::optional<std::string> text = test::ReadWorkbookText("instants.xlsx");
                ASSERT_TRUE(text);
                const std::vector<std::string> lines =
                    Split(text->substr(0, text->find("sheet Instrument")), "\n");
                for (std::size_t i = 2; i < lines.size(); ++i) {
                    const std::vector<std::string> cells = Split(lines[i], "\t");
                    ASSERT_EQ(cells.size(), 10u) << lines[i];
                    const Instant utc = ParseInstant(cells[1].substr(2) + "+00:00");
                    const Instant offset = ParseInstant("1970-01-01T00:00:00.000" + cells[9].substr(2));
                    instants.push_back({utc.utcMs, -static_cast<int>(offset.utcMs / 1000)});
                }
            } else {
                const std::vector<std::string> lines = Split(out, "\r\n");
                for (std::size_t i = 1; i < lines.size(); ++i)
                    instants.push_back(ParseInstant(Split(lines[i], ",").at(1)));
            }
            ASSERT_GT(instants.size(), 100u);
            EXPECT_EQ(instants.front().offsetSeconds, forward ? 3600 : 7200);
            EXPECT_EQ(instants.back().offsetSeconds, forward ? 7200 : 3600);
            for (std::size_t i = 1; i < instants.size(); ++i)
                ASSERT_EQ(instants[i].utcMs - instants[i - 1].utcMs, 100) << i;
        }
    }
}

} // namespace
} // namespace kantrel::record
