#pragma once

// JSON texts shared by the recorder's jsonl lines and the published messages.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kantrel {

// "2025-12-09T12:00:00.001+01:00": the local date-time (days) with its offset from UTC.
std::string FormatIsoTimestamp(double days, int utcOffsetSeconds);
// FormatIsoTimestamp for a stream of instants, appended: the text up to the second is made
// once per second and offset, each instant adds its milliseconds.
class IsoTimestampWriter {
public:
    void Append(std::string& out, double days, int utcOffsetSeconds);

private:
    long long second_ = INT64_MIN; // whole seconds of the cached text
    int offset_ = 0;
    std::string secondText_;       // "2025-12-09T12:00:00."
    std::string offsetText_;       // "+01:00"
};

// "+01:00", "-05:30": an offset from UTC as the time stamps end.
std::string FormatUtcOffset(int utcOffsetSeconds);
// The offset from UTC of the local time zone at that local date-time (days), in seconds.
int LocalUtcOffsetSeconds(double days);

// A JSON string with its quotes; a text in a single-byte code page is converted to UTF-8.
std::string JsonString(std::string_view text);
// The JSON string that begins at text[at] (its opening quote), decoded; `at` is moved past
// its closing quote. nullopt when there is none or an escape is not JSON's.
std::optional<std::string> ReadJsonString(std::string_view text, std::size_t& at);
// A whole text that is one JSON string, decoded (ReadJsonString).
std::optional<std::string> ParseJsonString(std::string_view text);

} // namespace kantrel
