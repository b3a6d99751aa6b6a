/*
 * Parses, checks and writes the bounds of the evaluation window, and the names of the LimitsOn
 * choices. ParseEvaluationBound splits the typed text into a number and a percent flag and passes
 * it through EvaluationBoundProblem; EvaluationBoundText writes a bound back with a trailing "%"
 * for a percentage. ParseLimitsOn matches against the texts LimitsOnText gives, so it accepts
 * exactly those names.
 */
#include "settings/test_evaluation_settings.h"

#include <cmath>
#include <fmt/format.h>

#include "core/value_text.h"

namespace kantrel {

// Checks run in order (not a number, negative, percentage over 100, fraction of a ms, longer than
// kMaxTestMsLimit) and the first one that fails names the problem; empty means accepted. "2.5"
// fails on the fraction, "100%" passes, "100.5%" fails.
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
    // Trailing blanks and tabs are ignored; a text of blanks alone counts as empty.
    const auto last = text.find_last_not_of(" \t");
    if (last == std::string_view::npos)
        return {std::nullopt, "The bound of the evaluation window is empty."};
    const bool percent = text[last] == '%';
    // A comma serves as the decimal separator as well as a point.
    const auto value = ReadValueText(percent ? text.substr(0, last) : text, ",");
    if (!value)
        return {std::nullopt, fmt::format("\"{}\" is neither milliseconds nor a percentage.", text)};
    const EvaluationBound bound{value->value, percent};
    if (std::string problem = EvaluationBoundProblem(bound, text); !problem.empty())
        return {std::nullopt, std::move(problem)};
    return {bound, {}};
}

std::string EvaluationBoundText(const EvaluationBound& bound) {
    return fmt::format("{}{}", bound.value, bound.percent ? "%" : "");
}

// Peak falls through to the final return.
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

// The match is exact and case-sensitive: "Peak" is not found and gives nullopt.
std::optional<LimitsOn> ParseLimitsOn(std::string_view text) {
    for (const LimitsOn on : {LimitsOn::Peak, LimitsOn::Average, LimitsOn::PeaksMedian})
        if (text == LimitsOnText(on))
            return on;
    return std::nullopt;
}

} // namespace kantrel
