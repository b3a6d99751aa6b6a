/*
 * Reads, checks and writes the bounds of the evaluation window, maps the figure the limits judge
 * to and from its stored name, and converts between decimal multiples of one unit.
 * ParseEvaluationBound reads the number, noting a trailing percent sign, and then hands the bound
 * to EvaluationBoundProblem, which callers can also apply to a bound that was not typed.
 * EvaluationBoundText writes the form the parser reads back. LimitsOnText and ParseLimitsOn share
 * one mapping, so a stored name reads back as the same value.
 */
#include "measure/test_evaluation_settings.h"

#include <cmath>
#include <fmt/format.h>

#include "core/value_text.h"

namespace kantrel {

namespace {

// One prefix and the factor it multiplies the base unit by; the empty prefix stands for the base
// unit itself.
struct UnitPrefix {
    std::string_view text;
    double factor;
};
// The decimal prefixes of the units an instrument shows; micro in both of its spellings.
constexpr UnitPrefix kPrefixes[] = {{"", 1.0},       {"k", 1e3},        {"M", 1e6},           {"m", 1e-3},
                                    {"c", 1e-2},     {"d", 1e-1},       {"\u00b5", 1e-6}, {"\u03bc", 1e-6}};

} // namespace

// Each prefix of `from` splits off a base, and the prefix of `to` that leaves the same base gives
// the factor. For "kN" to "N" the base is "N", `to` uses the empty prefix, and the factor is 1e3 /
// 1 = 1000. For "N" to "kN" it is 1 / 1e3 = 0.001.
std::optional<double> UnitFactor(std::string_view from, std::string_view to) {
    if (from.empty() || to.empty())
        return std::nullopt;
    // Equal texts give 1 even when neither is built from a known prefix.
    if (from == to)
        return 1.0;
    for (const UnitPrefix& f : kPrefixes) {
        // A prefix that is the whole text is skipped, so a bare "m" is tried only as a base with
        // the empty prefix and never as milli of nothing.
        if (!from.starts_with(f.text) || from.size() == f.text.size())
            continue;
        const std::string_view base = from.substr(f.text.size());
        for (const UnitPrefix& t : kPrefixes)
            if (to.size() == t.text.size() + base.size() && to.starts_with(t.text) && to.ends_with(base))
                return f.factor / t.factor;
    }
    // No prefix pair shares a base, as in "N" to "mm".
    return std::nullopt;
}

// The checks run in order and the first one that fails gives the text. A percentage may have
// decimals. Milliseconds must be whole and lie from 0 up to kMaxTestMsLimit; 0 is allowed for both
// kinds.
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
    // Trailing blanks and tabs are ignored, so the percent sign is looked for at the last
    // character that is not blank.
    const auto last = text.find_last_not_of(" \t");
    if (last == std::string_view::npos)
        return {std::nullopt, "The bound of the evaluation window is empty."};
    // Only a '%' at the very end makes a percentage; the number is then read from the text before
    // it.
    const bool percent = text[last] == '%';
    // A comma serves as the decimal separator as well as a point.
    const auto value = ReadValueText(percent ? text.substr(0, last) : text, ",");
    if (!value)
        return {std::nullopt, fmt::format("\"{}\" is neither milliseconds nor a percentage.", text)};
    const EvaluationBound bound{value->value, percent};
    // A value that reads as a number can still be refused here, for example "-5" or "120%".
    if (std::string problem = EvaluationBoundProblem(bound, text); !problem.empty())
        return {std::nullopt, std::move(problem)};
    return {bound, {}};
}

// Writes the value followed by "%" for a percentage, with no space, which is the form
// ParseEvaluationBound reads back.
std::string EvaluationBoundText(const EvaluationBound& bound) {
    return fmt::format("{}{}", bound.value, bound.percent ? "%" : "");
}

std::string_view LimitsOnText(LimitsOn on) {
    // Peak breaks out of the switch to the final return, and that return also covers any value
    // outside the three names.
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

// Tries each of the three values against its name, so this is the exact inverse of LimitsOnText;
// the match is exact, and unknown text gives none.
std::optional<LimitsOn> ParseLimitsOn(std::string_view text) {
    for (const LimitsOn on : {LimitsOn::Peak, LimitsOn::Average, LimitsOn::PeaksMedian})
        if (text == LimitsOnText(on))
            return on;
    return std::nullopt;
}

} // namespace kantrel
