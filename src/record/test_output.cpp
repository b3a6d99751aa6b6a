#include "record/test_output.h"

#include <fmt/format.h>

#include "core/date_time.h"
#include "core/ports.h"
#include "core/value_text.h"
#include "device/device_parameters.h"
#include "files/data_file_writer.h"
#include "files/test_results_text.h"
#include "measure/format_value.h"

namespace kantrel::record {

namespace {

// The digits the window shows, with a point; "null" (jsonl) or "" (csv) without a value.
std::string PlainValue(const OutputContext& context, std::optional<double> value, std::string_view none) {
    if (!value)
        return std::string(none);
    const auto number = ReadValueText(FormatValue(*value), context.decimalSeparator);
    return number ? number->plain : std::string(none);
}

std::string PlainDrop(std::optional<double> drop, std::string_view none) {
    return drop ? fmt::format("{:.1f}", *drop) : std::string(none);
}

std::string CsvTestLine(const OutputContext& context, const TestResult& r, int utcOffsetSeconds) {
    std::string line = fmt::format(
        "{},{},{},{},{},{},{},{},{}", r.number, FormatIsoTimestamp(r.start, utcOffsetSeconds),
        PlainValue(context, r.peak, ""), r.timeToPeakMs, PlainValue(context, r.breakValue, ""),
        PlainDrop(r.drop, ""), r.durationMs, PlainValue(context, r.mean, ""), CsvField(context.unit));
    if (context.withVerdict)
        line += fmt::format(",{}", r.verdict ? VerdictText(*r.verdict) : std::string_view());
    return line + fmt::format(",{}\r\n", TestEndText(r.end));
}

std::string JsonTestLine(const OutputContext& context, const TestResult& r, int utcOffsetSeconds) {
    std::string line = fmt::format(
        "{{\"type\":\"test\",\"number\":{},\"start\":\"{}\",\"peak\":{},\"timeToPeakMs\":{},\"break\":{},"
        "\"drop\":{},\"durationMs\":{},\"mean\":{}",
        r.number, FormatIsoTimestamp(r.start, utcOffsetSeconds), PlainValue(context, r.peak, "null"),
        r.timeToPeakMs, PlainValue(context, r.breakValue, "null"), PlainDrop(r.drop, "null"), r.durationMs,
        PlainValue(context, r.mean, "null"));
    if (context.withVerdict)
        fmt::format_to(std::back_inserter(line), ",\"verdict\":{}",
                       r.verdict ? JsonString(VerdictText(*r.verdict)) : std::string("null"));
    return line + fmt::format(",\"end\":{},\"unit\":{}}}\n", JsonString(TestEndText(r.end)),
                              JsonString(context.unit));
}

} // namespace

std::string FormatTestHeader(const OutputContext& context) {
    switch (context.format) {
    case OutputFormat::Tsv:
        return TestResultLines({}, context.unit, context.decimalSeparator).front() + "\r\n";
    case OutputFormat::Csv:
        return std::string("number,start,peak,timeToPeakMs,break,drop,durationMs,mean,unit") +
               (context.withVerdict ? ",verdict" : "") + ",end\r\n";
    case OutputFormat::Jsonl:
        break;
    }
    return {};
}

std::string FormatTestLine(const OutputContext& context, const TestResult& result, int utcOffsetSeconds) {
    switch (context.format) {
    case OutputFormat::Tsv:
        return TestResultLines({&result, 1}, context.unit, context.decimalSeparator).back() + "\r\n";
    case OutputFormat::Csv:
        return CsvTestLine(context, result, utcOffsetSeconds);
    case OutputFormat::Jsonl:
        break;
    }
    return JsonTestLine(context, result, utcOffsetSeconds);
}

} // namespace kantrel::record
