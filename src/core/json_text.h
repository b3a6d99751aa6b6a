#pragma once

// JSON texts shared by the recorder's jsonl lines and the published messages.

#include <string>
#include <string_view>

namespace kantrel {

// "2025-12-09T12:00:00.001+01:00": the local date-time (days) with its offset from UTC.
std::string FormatIsoTimestamp(double days, int utcOffsetSeconds);

// A JSON string with its quotes; a text in a single-byte code page is converted to UTF-8.
std::string JsonString(std::string_view text);

} // namespace kantrel
