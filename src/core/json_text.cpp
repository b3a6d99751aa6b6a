#include "core/json_text.h"

#include <charconv>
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

namespace {

void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

std::optional<std::string> ReadJsonString(std::string_view text, std::size_t& at) {
    if (at >= text.size() || text[at] != '"')
        return std::nullopt;
    ++at;
    std::string out;
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '"')
            return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (at >= text.size())
            return std::nullopt;
        const char escaped = text[at++];
        switch (escaped) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case '"':
        case '\\':
        case '/':
            out += escaped;
            break;
        case 'u': {
            unsigned code = 0;
            if (at + 4 > text.size() ||
                std::from_chars(text.data() + at, text.data() + at + 4, code, 16).ptr != text.data() + at + 4)
                return std::nullopt;
            at += 4;
            AppendUtf8(out, code);
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ParseJsonString(std::string_view text) {
    std::size_t at = 0;
    std::optional<std::string> decoded = ReadJsonString(text, at);
    if (at != text.size())
        return std::nullopt;
    return decoded;
}

} // namespace kantrel
