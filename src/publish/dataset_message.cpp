/*
 * Turns a recording's TAB-separated data lines into the JSON objects published to the broker, and
 * also builds the live-values message and the id prefix of a data set. Build checks the line's
 * shape and number field, then appends the time stamp, the five values, the unit, the id, the run
 * and the trace in that order. A DataSetMessageBuilder keeps state between calls: the unit and
 * trace JSON are made once in the constructor, the id start and run text are redone only when the
 * prefix changes, and the ISO text of a second is parsed again only when the date or time text
 * changes.
 */
#include "publish/dataset_message.h"

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <fmt/format.h>
#include <iterator>

#include "core/date_time.h"
#include "core/json_text.h"
#include "core/ports.h"
#include "core/value_text.h"
#include "measure/meas_data.h"
#include "publish/mqtt_topic.h"
#include "recording/recording_file.h"

namespace kantrel {

namespace {

constexpr std::size_t kFields = 9; // number, date, time, ms, five values
constexpr std::array<const char*, 5> kValueNames = {"value", "min", "max", "min_avr", "max_avr"};
constexpr std::string_view kValueCaption = "[Value] = ";

// Splits at TABs into at most `max` fields; the count found.
std::size_t SplitTabs(std::string_view line, std::array<std::string_view, kFields + 1>& fields) {
    // The array has one slot more than kFields, so a line with too many TABs counts 10 and Build
    // rejects it; "a\tb" gives "a","b" and 2, an empty line one empty field and 1.
    std::size_t count = 0;
    while (count < fields.size()) {
        const std::size_t tab = line.find('\t');
        fields[count++] = line.substr(0, tab);
        if (tab == std::string_view::npos)
            break;
        line.remove_prefix(tab + 1);
    }
    return count;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string RecordingUnit(std::string_view header) {
    std::array<std::string_view, kFields + 1> fields;
    // A header with fewer than five fields, or whose fifth lacks the caption, has no unit;
    // "No\tDate\tTime\tms\t[Value] = N" gives "N".
    if (SplitTabs(header, fields) <= 4 || !fields[4].starts_with(kValueCaption))
        return {};
    return std::string(fields[4].substr(kValueCaption.size()));
}

std::string DataSetIdPrefix(std::string_view serial, std::string_view runId) {
    return fmt::format("{}/{}", BenchTopicLevel(serial), runId);
}

std::string_view RunIdOfIdPrefix(std::string_view idPrefix) {
    const std::size_t slash = idPrefix.rfind('/');
    // A prefix without '/' is taken whole as the run id; "S/r" gives "r".
    return slash == std::string_view::npos ? idPrefix : idPrefix.substr(slash + 1);
}

std::string LiveValuesMessage(const TMeasData& store, std::string_view unit,
                              std::string_view decimalSeparator) {
    std::string json =
        fmt::format("{{\"type\":\"live\",\"timestamp\":\"{}\"",
                    FormatIsoTimestamp(store.sampleTime, LocalUtcOffsetSeconds(store.sampleTime)));
    const std::string texts[] = {store.GetMeanText(), store.GetMinText(), store.GetMaxText(),
                                 store.GetMinAvrText(), store.GetMaxAvrText()};
    for (std::size_t i = 0; i < kValueNames.size(); ++i) {
        // A text ReadValueText cannot read is written as JSON null; a readable one is written
        // unquoted as its plain text.
        const auto value = ReadValueText(texts[i], decimalSeparator);
        fmt::format_to(std::back_inserter(json), ",\"{}\":{}", kValueNames[i], value ? value->plain : "null");
    }
    return json + ",\"unit\":" + JsonString(unit) + '}';
}

namespace {

std::string TraceJson(const RecordingTrace& trace) {
    // An empty trace text becomes null rather than an empty string.
    const auto textOrNull = [](const std::string& text) { return text.empty() ? "null" : JsonString(text); };
    return fmt::format(",\"part\":{},\"station\":{},\"operator\":{}", textOrNull(trace.part),
                       textOrNull(trace.station), textOrNull(trace.operatorName));
}

} // namespace

DataSetMessageBuilder::DataSetMessageBuilder(std::string unit, std::string decimalSeparator,
                                             const RegionalSettings* regional, const RecordingTrace& trace)
    : unitJson_(JsonString(unit)), decimalSeparator_(std::move(decimalSeparator)), regional_(regional),
      traceJson_(TraceJson(trace)) {}

namespace {

// An instant as AppendMeasuredInstant writes it: "2025-03-30T03:00:00.001+02:00".
bool IsInstantText(std::string_view text) {
    constexpr std::string_view kShape = "0000-00-00T00:00:00.000+00:00";
    if (text.size() != kShape.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // '0' in the shape stands for any digit, '+' for '+' or '-', and every other character
        // must match exactly; "...001-05:00" passes, a text ending in "Z" fails on length.
        if (kShape[i] == '0'   ? !digit
            : kShape[i] == '+' ? text[i] != '+' && text[i] != '-'
                               : text[i] != kShape[i])
            return false;
    }
    return true;
}

} // namespace

void DataSetMessageBuilder::AppendTimestamp(std::string& json, std::string_view instant,
                                            std::string_view date, std::string_view time,
                                            std::string_view ms) {
    // An empty instant marks a line of an older version.
    if (instant.empty())
        return AppendRebuiltTimestamp(json, date, time, ms);
    // A malformed instant is written as null, so its text never goes into a JSON string unchecked.
    if (!IsInstantText(instant)) {
        json += "null";
        return;
    }
    json += '"';
    json += instant;
    json += '"';
}

// A line of an older version has only the local date and time texts. They change once a
// second: each second is read and formatted once, and its milliseconds are written into a
// copy of that text.
void DataSetMessageBuilder::AppendRebuiltTimestamp(std::string& json, std::string_view date,
                                                   std::string_view time, std::string_view ms) {
    if (date != lastDate_ || time != lastTime_) {
        lastDate_ = date;
        lastTime_ = time;
        secondText_.clear();
        // When regional_ is null, the process's regional() settings are used. If the text cannot
        // be parsed, secondText_ stays empty and every line of that second gets null.
        if (const auto days =
                (regional_ ? *regional_ : regional()).ParseDateTime(lastDate_ + ' ' + lastTime_))
            secondText_ = FormatIsoTimestamp(*days, LocalUtcOffsetSeconds(*days));
    }
    int milliseconds = 0;
    const std::string_view digits = Trimmed(ms);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), milliseconds);
    const std::size_t dot = secondText_.find('.');
    // The milliseconds must be digits only (spaces trimmed) in 0..999, and the second text must
    // have three characters after its '.'.
    if (dot == std::string::npos || secondText_.size() < dot + 4 || ec != std::errc() ||
        end != digits.data() + digits.size() || milliseconds < 0 || milliseconds > 999) {
        json += "null";
        return;
    }
    json += '"';
    // The offset of the first millisecond digit in json, taken before secondText_ is appended.
    const std::size_t at = json.size() + dot + 1;
    json += secondText_;
    // Overwrites the three placeholder digits in place; ms " 7" turns ".000" into ".007".
    fmt::format_to(json.begin() + static_cast<std::ptrdiff_t>(at), "{:03}", milliseconds);
    json += '"';
}

// The id's text up to the line number: `idPrefix` as a JSON string, without its closing quote.
const std::string& DataSetMessageBuilder::IdJsonStart(std::string_view idPrefix) {
    if (idPrefix != idPrefix_) {
        idPrefix_ = idPrefix;
        idJsonStart_ = JsonString(idPrefix_);
        // The closing quote of the JSON string is replaced by '/', so the line number and a quote
        // can follow; "S/r" becomes "\"S/r/".
        idJsonStart_.back() = '/';
        runJson_ = ",\"run\":" + JsonString(RunIdOfIdPrefix(idPrefix_));
    }
    return idJsonStart_;
}

std::optional<std::string> DataSetMessageBuilder::Build(std::string_view line, std::string_view idPrefix,
                                                        std::int64_t lineNumber) {
    std::array<std::string_view, kFields + 1> fields;
    // Header lines, blank lines and lines with any other number of fields are not data lines.
    if (SplitTabs(line, fields) != kFields)
        return std::nullopt;
    std::int64_t number = 0;
    const NumberField numberField = SplitNumberField(Trimmed(fields[0]));
    const std::string_view numberText = numberField.number;
    const auto [end, ec] = std::from_chars(numberText.data(), numberText.data() + numberText.size(), number);
    // The number must fill the whole number text and be at least 1.
    if (ec != std::errc() || end != numberText.data() + numberText.size() || number < 1)
        return std::nullopt;

    // Built by appending: at a thousand data sets a second this is the publisher's own work.
    std::string json;
    // The 160 bytes cover the fixed keys and the numbers.
    json.reserve(line.size() + unitJson_.size() + idPrefix.size() + traceJson_.size() + 160);
    json += "{\"type\":\"dataset\",\"number\":";
    fmt::format_to(std::back_inserter(json), "{}", number);
    json += ",\"timestamp\":";
    AppendTimestamp(json, numberField.instant, fields[1], fields[2], fields[3]);
    for (std::size_t i = 0; i < kValueNames.size(); ++i) {
        const auto value = ReadValueText(fields[4 + i], decimalSeparator_);
        json += ",\"";
        json += kValueNames[i];
        json += "\":";
        json += value ? std::string_view(value->plain) : std::string_view("null");
    }
    json += ",\"unit\":";
    json += unitJson_;
    json += ",\"id\":";
    json += IdJsonStart(idPrefix);
    // The line number and the closing quote complete the id string that IdJsonStart opened.
    fmt::format_to(std::back_inserter(json), "{}\"", lineNumber);
    json += runJson_;
    json += traceJson_;
    json += '}';
    return json;
}

} // namespace kantrel
