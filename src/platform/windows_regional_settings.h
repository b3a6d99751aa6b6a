#pragma once

// The user's regional settings on Windows (GetLocaleInfoEx): the decimal separator
// (LOCALE_SDECIMAL), the long time (LOCALE_STIMEFORMAT) and the short date
// (LOCALE_SSHORTDATE) pictures, and the month and day names and AM/PM designators those
// pictures may name. Times and dates are written and read by the pictures
// (windows_date_pictures.h). Windows build only.

#include <optional>
#include <string>
#include <string_view>

#include "core/ports.h"
#include "platform/windows_date_pictures.h"

namespace kantrel {

class WindowsRegionalSettings : public RegionalSettings {
public:
    // "" takes the user's default locale; else a locale name such as "de-DE". An unknown
    // name falls back to the invariant locale.
    explicit WindowsRegionalSettings(const std::string& localeName = "");

    std::string DecimalSeparator() const override { return separator_; }
    std::string FormatLongTime(const CivilDateTime& t) const override;
    std::string FormatShortDate(const CivilDateTime& t) const override;
    std::optional<double> ParseDateTime(std::string_view dateAndTime) const override;

    const std::string& timeFormat() const { return timeFormat_; }
    const std::string& dateFormat() const { return dateFormat_; }

private:
    std::string separator_ = ".";
    std::string timeFormat_ = "HH:mm:ss";
    std::string dateFormat_ = "dd.MM.yyyy";
    DateNames names_;
};

} // namespace kantrel
