/*
 * Fills the settings from one Windows locale, each value replacing its default only when the
 * locale has one. Times and dates are then written and read by the pictures read here.
 */
#include "platform/windows_regional_settings.h"

#include <windows.h>

#include <vector>

#include "core/date_time.h"
#include "core/windows_calls.h"

namespace kantrel {

namespace {

// One value of the locale; empty when the locale has none.
std::string LocaleText(const wchar_t* locale, LCTYPE type) {
    // The first call, with no buffer, gives the size needed, the terminating null included; the
    // second call fills the buffer.
    const int size = GetLocaleInfoEx(locale, type, nullptr, 0);
    if (size <= 0)
        return {};
    std::vector<wchar_t> text(static_cast<std::size_t>(size));
    if (GetLocaleInfoEx(locale, type, text.data(), size) <= 0)
        return {};
    // The view ends at the terminating null.
    return windows::Utf8(std::wstring_view(text.data()));
}

// Keeps the default when the locale has no value.
void Take(std::string& into, const wchar_t* locale, LCTYPE type) {
    if (std::string text = LocaleText(locale, type); !text.empty())
        into = std::move(text);
}

} // namespace

WindowsRegionalSettings::WindowsRegionalSettings(const std::string& localeName) {
    const std::wstring name = windows::Wide(localeName);
    const wchar_t* locale = LOCALE_NAME_USER_DEFAULT;
    if (!localeName.empty())
        locale = IsValidLocaleName(name.c_str()) ? name.c_str() : LOCALE_NAME_INVARIANT;
    Take(separator_, locale, LOCALE_SDECIMAL);
    Take(timeFormat_, locale, LOCALE_STIMEFORMAT);
    Take(dateFormat_, locale, LOCALE_SSHORTDATE);
    for (int i = 0; i < 12; ++i) {
        Take(names_.months[static_cast<std::size_t>(i)], locale, static_cast<LCTYPE>(LOCALE_SMONTHNAME1 + i));
        Take(names_.shortMonths[static_cast<std::size_t>(i)], locale,
             static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + i));
    }
    // Windows counts the days from Monday (LOCALE_SDAYNAME1); the names here from Sunday.
    for (int i = 0; i < 7; ++i) {
        // Windows counts from Monday, so i = 0 lands at index 1 and i = 6, Sunday, lands at index
        // 0.
        const auto sundayFirst = static_cast<std::size_t>((i + 1) % 7);
        Take(names_.days[sundayFirst], locale, static_cast<LCTYPE>(LOCALE_SDAYNAME1 + i));
        Take(names_.shortDays[sundayFirst], locale, static_cast<LCTYPE>(LOCALE_SABBREVDAYNAME1 + i));
    }
    Take(names_.am, locale, LOCALE_S1159);
    Take(names_.pm, locale, LOCALE_S2359);
}

std::string WindowsRegionalSettings::FormatLongTime(const CivilDateTime& t) const {
    return FormatDatePicture(timeFormat_, t, names_);
}

std::string WindowsRegionalSettings::FormatShortDate(const CivilDateTime& t) const {
    return FormatDatePicture(dateFormat_, t, names_);
}

std::optional<double> WindowsRegionalSettings::ParseDateTime(std::string_view dateAndTime) const {
    // Trailing blanks are dropped, since the parse fails on any text left over.
    while (dateAndTime.ends_with(' '))
        dateAndTime.remove_suffix(1);
    CivilDateTime t;
    // The text must be the date, then one blank, then the time.
    if (!ParseDatePicture(dateFormat_ + " " + timeFormat_, dateAndTime, names_, t))
        return std::nullopt;
    // Neither picture names milliseconds, so they are zeroed before encoding.
    t.millisecond = 0;
    return EncodeDateTime(t);
}

} // namespace kantrel
