#include "record/output_format.h"

#include <array>
#include <cstdlib>
#include <fmt/format.h>

#include "core/date_time.h"
#include "core/text_encoding.h"
#include "core/value_text.h"
#include "files/data_file_writer.h"

namespace kantrel::record {

namespace {

struct NamedValue {
    const char* name;
    const std::string tDataListArray::*text;
};
constexpr std::array<NamedValue, 5> kValues = {{
    {"value", &tDataListArray::meanText},
    {"min", &tDataListArray::minText},
    {"max", &tDataListArray::maxText},
    {"min_avr", &tDataListArray::minAvrText},
    {"max_avr", &tDataListArray::maxAvrText},
}};

std::string CsvHeader(const OutputContext& context) {
    std::string header = "number,timestamp";
    for (const NamedValue& v : kValues)
        header += std::string(",") + v.name;
    header += ",unit";
    if (context.withVerdict)
        header += ",verdict";
    return header + ",overload\r\n";
}

std::string CsvLine(const OutputContext& context, const OutputDataSet& d) {
    const tDataListArray& row = *d.row;
    std::string line = fmt::format("{},{}", d.number, FormatIsoTimestamp(row.timestamp, d.utcOffsetSeconds));
    for (const NamedValue& v : kValues) {
        const std::string& text = row.*v.text;
        const auto number = ReadValueText(text, context.decimalSeparator);
        line += ',';
        line += number ? number->plain : CsvField(text);
    }
    line += ',' + CsvField(context.unit);
    if (context.withVerdict)
        line += fmt::format(",{}", DataSetVerdictText(d));
    return line + (d.overload ? ",1\r\n" : ",0\r\n");
}

std::string JsonLine(const OutputContext& context, const OutputDataSet& d) {
    const tDataListArray& row = *d.row;
    std::string line = fmt::format("{{\"type\":\"dataset\",\"number\":{},\"timestamp\":\"{}\"", d.number,
                                   FormatIsoTimestamp(row.timestamp, d.utcOffsetSeconds));
    for (const NamedValue& v : kValues) {
        const auto number = ReadValueText(row.*v.text, context.decimalSeparator);
        fmt::format_to(std::back_inserter(line), ",\"{}\":{}", v.name, number ? number->plain : "null");
    }
    line += ",\"unit\":" + JsonString(context.unit);
    if (context.withVerdict)
        fmt::format_to(std::back_inserter(line), ",\"verdict\":\"{}\"", DataSetVerdictText(d));
    return line + (d.overload ? ",\"overload\":true}\n" : ",\"overload\":false}\n");
}

} // namespace

std::string_view DataSetVerdictText(const OutputDataSet& dataSet) {
    if (dataSet.overload && dataSet.verdict == Verdict::Pass)
        return "OVERLOAD";
    return VerdictText(dataSet.verdict);
}

std::string FormatOutputHeader(const OutputContext& context) {
    switch (context.format) {
    case OutputFormat::Tsv:
        return BuildHeaderLine(DataSetCaptions(context.unit), context.sampleRateIndex) + "\r\n";
    case OutputFormat::Csv:
        return CsvHeader(context);
    case OutputFormat::Jsonl:
        break;
    }
    return {};
}

std::string FormatOutputDataSet(const OutputContext& context, const OutputDataSet& dataSet) {
    switch (context.format) {
    case OutputFormat::Tsv:
        return FormatDataSetLine(dataSet.number, *dataSet.row) + "\r\n";
    case OutputFormat::Csv:
        return CsvLine(context, dataSet);
    case OutputFormat::Jsonl:
        break;
    }
    return JsonLine(context, dataSet);
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace kantrel::record
