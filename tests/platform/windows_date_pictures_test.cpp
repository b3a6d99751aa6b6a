// Dates and times by the pictures of the Windows regional settings, written and read back.

#include <gtest/gtest.h>

#include "platform/windows_date_pictures.h"

namespace kantrel {
namespace {

// kMorning has one-digit day, hour, minute and second, so d and dd, or H and HH, give different
// text; kEvening has hour 19 for PM; kMidnight's hour 0 shows as 12 AM in 12-hour pictures.
const CivilDateTime kMorning{2025, 12, 9, 7, 5, 3, 0};    // a Tuesday
const CivilDateTime kEvening{2026, 1, 31, 19, 45, 59, 0}; // a Saturday
const CivilDateTime kMidnight{2003, 6, 1, 0, 0, 0, 0};    // a Sunday

// The day names begin with Sunday at index 0, as the English ones must for kMidnight, a Sunday, to
// give "Sun".
DateNames GermanNames() {
    DateNames names;
    names.months = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                    "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
    names.shortMonths = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
    names.days = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
    names.shortDays = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    names.am = names.pm = "";
    return names;
}

TEST(WindowsDatePicture, WritesAndReadsBack) {
    // The cases expect the default DateNames to give English names, such as "Dez" and "Sun".
    const DateNames english;
    const DateNames german = GermanNames();
    struct Case {
        const char* picture;
        CivilDateTime t;
        const DateNames* names;
        std::string text;
    } cases[] = {
        {"dd.MM.yyyy", kMorning, &german, "09.12.2025"},
        {"d.M.yy", kMorning, &german, "9.12.25"},
        {"M/d/yyyy", kEvening, &english, "1/31/2026"},
        {"yyyy-MM-dd", kMidnight, &english, "2003-06-01"},
        {"dddd, d. MMMM yyyy", kMorning, &german, "Dienstag, 9. Dezember 2025"},
        {"ddd dd MMM yyyy", kMidnight, &english, "Sun 01 Jun 2003"},
        {"d MMM yyyy", kMorning, &german, "9 Dez 2025"},
        {"HH:mm:ss", kMorning, &german, "07:05:03"},
        {"H:mm:ss", kMorning, &german, "7:05:03"},
        {"h:mm:ss tt", kEvening, &english, "7:45:59 PM"},
        {"hh:mm:ss tt", kMidnight, &english, "12:00:00 AM"},
        {"h:mm t", kMorning, &english, "7:05 A"},
        {"HH 'h' mm 'min'", kEvening, &german, "19 h 45 min"},
        {"'o''clock' H", kEvening, &english, "o'clock 19"},
    };
    // Each case formats, reads its text into a value preset to 1999-01-01, and formats again.
    // Comparing text rather than fields works for pictures without a date: "HH:mm:ss" leaves the
    // preset date, which that picture never shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        EXPECT_EQ(FormatDatePicture(c.picture, c.t, *c.names), c.text);
        CivilDateTime read{1999, 1, 1, 0, 0, 0, 0};
        // ASSERT returns from the test, so a failed read stops the remaining cases.
        ASSERT_TRUE(ParseDatePicture(c.picture, c.text, *c.names, read));
        EXPECT_EQ(FormatDatePicture(c.picture, read, *c.names), c.text);
    }
}

// Two-digit years fall in 1930 to 2029, so "29" gives 2029 and "30" gives 1930. Case is ignored in
// "am" and "december"; 12 AM reads as hour 0 and 12 PM as 12. Out-of-range fields, a wrong
// separator, trailing or missing text and a partial month name all fail.
TEST(WindowsDatePicture, ReadsWhatTheUserTypes) {
    const DateNames english;
    struct Case {
        const char* picture;
        const char* text;
        bool read;
        CivilDateTime t; // when read
    } cases[] = {
        {"dd.MM.yyyy HH:mm:ss", "09.12.2025 07:05:03", true, {2025, 12, 9, 7, 5, 3, 0}},
        {"d.M.yyyy H:mm:ss", "9.12.2025 7:05:03", true, {2025, 12, 9, 7, 5, 3, 0}},
        {"dd.MM.yy", "09.12.29", true, {2029, 12, 9, 0, 0, 0, 0}}, // 1930 to 2029
        {"dd.MM.yy", "09.12.30", true, {1930, 12, 9, 0, 0, 0, 0}},
        {"h:mm tt", "12:30 am", true, {1999, 1, 1, 0, 30, 0, 0}},
        {"h:mm tt", "12:30 PM", true, {1999, 1, 1, 12, 30, 0, 0}},
        {"d MMMM yyyy", "31 december 2026", true, {2026, 12, 31, 0, 0, 0, 0}},
        {"dd.MM.yyyy", "32.12.2025", false, {}},
        {"dd.MM.yyyy", "09.13.2025", false, {}},
        {"HH:mm:ss", "07:60:00", false, {}},
        {"dd.MM.yyyy", "09/12/2025", false, {}},
        {"dd.MM.yyyy", "09.12.2025 extra", false, {}},
        {"dd.MM.yyyy", "09.12.", false, {}},
        {"d MMMM yyyy", "31 Decem 2026", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.picture) + " <- " + c.text);
        // The h:mm tt cases expect the preset date to stay, so reading leaves fields the picture
        // lacks untouched.
        CivilDateTime t{1999, 1, 1, 0, 0, 0, 0};
        // After a failed read t is not checked, and the seventh field is never compared.
        ASSERT_EQ(ParseDatePicture(c.picture, c.text, english, t), c.read);
        if (!c.read)
            continue;
        EXPECT_EQ(t.year, c.t.year);
        EXPECT_EQ(t.month, c.t.month);
        EXPECT_EQ(t.day, c.t.day);
        EXPECT_EQ(t.hour, c.t.hour);
        EXPECT_EQ(t.minute, c.t.minute);
        EXPECT_EQ(t.second, c.t.second);
    }
}

} // namespace
} // namespace kantrel
