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

// The code unit of the four hex digits at text[at], `at` moved past them; 0x110000 (no
// code point) when they are not four hex digits.
char32_t ReadHex4(std::string_view text, std::size_t& at) {
    std::uint32_t code = 0;
    if (text.size() - at < 4 ||
        std::from_chars(text.data() + at, text.data() + at + 4, code, 16).ptr != text.data() + at + 4)
        return 0x110000;
    at += 4;
    return code;
}

// The code point of a \u escape whose "\u" is behind `at`: a surrogate pair is one code
// point; a lone surrogate or bad digits give 0x110000.
char32_t ReadEscapedCodePoint(std::string_view text, std::size_t& at) {
    const char32_t code = ReadHex4(text, at);
    if (code >= 0xDC00 && code <= 0xDFFF)
        return 0x110000;
    if (code < 0xD800 || code >= 0xDC00)
        return code;
    if (text.substr(at, 2) != "\\u")
        return 0x110000;
    at += 2;
    const char32_t low = ReadHex4(text, at);
    if (low < 0xDC00 || low > 0xDFFF)
        return 0x110000;
    return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
}

std::optional<char> SimpleEscape(char escaped) {
    switch (escaped) {
    case '"':
    case '\\':
    case '/':
        return escaped;
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> ReadJsonString(std::string_view text, std::size_t& at) {
    if (at >= text.size() || text[at] != '"')
        return std::nullopt;
    ++at;
    // Most strings hold no escape: what comes before the first quote or backslash is taken
    // whole, and checked as UTF-8 only when it is not plain ASCII.
    const std::size_t from = at;
    bool ascii = true;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '"' || c == '\\' || c < 0x20)
            break;
        ascii = ascii && c < 0x80;
        ++at;
    }
    std::string out(text.substr(from, at - from));
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '"')
            return ascii || IsValidUtf8(out) ? std::optional(std::move(out)) : std::nullopt;
        if (static_cast<unsigned char>(c) < 0x20)
            return std::nullopt; // JSON escapes every control character
        if (c != '\\') {
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
            out += c;
            continue;
        }
        if (at >= text.size())
            return std::nullopt;
        const char escaped = text[at++];
        if (escaped == 'u') {
            const char32_t code = ReadEscapedCodePoint(text, at);
            if (code > 0x10FFFF)
                return std::nullopt;
            AppendUtf8(out, code);
        } else if (const std::optional<char> plain = SimpleEscape(escaped)) {
            out += *plain;
        } else {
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
