/*
 * Renders test results as TAB-separated table lines and as flat JSON lines, and reads those JSON
 * lines back. For the table, TestColumnsOf or SavedTestColumnsOf picks the optional column groups;
 * TestResultCaptions and TestResultCells then build captions and cells in the same order, and
 * TestResultLines joins them. SaveTestResults writes those lines with CRLF ends, and
 * SaveTestSeries adds the curve files in a folder beside the results file. TestResultJson writes
 * one object per test and PublishedTestJson extends it with trace keys. ParseTestResultJson reads
 * such an object back through a small reader that accepts only strings, numbers, null and the two
 * booleans.
 */
#include "files/test_results_text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <system_error>

#include "core/date_time.h"
#include "core/file_paths.h"
#include "core/json_text.h"
#include "core/ports.h"
#include "core/value_text.h"
#include "files/data_file_writer.h"
#include "files/test_curve_file.h"
#include "measure/data_set_statistics.h"
#include "measure/format_value.h"

namespace kantrel {

namespace {

// An empty unit leaves the caption bare; unit "N" turns "Peak" into "Peak [N]".
std::string WithUnit(std::string_view caption, std::string_view unit) {
    return unit.empty() ? std::string(caption) : fmt::format("{} [{}]", caption, unit);
}

// Separators go only between cells: two cells give one TAB and no trailing TAB, and no cells give
// an empty line.
std::string JoinTabs(const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        if (k > 0)
            line += '\t';
        line += cells[k];
    }
    return line;
}

// A missing value becomes an empty cell, so the row keeps one cell per caption.
std::string ValueCell(const std::optional<double>& value) {
    return value ? FormatValue(*value) : std::string();
}

// A part as one cell: a TAB or a line break in it would split the line.
std::string PartCell(std::string_view part) {
    std::string cell(part);
    std::replace_if(
        cell.begin(), cell.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    return cell;
}

} // namespace

// True as soon as one result has a non-empty part; the Part column is then shown for every row.
bool AnyPartNamed(std::span<const TestResult> results) {
    return std::any_of(results.begin(), results.end(), [](const TestResult& r) { return !r.part.empty(); });
}

// The evaluation group is always on here. The part and per-width groups appear only if some result
// needs them, so each group is present for every row or for none.
TestColumns TestColumnsOf(std::span<const TestResult> results) {
    const bool perWidth = std::any_of(results.begin(), results.end(), [](const TestResult& r) {
        return r.evaluation.peakPerWidth.has_value();
    });
    return {AnyPartNamed(results), true, perWidth};
}

// Saved tables add the judgement group once any result carries the judgement it was checked with.
TestColumns SavedTestColumnsOf(std::span<const TestResult> results) {
    TestColumns columns = TestColumnsOf(results);
    columns.judgement = std::any_of(results.begin(), results.end(),
                                    [](const TestResult& r) { return r.judgedBy.has_value(); });
    return columns;
}

// These three overloads build a TestColumns with only the part flag given; the other groups keep
// the struct's defaults.
std::vector<std::string> TestResultCaptions(std::string_view unit, bool withPart) {
    return TestResultCaptions(unit, TestColumns{withPart});
}

std::vector<std::string> TestResultCells(const TestResult& r, std::string_view separator, bool withPart) {
    return TestResultCells(r, separator, TestColumns{withPart});
}

std::vector<std::string> TestResultLines(std::span<const TestResult> results, std::string_view unit,
                                         std::string_view separator, bool withPart) {
    return TestResultLines(results, unit, separator, TestColumns{withPart});
}

// Captions and cells must be built from the same columns value. The order is Test, then Part if
// shown, the fixed columns up to End, then evaluation, per-width, Verdict and judgement.
// TestResultCells inserts at exactly the same places.
std::vector<std::string> TestResultCaptions(std::string_view unit, const TestColumns& columns) {
    std::vector<std::string> captions{"Test",
                                      "Date",
                                      "Time",
                                      "ms",
                                      WithUnit("Peak", unit),
                                      "Time to peak (ms)",
                                      WithUnit("Break", unit),
                                      "Drop (%)",
                                      "Duration (ms)",
                                      WithUnit("Mean", unit),
                                      "End"};
    // Inserted at index 1, right after Test, matching the cell that TestResultCells inserts there.
    if (columns.part)
        captions.insert(captions.begin() + 1, "Part");
    if (columns.evaluation)
        captions.insert(captions.end(),
                        {WithUnit("Average", unit), WithUnit("Minimum", unit), WithUnit("Maximum", unit),
                         "Peaks", WithUnit("Peaks median", unit), WithUnit("Peaks mean", unit)});
    if (columns.perWidth) {
        // Per-width values are per millimetre. Unit "N" gives "Peak/width [N/mm]", and an empty
        // unit gives "Peak/width [/mm]", since "/mm" is never empty.
        const std::string perMm = fmt::format("{}/mm", unit);
        captions.insert(captions.end(), {WithUnit("Peak/width", perMm), WithUnit("Average/width", perMm)});
    }
    captions.push_back("Verdict");
    if (columns.judgement) {
        const std::vector<std::string> judgement = TestJudgementCaptions(unit);
        captions.insert(captions.end(), judgement.begin(), judgement.end());
    }
    return captions;
}

std::vector<std::string> TestResultCells(const TestResult& r, std::string_view separator,
                                         const TestColumns& columns) {
    // r.start counts in days. Its milliseconds go to the separate ms column, padded to three
    // digits, so 5 ms reads "005".
    const CivilDateTime start = DecodeDateTime(r.start);
    const RegionalSettings& formats = regional();
    std::vector<std::string> cells{std::to_string(r.number),
                                   formats.FormatShortDate(start),
                                   formats.FormatLongTime(start),
                                   fmt::format("{:03}", start.millisecond),
                                   FormatValue(r.peak),
                                   std::to_string(r.timeToPeakMs),
                                   r.breakValue ? FormatValue(*r.breakValue) : std::string(),
                                   r.drop ? FormatFixed(*r.drop, 1, separator) : std::string(),
                                   std::to_string(r.durationMs),
                                   FormatValue(r.mean),
                                   std::string(TestEndText(r.end))};
    if (columns.part)
        cells.insert(cells.begin() + 1, PartCell(r.part));
    const TestEvaluation& e = r.evaluation;
    if (columns.evaluation)
        cells.insert(cells.end(), {ValueCell(e.average), ValueCell(e.minimum), ValueCell(e.maximum),
                                   e.peaksCount ? std::to_string(*e.peaksCount) : std::string(),
                                   ValueCell(e.peaksMedian), ValueCell(e.peaksMean)});
    if (columns.perWidth)
        cells.insert(cells.end(), {PerWidthText(e.peakPerWidth, r.peak, separator, ""),
                                   PerWidthText(e.averagePerWidth, e.average, separator, "")});
    // A test without a verdict still gets its Verdict cell, left empty.
    cells.push_back(r.verdict ? std::string(VerdictText(*r.verdict)) : std::string());
    if (columns.judgement) {
        const std::vector<std::string> judgement = TestJudgementCells(r.judgedBy, separator);
        cells.insert(cells.end(), judgement.begin(), judgement.end());
    }
    return cells;
}

// Eight captions. TestJudgementCells relies on this count to give an unjudged test the same number
// of empty cells.
std::vector<std::string> TestJudgementCaptions(std::string_view unit) {
    return {"Limits apply to",
            WithUnit("Low limit", unit),
            WithUnit("High limit", unit),
            WithUnit("Low limit of the break", unit),
            WithUnit("High limit of the break", unit),
            "Evaluation start",
            "Evaluation end",
            "Sample width (mm)"};
}

namespace {

// A setting as entered, shortest form ("250", "0.5"), with the decimal separator given.
std::string SettingText(std::optional<double> value, std::string_view separator) {
    // fmt's default format writes the shortest text that reads back as the same double: 250 gives
    // "250" and 0.5 gives "0.5". Only then is the point swapped for the separator, for example
    // "0,5".
    if (!value)
        return {};
    std::string text = fmt::format("{}", *value);
    if (const auto point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, separator);
    return text;
}

std::string BoundText(const std::optional<EvaluationBound>& bound, std::string_view separator) {
    // The same point-to-separator swap as SettingText, applied to the bound's own text.
    if (!bound)
        return {};
    std::string text = EvaluationBoundText(*bound);
    if (const auto point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, separator);
    return text;
}

} // namespace

std::vector<std::string> TestJudgementCells(const std::optional<TestJudgement>& judgement,
                                            std::string_view separator) {
    // An unjudged test still fills all judgement columns with empty cells, so the row stays
    // aligned under its captions.
    if (!judgement)
        return std::vector<std::string>(TestJudgementCaptions("").size());
    const TestJudgement& j = judgement.value();
    return {std::string(LimitsOnText(j.limitsOn)),      SettingText(j.limits.low, separator),
            SettingText(j.limits.high, separator),      SettingText(j.breakLimits.low, separator),
            SettingText(j.breakLimits.high, separator), BoundText(j.windowStart, separator),
            BoundText(j.windowEnd, separator),          SettingText(j.widthMm, separator)};
}

std::vector<std::string> TestResultLines(std::span<const TestResult> results, std::string_view unit,
                                         std::string_view separator, const TestColumns& columns) {
    // The caption row comes first; every result row uses the same columns, so its cells line up
    // under it.
    std::vector<std::string> lines{JoinTabs(TestResultCaptions(unit, columns))};
    for (const TestResult& r : results)
        lines.push_back(JoinTabs(TestResultCells(r, separator, columns)));
    return lines;
}

// Formats the value as the table does, then reads that text back through ReadValueText to take its
// plain form. A missing value, or a text that does not read back, yields `none`.
std::string PlainTestValue(std::optional<double> value, std::string_view separator, std::string_view none) {
    if (!value)
        return std::string(none);
    const auto number = ReadValueText(FormatValue(*value), separator);
    return number ? number->plain : std::string(none);
}

std::string PerWidthText(std::optional<double> perWidth, std::optional<double> force,
                         std::string_view separator, std::string_view none) {
    // A missing or non-finite quotient, such as one from a zero width, yields `none`.
    if (!perWidth || !std::isfinite(*perWidth))
        return std::string(none);
    // Decimals follow the force: three more than ValueDecimals gives for it. A force with 1
    // decimal yields a per-width text like "12.3456". Without a force, the quotient itself
    // decides. A negative count falls back to nine significant digits.
    const int forceDecimals = ValueDecimals(force.value_or(*perWidth));
    std::string text = forceDecimals < 0 ? fmt::format("{:.9g}", *perWidth)
                                         : fmt::format("{:.{}f}", *perWidth, forceDecimals + 3);
    if (const auto point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, separator);
    return text;
}

std::string PlainTestDrop(std::optional<double> drop, std::string_view none) {
    // Always one decimal and a point, whatever the table's separator: 12.34 gives "12.3".
    return drop ? fmt::format("{:.1f}", *drop) : std::string(none);
}

namespace {

std::string JsonNumberOrNull(std::optional<double> value) {
    // JSON has no NaN or infinity, so a non-finite value becomes null, like a missing one.
    return value && std::isfinite(*value) ? fmt::format("{}", *value) : std::string("null");
}

std::string JsonBoundOrNull(const std::optional<EvaluationBound>& bound) {
    return bound ? JsonString(EvaluationBoundText(*bound)) : std::string("null");
}

// New keys go after the others: a reader that knows only those reads the line as before.
void AppendJudgementJson(std::string& json, const TestJudgement& j) {
    // These keys match the ones JudgementOf reads back. Each is prefixed with a comma because it
    // extends an object that is already open.
    fmt::format_to(std::back_inserter(json),
                   ",\"limits_on\":{},\"limit_low\":{},\"limit_high\":{},\"break_limit_low\":{},"
                   "\"break_limit_high\":{},\"evaluation_start\":{},\"evaluation_end\":{},\"width_mm\":{}",
                   JsonString(LimitsOnText(j.limitsOn)), JsonNumberOrNull(j.limits.low),
                   JsonNumberOrNull(j.limits.high), JsonNumberOrNull(j.breakLimits.low),
                   JsonNumberOrNull(j.breakLimits.high), JsonBoundOrNull(j.windowStart),
                   JsonBoundOrNull(j.windowEnd), JsonNumberOrNull(j.widthMm));
}

} // namespace

std::string TestResultJson(const TestResult& r, const TestJsonContext& context) {
    const std::string_view separator = context.decimalSeparator;
    // Keys come in a fixed order. Numbers go through PlainTestValue with the context's separator,
    // and anything missing becomes null. The start carries the context's UTC offset in ISO form.
    std::string json = fmt::format(
        "{{\"type\":\"test\",\"number\":{},\"start\":\"{}\",\"peak\":{},\"timeToPeakMs\":{},\"break\":{},"
        "\"drop\":{},\"durationMs\":{},\"mean\":{}",
        r.number, FormatIsoTimestamp(r.start, context.utcOffsetSeconds),
        PlainTestValue(r.peak, separator, "null"), r.timeToPeakMs,
        PlainTestValue(r.breakValue, separator, "null"), PlainTestDrop(r.drop, "null"), r.durationMs,
        PlainTestValue(r.mean, separator, "null"));
    // The verdict key appears only when the context asks for it. Without the key, a parsed line
    // has no verdict.
    if (context.withVerdict)
        fmt::format_to(std::back_inserter(json), ",\"verdict\":{}",
                       r.verdict ? JsonString(VerdictText(*r.verdict)) : std::string("null"));
    fmt::format_to(std::back_inserter(json), ",\"end\":{},\"unit\":{}", JsonString(TestEndText(r.end)),
                   JsonString(context.unit));
    // The part key is written only for a named part, and the parser leaves the part empty when the
    // key is missing.
    if (!r.part.empty())
        fmt::format_to(std::back_inserter(json), ",\"part\":{}", JsonString(r.part));
    const TestEvaluation& e = r.evaluation;
    fmt::format_to(std::back_inserter(json),
                   ",\"average\":{},\"minimum\":{},\"maximum\":{},\"peaks_count\":{},\"peaks_median\":{},"
                   "\"peaks_mean\":{}",
                   PlainTestValue(e.average, separator, "null"), PlainTestValue(e.minimum, separator, "null"),
                   PlainTestValue(e.maximum, separator, "null"),
                   e.peaksCount ? std::to_string(*e.peaksCount) : std::string("null"),
                   PlainTestValue(e.peaksMedian, separator, "null"),
                   PlainTestValue(e.peaksMean, separator, "null"));
    // The per-width keys appear only when peakPerWidth is set. They are always written with a
    // point, as JSON numbers need, whatever the table separator.
    if (e.peakPerWidth)
        fmt::format_to(std::back_inserter(json),
                       ",\"peak_per_width\":{},\"average_per_width\":{},\"per_width_unit\":{}",
                       PerWidthText(e.peakPerWidth, r.peak, ".", "null"),
                       PerWidthText(e.averagePerWidth, e.average, ".", "null"),
                       JsonString(fmt::format("{}/mm", context.unit)));
    // Judgement keys need both the context's consent and a stored judgement. Without them,
    // JudgementOf finds no limits_on and reads no judgement.
    if (context.withJudgement && r.judgedBy)
        AppendJudgementJson(json, *r.judgedBy);
    return json + '}';
}

std::string PublishedTestJson(const TestResult& result, const TestJsonContext& context,
                              const TestTrace& trace) {
    // An empty station or operator name is written as null, not as an empty string.
    const auto textOrNull = [](std::string_view text) { return text.empty() ? "null" : JsonString(text); };
    const auto limit = [](const std::optional<double>& value) {
        return value ? fmt::format("{}", *value) : std::string("null");
    };
    // limits_on is named only when either pair of limits reports Any(); otherwise it is written as
    // null.
    const bool limited = trace.limits.Any() || trace.breakLimits.Any();
    std::string json = TestResultJson(result, context);
    // TestResultJson always ends with '}', so dropping the last character reopens the object for
    // more keys.
    json.pop_back(); // its closing brace
    fmt::format_to(std::back_inserter(json), ",\"station\":{},\"operator\":{}", textOrNull(trace.station),
                   textOrNull(trace.operatorName));
    // A line that already names the test's own judgement names its limits there.
    if (!(context.withJudgement && result.judgedBy))
        fmt::format_to(std::back_inserter(json),
                       ",\"limits_on\":{},\"limit_low\":{},\"limit_high\":{},\"break_limit_low\":{},"
                       "\"break_limit_high\":{}",
                       limited ? JsonString(LimitsOnText(trace.limitsOn)) : std::string("null"),
                       limit(trace.limits.low), limit(trace.limits.high), limit(trace.breakLimits.low),
                       limit(trace.breakLimits.high));
    // pass is true only for a Pass verdict, false for any other verdict, and null without one. The
    // doubled braces in the format string write the object's closing brace.
    fmt::format_to(std::back_inserter(json), ",\"pass\":{}}}",
                   !result.verdict                    ? "null"
                   : *result.verdict == Verdict::Pass ? "true"
                                                      : "false");
    return json;
}

namespace {

// The values of a flat JSON object as TestResultJson writes it: strings, numbers, null.
struct JsonValue {
    // Kind tells whether number or text holds the value. Null also stands for true and false,
    // which the reader reads past.
    enum class Kind { Null, Number, String } kind = Kind::Null;
    double number = 0.0;
    std::string text;
};
using JsonFields = std::map<std::string, JsonValue, std::less<>>;

// Reads exactly one flat JSON object, with at_ advancing through text_. Nested objects or arrays
// fail, and anything but blanks after the closing brace rejects the whole line.
class FlatJsonReader {
public:
    explicit FlatJsonReader(std::string_view text) : text_(text) {}

    // A duplicate key keeps its last value, since each assignment overwrites the map entry.
    std::optional<JsonFields> Object() {
        JsonFields fields;
        if (!Take('{'))
            return std::nullopt;
        // "{}" gives an empty map, but only when nothing but blanks follows.
        if (Take('}'))
            return End() ? std::optional(fields) : std::nullopt;
        // After a comma another key must follow, so a trailing comma as in {"a":1,} fails.
        do {
            std::optional<std::string> key = String();
            if (!key || !Take(':'))
                return std::nullopt;
            std::optional<JsonValue> value = Value();
            if (!value)
                return std::nullopt;
            fields[std::move(*key)] = std::move(*value);
        } while (Take(','));
        if (!Take('}') || !End())
            return std::nullopt;
        return fields;
    }

private:
    // Line breaks are not skipped. A '\n' inside the text makes the next Take or End fail.
    void SkipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r'))
            ++at_;
    }
    bool Take(char c) {
        SkipBlanks();
        if (at_ >= text_.size() || text_[at_] != c)
            return false;
        ++at_;
        return true;
    }
    bool End() {
        SkipBlanks();
        return at_ == text_.size();
    }
    std::optional<std::string> String() {
        SkipBlanks();
        // The string is read by ReadJsonString, which is handed the current position; a malformed
        // string yields none and fails the object.
        return ReadJsonString(text_, at_);
    }
    std::optional<JsonValue> Value() {
        SkipBlanks();
        if (at_ < text_.size() && text_[at_] == '"') {
            std::optional<std::string> text = String();
            if (!text)
                return std::nullopt;
            return JsonValue{JsonValue::Kind::String, 0.0, std::move(*text)};
        }
        // Keywords are matched as prefixes. Whatever follows must be a comma or the closing brace,
        // or the object fails there.
        if (text_.substr(at_).starts_with("null")) {
            at_ += 4;
            return JsonValue{};
        }
        // A flag (a published test's "pass") is no figure of the test: read past, kept as null.
        for (const std::string_view flag : {std::string_view("true"), std::string_view("false")})
            if (text_.substr(at_).starts_with(flag)) {
                at_ += flag.size();
                return JsonValue{};
            }
        double number = 0.0;
        // from_chars also reads "inf" and "nan", so the finiteness check refuses them. An
        // out-of-range figure such as 1e999 sets ec and fails the line too.
        const auto [end, ec] = std::from_chars(text_.data() + at_, text_.data() + text_.size(), number);
        if (ec != std::errc() || !std::isfinite(number))
            return std::nullopt;
        // Moves the position to the first character that from_chars did not use.
        at_ = static_cast<std::size_t>(end - text_.data());
        return JsonValue{JsonValue::Kind::Number, number, {}};
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The map's transparent comparator lets find take a string_view without building a string. A key
// of another kind than asked for counts as absent, so a key written as null reads like a missing
// one.
const JsonValue* Field(const JsonFields& fields, std::string_view key, JsonValue::Kind kind) {
    const auto found = fields.find(key);
    return found != fields.end() && found->second.kind == kind ? &found->second : nullptr;
}

std::optional<double> NumberField(const JsonFields& fields, std::string_view key) {
    const JsonValue* value = Field(fields, key, JsonValue::Kind::Number);
    return value ? std::optional(value->number) : std::nullopt;
}

// A whole number of the line; none when it is missing or no whole number.
std::optional<std::int64_t> WholeField(const JsonFields& fields, std::string_view key) {
    // Only integral numbers within ±9e15 become int64; doubles still hold every integer exactly
    // there. 12.5 or 1e16 give none.
    const std::optional<double> number = NumberField(fields, key);
    if (!number || *number != std::floor(*number) || std::abs(*number) > 9.0e15)
        return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

// The local date-time of "2025-12-09T12:00:00.001+01:00".
std::optional<double> LocalDateTimeOf(const std::string& iso) {
    // All ten fields must match and %n must show that every character was used. A timestamp
    // without the three millisecond digits, or with trailing text, fails. The offset is checked
    // only for its sign and is not applied, so the result is the local clock time as written.
    CivilDateTime t;
    char sign = 0;
    int offsetHours = 0, offsetMinutes = 0, used = 0;
    if (std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d%n", &t.year, &t.month, &t.day, &t.hour,
                    &t.minute, &t.second, &t.millisecond, &sign, &offsetHours, &offsetMinutes, &used) != 10 ||
        used != static_cast<int>(iso.size()) || (sign != '+' && sign != '-'))
        return std::nullopt;
    // Each field is checked against its own range only: years from 1900, months 1 to 12, days 1 to
    // 31, hours up to 23.
    if (t.year < 1900 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 ||
        t.minute > 59 || t.second > 59 || t.millisecond < 0)
        return std::nullopt;
    return EncodeDateTime(t);
}

std::optional<TestEnd> TestEndOf(std::string_view text) {
    // Reverses TestEndText by trying each listed end. A text matching none makes
    // ParseTestResultJson reject the line.
    for (const TestEnd end :
         {TestEnd::Break, TestEnd::StopLevel, TestEnd::MaxTime, TestEnd::ByHand, TestEnd::Interrupted})
        if (TestEndText(end) == text)
            return end;
    return std::nullopt;
}

std::optional<Verdict> VerdictOf(std::string_view text) {
    // Reverses VerdictText. An unknown text leaves the verdict empty instead of failing the line.
    for (const Verdict verdict : {Verdict::Pass, Verdict::Low, Verdict::High, Verdict::Invalid})
        if (VerdictText(verdict) == text)
            return verdict;
    return std::nullopt;
}

std::optional<EvaluationBound> BoundField(const JsonFields& fields, std::string_view key) {
    const JsonValue* text = Field(fields, key, JsonValue::Kind::String);
    // A bound text that ParseEvaluationBound cannot read is dropped, and the rest of the judgement
    // stays.
    return text ? ParseEvaluationBound(text->text).bound : std::nullopt;
}

// What a test was judged with; none for a line of a version that did not write it.
std::optional<TestJudgement> JudgementOf(const JsonFields& fields) {
    // limits_on decides whether there is a judgement at all. If it is missing, or ParseLimitsOn
    // rejects it, the other judgement keys are ignored.
    const JsonValue* on = Field(fields, "limits_on", JsonValue::Kind::String);
    const std::optional<LimitsOn> limitsOn = on ? ParseLimitsOn(on->text) : std::nullopt;
    if (!limitsOn)
        return std::nullopt;
    TestJudgement j;
    j.limitsOn = *limitsOn;
    j.limits = {NumberField(fields, "limit_low"), NumberField(fields, "limit_high")};
    j.breakLimits = {NumberField(fields, "break_limit_low"), NumberField(fields, "break_limit_high")};
    j.windowStart = BoundField(fields, "evaluation_start");
    j.windowEnd = BoundField(fields, "evaluation_end");
    j.widthMm = NumberField(fields, "width_mm");
    return j;
}

} // namespace

std::optional<ParsedTestJson> ParseTestResultJson(std::string_view line) {
    // A line is rejected whole if it is not a flat object, lacks type "test", start, end or unit,
    // or lacks one of the three whole numbers. It is also rejected if its number falls outside 0
    // to INT_MAX, or if its start or end cannot be read. Every other field is optional.
    const std::optional<JsonFields> fields = FlatJsonReader(line).Object();
    if (!fields)
        return std::nullopt;
    const JsonValue* type = Field(*fields, "type", JsonValue::Kind::String);
    const JsonValue* start = Field(*fields, "start", JsonValue::Kind::String);
    const JsonValue* end = Field(*fields, "end", JsonValue::Kind::String);
    const JsonValue* unit = Field(*fields, "unit", JsonValue::Kind::String);
    const auto number = WholeField(*fields, "number");
    const auto timeToPeak = WholeField(*fields, "timeToPeakMs");
    const auto duration = WholeField(*fields, "durationMs");
    if (!type || type->text != "test" || !start || !end || !unit || !number || !timeToPeak || !duration ||
        *number < 0 || *number > std::numeric_limits<int>::max())
        return std::nullopt;
    const std::optional<double> startTime = LocalDateTimeOf(start->text);
    const std::optional<TestEnd> how = TestEndOf(end->text);
    if (!startTime || !how)
        return std::nullopt;
    ParsedTestJson parsed;
    parsed.unit = unit->text;
    TestResult& r = parsed.result;
    r.number = static_cast<int>(*number);
    r.start = *startTime;
    // A figure that could not be written (not a finite number) reads back as one.
    r.peak = NumberField(*fields, "peak").value_or(std::numeric_limits<double>::quiet_NaN());
    r.timeToPeakMs = *timeToPeak;
    r.breakValue = NumberField(*fields, "break");
    r.drop = NumberField(*fields, "drop");
    r.durationMs = *duration;
    r.mean = NumberField(*fields, "mean").value_or(std::numeric_limits<double>::quiet_NaN());
    r.end = *how;
    // A test cut short has no verdict, also one that an earlier version wrote with one.
    if (const JsonValue* verdict = Field(*fields, "verdict", JsonValue::Kind::String);
        verdict && EndedByItself(r.end))
        r.verdict = VerdictOf(verdict->text);
    if (const JsonValue* part = Field(*fields, "part", JsonValue::Kind::String))
        r.part = part->text;
    TestEvaluation& e = r.evaluation;
    e.average = NumberField(*fields, "average");
    e.minimum = NumberField(*fields, "minimum");
    e.maximum = NumberField(*fields, "maximum");
    // A peak count outside 0 to 1e9 is dropped instead of failing the line, which keeps it within
    // an int.
    if (const auto peaks = WholeField(*fields, "peaks_count"); peaks && *peaks >= 0 && *peaks <= 1000000000)
        e.peaksCount = static_cast<int>(*peaks);
    e.peaksMedian = NumberField(*fields, "peaks_median");
    e.peaksMean = NumberField(*fields, "peaks_mean");
    e.peakPerWidth = NumberField(*fields, "peak_per_width");
    e.averagePerWidth = NumberField(*fields, "average_per_width");
    r.judgedBy = JudgementOf(*fields);
    return parsed;
}

std::string CurvesFolderBeside(const std::string& resultsPath) {
    // "data/run.txt" gives "data/run-curves". In "data/v1.2/run" the dot lies in a folder, so the
    // result is "data/v1.2/run-curves". ".results" gives ".results-curves".
    const std::size_t dot = resultsPath.find_last_of('.');
    // A dot in a folder's name or at the start of the file's name begins no extension.
    const std::size_t nameStart = NameStart(resultsPath);
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    return (hasExtension ? resultsPath.substr(0, dot) : resultsPath) + "-curves";
}

SaveResult SaveTestResults(const std::string& resultsPath, std::span<const TestResult> results,
                           std::string_view unit, std::string_view separator, const FileCalls& calls) {
    // Columns are chosen from the results themselves, so the judgement group appears only when
    // some test carries one. The lines are joined with CRLF and the file is replaced whole.
    return SaveFileReplacing(
        resultsPath, JoinLinesCrLf(TestResultLines(results, unit, separator, SavedTestColumnsOf(results))),
        calls);
}

SaveResult SaveTestSeries(const std::string& resultsPath, std::span<const TestResult> results,
                          std::string_view unit, std::string_view separator) {
    // The results file is written first, so a failure there leaves the curve folder untouched.
    if (SaveResult saved = SaveTestResults(resultsPath, results, unit, separator); !saved)
        return saved;
    const std::string folder = CurvesFolderBeside(resultsPath);
    // A folder that cannot be made yields the cause from MakeFolderForFiles, with ENOTDIR as the
    // error code.
    if (const std::string cause = MakeFolderForFiles(folder); !cause.empty())
        return {false, fmt::format("Cannot save to \"{}\": {}", folder, cause), ENOTDIR};
    // Uses SaveTestCurves' default file calls. Tests without a curve get no file, and the first
    // failed file ends the save.
    return SaveTestCurves(folder, results, std::string(unit));
}

} // namespace kantrel
