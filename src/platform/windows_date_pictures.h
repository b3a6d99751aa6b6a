#pragma once

// Dates and times written and read by the pictures Windows keeps in the user's regional
// settings (LOCALE_SSHORTDATE "dd.MM.yyyy", LOCALE_STIMEFORMAT "HH:mm:ss"):
//   d dd ddd dddd   day of the month, without / with a leading zero; day name, short / long
//   M MM MMM MMMM   month number, without / with a leading zero; month name, short / long
//   y yy yyyy       year: last two digits without / with a leading zero; the whole year
//   h hh H HH       hour of 12 / of 24, without / with a leading zero
//   m mm s ss       minute, second, without / with a leading zero
//   t tt            first letter of / whole AM or PM designator
//   g gg            era: left out
//   '...'           literal text ('' is one quote); any other character stands for itself
// Only the Windows build reads the pictures from the system; the rules here are plain
// text work and are tested on every system.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/date_time.h"

namespace kantrel {

// Names of the user's language (GetLocaleInfoEx); the defaults are English.
struct DateNames {
    std::array<std::string, 12> months{"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
    std::array<std::string, 12> shortMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Sunday first.
    std::array<std::string, 7> days{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};
    std::array<std::string, 7> shortDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::string am = "AM";
    std::string pm = "PM";
};

std::string FormatDatePicture(std::string_view picture, const CivilDateTime& t, const DateNames& names);

// Reads text written by the picture into t, leaving the fields the picture does not name
// as they are. Names are matched without regard to ASCII case; a year of two digits is
// 1930 to 2029, as Windows reads it by default. False when the text does not fit.
bool ParseDatePicture(std::string_view picture, std::string_view text, const DateNames& names,
                      CivilDateTime& t);

} // namespace kantrel
