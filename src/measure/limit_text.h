#pragma once

// A limit as the settings file holds it ("LimitLow", "LimitHigh", the Tests window's
// limits and levels): with a point, whatever the locale, so that the file reads the same
// under every locale; empty when the limit is off. Reading also takes a comma (a
// hand-edited file); what is not a finite number is off.

#include <optional>
#include <string>
#include <string_view>

namespace kantrel {

std::string LimitSettingText(const std::optional<double>& limit);
std::optional<double> ParseLimitSetting(std::string_view text);

} // namespace kantrel
