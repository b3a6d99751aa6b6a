#include "settings/test_evaluation_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace kantrel {

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The whole text as a number, a comma taken as the decimal point.
std::optional<double> WholeNumber(std::string_view text) {
    std::string digits(text);
    std::replace(digits.begin(), digits.end(), ',', '.');
    double value = 0.0;
    const char* end = digits.data() + digits.size();
    const auto [stop, ec] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || ec != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::string EvaluationBoundProblem(const EvaluationBound& bound, std::string_view text) {
    if (!std::isfinite(bound.value))
        return fmt::format("\"{}\" is neither milliseconds nor a percentage.", text);
    if (bound.value < 0.0)
        return fmt::format("\"{}\": the evaluation window cannot begin before the test.", text);
    if (bound.percent && bound.value > 100.0)
        return fmt::format("\"{}\": a percentage of the test lies between 0 and 100 %.", text);
    if (!bound.percent && bound.value != std::floor(bound.value))
        return fmt::format("\"{}\": the readings lie 1 ms apart; give whole ms.", text);
    if (!bound.percent && bound.value > static_cast<double>(kMaxTestMsLimit))
        return fmt::format("\"{}\": no test lasts longer than {} ms.", text, kMaxTestMsLimit);
    return {};
}

EvaluationBoundParse ParseEvaluationBound(std::string_view text) {
    std::string_view number = Trimmed(text);
    if (number.empty())
        return {std::nullopt, "The bound of the evaluation window is empty."};
    const bool percent = number.ends_with('%');
    if (percent)
        number = Trimmed(number.substr(0, number.size() - 1));
    const std::optional<double> value = WholeNumber(number);
    if (!value)
        return {std::nullopt, fmt::format("\"{}\" is neither milliseconds nor a percentage.", text)};
    const EvaluationBound bound{*value, percent};
    if (std::string problem = EvaluationBoundProblem(bound, text); !problem.empty())
        return {std::nullopt, std::move(problem)};
    return {bound, {}};
}

std::string EvaluationBoundText(const EvaluationBound& bound) {
    return fmt::format("{}{}", bound.value, bound.percent ? "%" : "");
}

std::string_view LimitsOnText(LimitsOn on) {
    switch (on) {
    case LimitsOn::Peak:
        break;
    case LimitsOn::Average:
        return "average";
    case LimitsOn::PeaksMedian:
        return "peaks_median";
    }
    return "peak";
}

std::optional<LimitsOn> ParseLimitsOn(std::string_view text) {
    for (const LimitsOn on : {LimitsOn::Peak, LimitsOn::Average, LimitsOn::PeaksMedian})
        if (text == LimitsOnText(on))
            return on;
    return std::nullopt;
}

} // namespace kantrel
