/*
 * Writes and reads dates by Windows date and time pictures. Tokens splits a picture into runs of
 * one picture letter and pieces of literal text. FormatDatePicture writes each run from the date
 * and the names. ParseDatePicture walks the same runs over the input and reads numbers and names
 * into a copy of the date, which it commits only when all of the text is used and the fields pass
 * the range checks.
 */
#include "platform/windows_date_pictures.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <span>
#include <vector>

#include "core/text_encoding.h"

namespace kantrel {

namespace {

// A run of one picture letter ("dd": 'd', 2), or literal text.
struct Token {
    char letter = 0;
    int count = 0;
    std::string literal;
};

// 'g' counts as a picture letter, so era runs become tokens that write and read nothing.
bool IsPictureLetter(char c) {
    return std::string_view("dMyhHmstg").find(c) != std::string_view::npos;
}

std::vector<Token> Tokens(std::string_view picture) {
    std::vector<Token> tokens;
    // Neighbouring literal characters, quoted or not, join one token; a letter token between them
    // starts a new one.
    const auto addLiteral = [&tokens](std::string_view text) {
        if (tokens.empty() || tokens.back().letter != 0)
            tokens.push_back({});
        tokens.back().literal += text;
    };
    for (std::size_t i = 0; i < picture.size();) {
        const char c = picture[i];
        // A quote with no closing partner takes the rest of the picture as literal text.
        if (c == '\'') {
            // Quoted text up to the closing quote; two quotes in a row are one.
            std::size_t j = i + 1;
            for (; j < picture.size(); ++j) {
                if (picture[j] != '\'')
                    addLiteral(picture.substr(j, 1));
                else if (j + 1 < picture.size() && picture[j + 1] == '\'')
                    addLiteral("'"), ++j;
                else
                    break;
            }
            i = j + 1;
        } else if (IsPictureLetter(c)) {
            std::size_t j = i;
            // A change of letter ends the run, so "yyyy" is {'y', 4} and "dM" is two tokens.
            while (j < picture.size() && picture[j] == c)
                ++j;
            tokens.push_back({c, static_cast<int>(j - i), {}});
            i = j;
        } else {
            addLiteral(picture.substr(i, 1));
            ++i;
        }
    }
    return tokens;
}

int Weekday(const CivilDateTime& t) { // 0 = Sunday
    const auto days =
        static_cast<long long>(EncodeDateTime(CivilDateTime{t.year, t.month, t.day, 0, 0, 0, 0}));
    // The +7 keeps a negative remainder in range, and +6 maps day 0 to Saturday (6); day 1,
    // 1899-12-31, gives (1 + 7 + 6) % 7 = 0, Sunday.
    return static_cast<int>(((days % 7) + 7 + 6) % 7); // day 0, 1899-12-30, was a Saturday
}

// With a count of 2, 5 is "05"; with a count of 1 it is "5". Counts above 2 pad the same way, and
// no value is cut.
std::string Number(int value, int count) {
    return count >= 2 ? fmt::format("{:02}", value) : std::to_string(value);
}

// Takes the first code point, so a designator that starts with a multi-byte UTF-8 character keeps
// that character whole.
std::string FirstCharacter(const std::string& text) {
    const std::u32string codePoints = Utf8ToCodePoints(text);
    std::string first;
    if (!codePoints.empty())
        AppendUtf8(first, codePoints.front());
    return first;
}

std::string Formatted(const Token& token, const CivilDateTime& t, const DateNames& names) {
    const int n = token.count;
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    const std::string& designator = t.hour < 12 ? names.am : names.pm;
    switch (token.letter) {
    case 'd':
        return n <= 2 ? Number(t.day, n) : n == 3 ? names.shortDays[Weekday(t)] : names.days[Weekday(t)];
    case 'M':
        return n <= 2   ? Number(t.month, n)
               : n == 3 ? names.shortMonths[static_cast<std::size_t>(t.month - 1)]
                        : names.months[static_cast<std::size_t>(t.month - 1)];
    case 'y':
        // y and yy both write the last two digits, y without padding (2005 gives "5"); three or
        // more y write four digits.
        return n <= 2 ? Number(t.year % 100, n) : fmt::format("{:04}", t.year);
    case 'h':
        return Number(hour12, n);
    case 'H':
        return Number(t.hour, n);
    case 'm':
        return Number(t.minute, n);
    case 's':
        return Number(t.second, n);
    case 't':
        return n == 1 ? FirstCharacter(designator) : designator;
    default: // 'g', the era
        return {};
    }
}

// The number at the front of text, of at most maxDigits digits; nullopt when none.
std::optional<int> TakeNumber(std::string_view& text, int maxDigits) {
    // Reads greedily up to maxDigits, so under "dd" the text "123" gives 12 and leaves 3 for the
    // next token; the text is shortened only when a digit was read.
    int value = 0, digits = 0;
    while (digits < maxDigits && static_cast<std::size_t>(digits) < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[static_cast<std::size_t>(digits)]))) {
        value = value * 10 + (text[static_cast<std::size_t>(digits)] - '0');
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(digits));
    return value;
}

// An empty prefix never matches, so an empty name is never taken; case is folded byte by byte
// through tolower.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return !prefix.empty() && text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The index of the longest name at the front of text, which is then taken off it.
std::optional<std::size_t> TakeName(std::string_view& text, std::span<const std::string> names) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // When one name begins another, the longer one wins; among names of equal length, the
        // first listed is kept.
        if (StartsWithIgnoringCase(text, names[i]) && (!best || names[i].size() > names[*best].size()))
            best = i;
    }
    if (best)
        text.remove_prefix(names[*best].size());
    return best;
}

} // namespace

std::string FormatDatePicture(std::string_view picture, const CivilDateTime& t, const DateNames& names) {
    std::string text;
    for (const Token& token : Tokens(picture))
        text += token.letter == 0 ? token.literal : Formatted(token, t, names);
    return text;
}

bool ParseDatePicture(std::string_view picture, std::string_view text, const DateNames& names,
                      CivilDateTime& t) {
    // Fields are read into a copy, so t stays as it was whenever the text does not fit.
    CivilDateTime read = t;
    std::optional<bool> pm;
    bool twelveHour = false;
    for (const Token& token : Tokens(picture)) {
        const int n = token.count;
        std::optional<int> number;
        switch (token.letter) {
        case 0:
            if (!text.starts_with(token.literal))
                return false;
            text.remove_prefix(token.literal.size());
            continue;
        case 'd':
            // Day names are read and checked but set nothing, and the weekday is not compared with
            // the date.
            if (n >= 3) {
                if (!TakeName(text, n == 3 ? std::span<const std::string>(names.shortDays)
                                           : std::span<const std::string>(names.days)))
                    return false;
                continue;
            }
            number = TakeNumber(text, 2);
            // value_or only fills the field; a missing number still fails at the check after the
            // switch.
            read.day = number.value_or(0);
            break;
        case 'M':
            if (n >= 3) {
                const auto month = TakeName(text, n == 3 ? std::span<const std::string>(names.shortMonths)
                                                         : std::span<const std::string>(names.months));
                if (!month)
                    return false;
                read.month = static_cast<int>(*month) + 1;
                continue;
            }
            number = TakeNumber(text, 2);
            read.month = number.value_or(0);
            break;
        case 'y':
            // Two-digit years pivot at 30: 29 gives 2029 and 30 gives 1930. With three or more y,
            // up to four digits are taken as they stand.
            number = TakeNumber(text, n <= 2 ? 2 : 4);
            if (number)
                read.year = n > 2 ? *number : *number + (*number < 30 ? 2000 : 1900);
            break;
        case 'h':
        case 'H':
            // One h token anywhere in the picture marks the hour as 12-hour for the designator
            // step below.
            twelveHour = twelveHour || token.letter == 'h';
            number = TakeNumber(text, 2);
            read.hour = number.value_or(0);
            break;
        case 'm':
            number = TakeNumber(text, 2);
            read.minute = number.value_or(0);
            break;
        case 's':
            number = TakeNumber(text, 2);
            read.second = number.value_or(0);
            break;
        case 't': {
            const std::array<std::string, 2> designators =
                n == 1 ? std::array<std::string, 2>{FirstCharacter(names.am), FirstCharacter(names.pm)}
                       : std::array<std::string, 2>{names.am, names.pm};
            const auto which = TakeName(text, designators);
            if (!which)
                return false;
            pm = *which == 1;
            continue;
        }
        default:
            continue;
        }
        // Only the number-reading cases reach this check; every other case leaves the switch by
        // continue.
        if (!number)
            return false;
    }
    if (!text.empty())
        return false;
    // With a designator, 12 AM gives 0, 12 PM gives 12 and 3 PM gives 15; without one, the hour
    // stays as read.
    if (twelveHour && pm)
        read.hour = read.hour % 12 + (*pm ? 12 : 0);
    // The day is checked only against 31, not against the month's length. Hours, minutes and
    // seconds need no lower bound, since TakeNumber reads only digits.
    if (read.month < 1 || read.month > 12 || read.day < 1 || read.day > 31 || read.hour > 23 ||
        read.minute > 59 || read.second > 59)
        return false;
    t = read;
    return true;
}

} // namespace kantrel
