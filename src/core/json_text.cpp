#include "core/json_text.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>
#include <iterator>

#include "core/date_time.h"
#include "core/local_instant.h"
#include "core/text_encoding.h"

namespace kantrel {

std::string FormatIsoTimestamp(double days, int utcOffsetSeconds) {
    const CivilDateTime t = DecodeDateTime(days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}", t.year, t.month, t.day, t.hour,
                       t.minute, t.second, t.millisecond, FormatUtcOffset(utcOffsetSeconds));
}

void IsoTimestampWriter::Append(std::string& out, double days, int utcOffsetSeconds) {
    // Outside any calendar the program shows, the one formatter decides what is written.
    if (!std::isfinite(days) || std::fabs(days) > kMaxCalendarDays) {
        out += FormatIsoTimestamp(days, utcOffsetSeconds);
        return;
    }
    // The milliseconds as DecodeDateTime rounds them.
    const long long totalMs = std::llround(days * 86400000.0);
    const long long second = totalMs >= 0 ? totalMs / 1000 : -((-totalMs + 999) / 1000);
    const int ms = static_cast<int>(totalMs - second * 1000);
    if (second != second_ || utcOffsetSeconds != offset_ || secondText_.empty()) {
        const CivilDateTime t = DecodeDateTime(days);
        secondText_ = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.", t.year, t.month, t.day, t.hour,
                                  t.minute, t.second);
        offsetText_ = FormatUtcOffset(utcOffsetSeconds);
        second_ = second;
        offset_ = utcOffsetSeconds;
    }
    out += secondText_;
    const char digits[3] = {static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                            static_cast<char>('0' + ms % 10)};
    out.append(digits, 3);
    out += offsetText_;
}

std::string FormatUtcOffset(int utcOffsetSeconds) {
    const int offsetMinutes = std::abs(utcOffsetSeconds) / 60;
    return fmt::format("{}{:02}:{:02}", utcOffsetSeconds < 0 ? '-' : '+', offsetMinutes / 60,
                       offsetMinutes % 60);
}

int LocalUtcOffsetSeconds(double days) {
    std::tm local = ToBrokenDownTime(DecodeDateTime(days));
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1))
        return 0;
    return LocalTimeAt(seconds).utcOffsetSeconds;
}

std::string JsonString(std::string_view text) {
    // JSON is UTF-8: a text of the instrument in a single-byte code page is converted.
    const std::string utf8 = DecodeTextFile(text);
    std::string out = "\"";
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    return out + '"';
}

} // namespace kantrel
