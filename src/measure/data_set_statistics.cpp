/*
 * Computes the statistics of data sets from the value texts and turns them into lines of text. The
 * accumulator parses each column's text with the decimal separator, feeds a number (or NaN for a
 * text that does not parse) to that column's accumulator, and keeps the most decimals seen and the
 * Value numbers. Take fills in the column results and hands everything over. StatisticsLines
 * formats each figure with its column's decimals and adds the limit lines only when limits were in
 * effect; FormatFixed and FormatLimit print with a point and then put the separator in its place.
 */
#include "measure/data_set_statistics.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "core/value_text.h"
#include "measure/limit_text.h"

namespace kantrel {

namespace {

constexpr int kCapabilityDecimals = 2;
constexpr std::string_view kNoFigure = "-";

// Counts the digits right after the first separator: "12,345" with "," gives 3; a text without the
// separator, or an empty separator, gives 0.
int DecimalsOf(std::string_view text, std::string_view separator) {
    const auto at = separator.empty() ? std::string_view::npos : text.find(separator);
    if (at == std::string_view::npos)
        return 0;
    int decimals = 0;
    for (auto i = at + separator.size(); i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
         ++i)
        ++decimals;
    return decimals;
}

std::string Count(std::size_t n) {
    return std::to_string(n);
}

std::string Figure(const std::optional<double>& value, int decimals, std::string_view separator) {
    return value ? FormatFixed(*value, decimals, separator) : std::string(kNoFigure);
}

void AddLimitLines(std::vector<StatisticsLine>& lines, const DataSetStatistics& s,
                   std::string_view separator) {
    const Limits& limits = *s.limits;
    const Statistics& value = s.columns[0];
    const auto limitText = [&](const std::optional<double>& limit) {
        return limit ? FormatLimit(*limit, separator) : std::string(kNoFigure);
    };
    lines.push_back({"Low limit", {limitText(limits.low)}});
    lines.push_back({"High limit", {limitText(limits.high)}});
    // These counts and Cp, Cpk come from the Value column only, the one the constructor gave
    // limits.
    lines.push_back({"Inside limits", {Count(value.pass)}});
    lines.push_back({"Below low limit", {Count(value.low)}});
    lines.push_back({"Above high limit", {Count(value.high)}});
    lines.push_back({"Cp", {Figure(value.cp, kCapabilityDecimals, separator)}});
    lines.push_back({"Cpk", {Figure(value.cpk, kCapabilityDecimals, separator)}});
}

} // namespace

// A low limit of 5 with no high one gives Limits{5, none}; low 5 with high 3 gives none.
std::optional<Limits> LimitsInEffect(const ValueLimitSettings& s) {
    if (!s.LimitsOn || (!s.LimitLow && !s.LimitHigh))
        return std::nullopt;
    if (s.LimitLow && s.LimitHigh && *s.LimitLow > *s.LimitHigh)
        return std::nullopt;
    return Limits{s.LimitLow, s.LimitHigh};
}

DataSetStatisticsAccumulator::DataSetStatisticsAccumulator(std::string decimalSeparator,
                                                           std::optional<Limits> limits)
    : separator_(std::move(decimalSeparator)) {
    // Only the Value is judged.
    columns_[0] = StatisticsAccumulator(limits.value_or(Limits{}));
    // Kept as nullopt when limits are off, so StatisticsLines leaves out every limit line.
    result_.limits = limits;
}

void DataSetStatisticsAccumulator::Add(const ValueTexts& texts) {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const std::optional<double> value = ParseValueText(texts[c], separator_);
        // NaN marks the text as not a number of its column; it adds no decimals and no entry to
        // values.
        if (!value) {
            columns_[c].Add(std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        columns_[c].Add(*value);
        // The most decimals wins: "1,5" then "2,25" leave 2.
        result_.decimals[c] = std::max(result_.decimals[c], DecimalsOf(texts[c], separator_));
        if (c == 0)
            result_.values.push_back(*value);
    }
}

DataSetStatistics DataSetStatisticsAccumulator::Take() {
    // The column results are filled here only; until Take, result_ holds defaults.
    for (std::size_t c = 0; c < columns_.size(); ++c)
        result_.columns[c] = columns_[c].Result();
    return std::move(result_);
}

std::vector<StatisticsLine> StatisticsLines(const DataSetStatistics& s, std::string_view separator) {
    struct Row {
        std::string_view caption;
        std::string (*cell)(const Statistics&, int decimals, std::string_view separator);
    };
    // Figures of no values at all do not exist: the accumulator's zeros are not shown.
    static const Row kRows[] = {
        {"n", [](const Statistics& c, int, std::string_view) { return Count(c.n); }},
        {"Mean",
         [](const Statistics& c, int d, std::string_view sep) {
             // Means carry one decimal more than the data: with data of 2 decimals, a mean of
             // 12.3456 shows as "12.346".
             return c.n ? FormatFixed(c.mean, d + 1, sep) : std::string(kNoFigure);
         }},
        {"Standard deviation",
         [](const Statistics& c, int d, std::string_view sep) { return Figure(c.stdDev, d + 1, sep); }},
        {"Minimum",
         [](const Statistics& c, int d, std::string_view sep) {
             // Minimum, maximum and range keep the data's own decimals.
             return c.n ? FormatFixed(c.min, d, sep) : std::string(kNoFigure);
         }},
        {"Maximum",
         [](const Statistics& c, int d, std::string_view sep) {
             return c.n ? FormatFixed(c.max, d, sep) : std::string(kNoFigure);
         }},
        {"Range",
         [](const Statistics& c, int d, std::string_view sep) {
             return c.n ? FormatFixed(c.range, d, sep) : std::string(kNoFigure);
         }},
    };
    std::vector<StatisticsLine> lines;
    for (const Row& row : kRows) {
        StatisticsLine line{row.caption, {}};
        for (std::size_t c = 0; c < s.columns.size(); ++c)
            line.cells[c] = row.cell(s.columns[c], s.decimals[c], separator);
        lines.push_back(std::move(line));
    }
    const bool anyInvalid =
        std::any_of(s.columns.begin(), s.columns.end(), [](const Statistics& c) { return c.invalid > 0; });
    // The row appears only when some column has a text that is no number; then each column shows
    // its count, zeros included.
    if (anyInvalid) {
        StatisticsLine line{"Not a number", {}};
        for (std::size_t c = 0; c < s.columns.size(); ++c)
            line.cells[c] = Count(s.columns[c].invalid);
        lines.push_back(std::move(line));
    }
    if (s.limits)
        AddLimitLines(lines, s, separator);
    return lines;
}

std::string FormatFixed(double value, int decimals, std::string_view separator) {
    // A negative count of decimals is printed as 0 decimals.
    std::string text = fmt::format("{:.{}f}", value, std::max(0, decimals));
    // A value that rounds to zero keeps no sign: -0.001 at two decimals prints "-0.00", which
    // becomes "0.00".
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1);
    // Only the first point is replaced; the separator may be longer than one character.
    if (const auto point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, separator);
    return text;
}

std::string FormatLimit(double limit, std::string_view separator) {
    // The limit's text is then given the separator just as FormatFixed does.
    std::string text = LimitSettingText(limit);
    if (const auto point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, separator);
    return text;
}

} // namespace kantrel
