/*
 * Writes a limit with std::to_chars, which uses a point under any locale and the shortest text
 * that reads back exactly; parsing tries a point first, then a comma.
 */
#include "measure/limit_text.h"

#include <charconv>

#include "core/value_text.h"

namespace kantrel {

std::string LimitSettingText(const std::optional<double>& limit) {
    if (!limit)
        return {};
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *limit);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::optional<double> ParseLimitSetting(std::string_view text) {
    if (auto value = ParseValueText(text, "."))
        return value;
    return ParseValueText(text, ",");
}

} // namespace kantrel
