/*
 * Converts instant text to a count of microseconds since 1970-01-01T00:00:00Z and back, through a
 * day count of the proleptic Gregorian calendar. ParseIsoInstant reads the fields with a Digits
 * cursor, checks their ranges, takes the offset off and adds the fraction. UtcInstantText splits
 * the count into days and seconds of the day and writes the date that CivilFromDays gives.
 * NormalizedInstant chains the two, so an instant with any offset or fraction comes out as UTC
 * with milliseconds.
 */
#include "collect/instant_text.h"

#include <chrono>
#include <fmt/format.h>

namespace kantrel {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day ends its year and January and February belong to
    // the year before. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and
    // 4·146097 + 135080 − 719468 gives day 0.
    y -= m <= 2;
    // Rounds the 400-year era down for negative years, since integer division truncates toward
    // zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

Civil CivilFromDays(std::int64_t z) {
    // The inverse of DaysFromCivil: the shift puts day zero on a 1st of March, and the final (m <=
    // 2) moves January and February back into the following civil year.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool IsLeap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(std::int64_t y, unsigned m) {
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; ParseIsoInstant tests the month first, and short-circuiting keeps this
    // call from running on a bad month.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

class Digits {
public:
    explicit Digits(std::string_view text) : text_(text) {}
    std::optional<unsigned> Number(std::size_t count) {
        // Fails without moving the cursor when fewer than count characters remain. A non-digit
        // fails after the cursor has moved, which callers only meet when they give up the parse.
        if (text_.size() - at_ < count)
            return std::nullopt;
        unsigned value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[at_++];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        return value;
    }
    bool Take(char c) {
        if (at_ >= text_.size() || text_[at_] != c)
            return false;
        ++at_;
        return true;
    }
    std::optional<char> Peek() const { return at_ < text_.size() ? std::optional(text_[at_]) : std::nullopt; }
    bool AtEnd() const { return at_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<std::int64_t> ParseIsoInstant(std::string_view text) {
    Digits in(text);
    const auto year = in.Number(4);
    if (!year || !in.Take('-'))
        return std::nullopt;
    const auto month = in.Number(2);
    if (!month || !in.Take('-'))
        return std::nullopt;
    const auto day = in.Number(2);
    // A space is accepted as well as 'T' between the date and the time.
    if (!day || !(in.Take('T') || in.Take(' ')))
        return std::nullopt;
    const auto hour = in.Number(2);
    if (!hour || !in.Take(':'))
        return std::nullopt;
    const auto minute = in.Number(2);
    if (!minute || !in.Take(':'))
        return std::nullopt;
    const auto second = in.Number(2);
    // The day is checked against its own month, so 2025-02-29 gives nullopt while 2024-02-29
    // passes.
    if (!second || *year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month) ||
        *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    std::int64_t micro = 0;
    if (in.Take('.')) {
        int count = 0;
        // scale is the worth of the next digit in microseconds, so ".0015" gives 0 + 0 + 1000 +
        // 500 = 1500. Digits past the sixth add nothing, a tenth digit rejects the text, and a dot
        // with no digit rejects it too.
        for (std::int64_t scale = 100000; in.Peek() && *in.Peek() >= '0' && *in.Peek() <= '9'; scale /= 10) {
            // Number(1) cannot fail here, because Peek has just shown a digit.
            const unsigned digit = *in.Number(1);
            if (++count > 9)
                return std::nullopt;
            micro += scale > 0 ? digit * scale : 0;
        }
        if (count == 0)
            return std::nullopt;
    }
    std::int64_t offsetSeconds = 0;
    if (!in.Take('Z')) {
        const auto sign = in.Peek();
        if (!sign || (*sign != '+' && *sign != '-'))
            return std::nullopt;
        in.Take(*sign);
        const auto oh = in.Number(2);
        if (!oh || !in.Take(':'))
            return std::nullopt;
        const auto om = in.Number(2);
        if (!om || *oh > 23 || *om > 59)
            return std::nullopt;
        // The offset is subtracted: 12:00:00+01:00 gives 11:00:00Z, and an offset of -05:00 adds
        // five hours.
        offsetSeconds = (*sign == '-' ? -1 : 1) * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
    }
    if (!in.AtEnd())
        return std::nullopt;
    const std::int64_t seconds =
        DaysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offsetSeconds;
    return seconds * 1000000 + micro;
}

std::string UtcInstantText(std::int64_t microseconds) {
    std::int64_t seconds = microseconds / 1000000;
    // Floor division: -1 µs becomes second -1 with 999999 µs, so 1969-12-31T23:59:59.999Z, and no
    // field goes negative.
    std::int64_t micro = microseconds % 1000000;
    if (micro < 0) {
        micro += 1000000;
        --seconds;
    }
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const Civil date = CivilFromDays(days);
    // Years below 0 or above 9999 go through fmt, whose width pads but never cuts, so the text can
    // be longer or carry a sign.
    if (date.year < 0 || date.year > 9999)
        return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day,
                           rest / 3600, rest / 60 % 60, rest % 60, micro / 1000);
    // Written digit by digit: every data set has one or two instants.
    std::string text = "0000-00-00T00:00:00.000Z";
    const auto put = [&text](std::size_t at, std::size_t width, std::int64_t value) {
        // Writes value right to left into width places; a value with more digits would keep only
        // its low ones, which the year check above rules out.
        for (std::size_t i = at + width; i > at; value /= 10)
            text[--i] = static_cast<char>('0' + value % 10);
    };
    put(0, 4, date.year);
    put(5, 2, date.month);
    put(8, 2, date.day);
    put(11, 2, rest / 3600);
    put(14, 2, rest / 60 % 60);
    put(17, 2, rest % 60);
    // Microseconds are cut to milliseconds, not rounded: 999999 µs writes .999.
    put(20, 3, micro / 1000);
    return text;
}

std::optional<std::string> NormalizedInstant(std::string_view text) {
    const auto micro = ParseIsoInstant(text);
    if (!micro)
        return std::nullopt;
    return UtcInstantText(*micro);
}

std::string NowUtcInstantText() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return UtcInstantText(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

} // namespace kantrel
