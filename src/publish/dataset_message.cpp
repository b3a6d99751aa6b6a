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
#include "files/recording_file.h"
#include "measure/meas_data.h"

namespace kantrel {

namespace {

constexpr std::size_t kFields = 9; // number, date, time, ms, five values
constexpr std::array<const char*, 5> kValueNames = {"value", "min", "max", "min_avr", "max_avr"};
constexpr std::string_view kValueCaption = "[Value] = ";

// Splits at TABs into at most `max` fields; the count found.
std::size_t SplitTabs(std::string_view line, std::array<std::string_view, kFields + 1>& fields) {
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
    if (SplitTabs(header, fields) <= 4 || !fields[4].starts_with(kValueCaption))
        return {};
    return std::string(fields[4].substr(kValueCaption.size()));
}

std::string DataSetIdPrefix(std::string_view serial, std::string_view recordingName) {
    return fmt::format("{}/{}", Trimmed(serial), RecordingCompanionName(recordingName, ""));
}

std::string LiveValuesMessage(const TMeasData& store, std::string_view unit, std::string_view decimalSeparator) {
    std::string json = fmt::format("{{\"type\":\"live\",\"timestamp\":\"{}\"",
                                   FormatIsoTimestamp(store.sampleTime, LocalUtcOffsetSeconds(store.sampleTime)));
    const std::string texts[] = {store.GetMeanText(), store.GetMinText(), store.GetMaxText(), store.GetMinAvrText(),
                                 store.GetMaxAvrText()};
    for (std::size_t i = 0; i < kValueNames.size(); ++i) {
        const auto value = ReadValueText(texts[i], decimalSeparator);
        fmt::format_to(std::back_inserter(json), ",\"{}\":{}", kValueNames[i], value ? value->plain : "null");
    }
    return json + ",\"unit\":" + JsonString(unit) + '}';
}

DataSetMessageBuilder::DataSetMessageBuilder(std::string unit, std::string decimalSeparator,
                                             const RegionalSettings* regional)
    : unit_(std::move(unit)), decimalSeparator_(std::move(decimalSeparator)), regional_(regional) {}

std::optional<double> DataSetMessageBuilder::Timestamp(std::string_view date, std::string_view time,
                                                       std::string_view ms) {
    const std::string dateTime = fmt::format("{} {}", date, time);
    if (dateTime != lastDateTime_) {
        lastDateTime_ = dateTime;
        lastDays_ = (regional_ ? *regional_ : regional()).ParseDateTime(dateTime);
    }
    int milliseconds = 0;
    const std::string_view digits = Trimmed(ms);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), milliseconds);
    if (!lastDays_ || ec != std::errc() || end != digits.data() + digits.size() || milliseconds < 0 ||
        milliseconds > 999)
        return std::nullopt;
    return *lastDays_ + milliseconds / 86'400'000.0;
}

std::optional<std::string> DataSetMessageBuilder::Build(std::string_view line, std::string_view idPrefix,
                                                        std::int64_t lineNumber) {
    std::array<std::string_view, kFields + 1> fields;
    if (SplitTabs(line, fields) != kFields)
        return std::nullopt;
    std::int64_t number = 0;
    const std::string_view numberText = Trimmed(fields[0]);
    const auto [end, ec] = std::from_chars(numberText.data(), numberText.data() + numberText.size(), number);
    if (ec != std::errc() || end != numberText.data() + numberText.size() || number < 1)
        return std::nullopt;

    std::string json = fmt::format("{{\"type\":\"dataset\",\"number\":{},\"timestamp\":", number);
    if (const auto days = Timestamp(fields[1], fields[2], fields[3])) {
        const auto hour = static_cast<std::int64_t>(std::floor(*days * 24.0));
        if (hour != offsetHour_) {
            offsetHour_ = hour;
            offsetSeconds_ = LocalUtcOffsetSeconds(*days);
        }
        json += '"' + FormatIsoTimestamp(*days, offsetSeconds_) + '"';
    } else {
        json += "null";
    }
    for (std::size_t i = 0; i < kValueNames.size(); ++i) {
        const auto value = ReadValueText(fields[4 + i], decimalSeparator_);
        fmt::format_to(std::back_inserter(json), ",\"{}\":{}", kValueNames[i], value ? value->plain : "null");
    }
    json += ",\"unit\":" + JsonString(unit_);
    json += ",\"id\":" + JsonString(fmt::format("{}/{}", idPrefix, lineNumber));
    return json + '}';
}

} // namespace kantrel
