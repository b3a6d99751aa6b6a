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

std::string JsonLine(const OutputContext& context, const OutputDataSet& d) {
    const tDataListArray& row = *d.row;
    std::string line = fmt::format("{{\"type\":\"dataset\",\"number\":{},\"timestamp\":\"{}\"", d.number,
                                   FormatIsoTimestamp(d.time.days, d.time.utcOffsetSeconds));
    for (const ExportedValue& v : kExportedValues) {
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
    return VerdictColumnText(dataSet.verdict, dataSet.overload);
}

ExportedDataSet ExportOf(const OutputDataSet& dataSet) {
    return {dataSet.number, dataSet.row, dataSet.time, DataSetVerdictText(dataSet), dataSet.overload};
}

DataSetExportContext ExportContextOf(const OutputContext& context) {
    return {context.unit, context.decimalSeparator, context.withVerdict};
}

std::string FormatOutputHeader(const OutputContext& context) {
    switch (context.format) {
    case OutputFormat::Tsv:
        return BuildHeaderLine(DataSetCaptions(context.unit), context.sampleRateIndex) + "\r\n";
    case OutputFormat::Csv:
        return CsvDataSetHeader(ExportContextOf(context));
    case OutputFormat::Jsonl:
    case OutputFormat::Xlsx:
        break;
    }
    return {};
}

std::string FormatOutputDataSet(const OutputContext& context, const OutputDataSet& dataSet) {
    switch (context.format) {
    case OutputFormat::Tsv:
        return FormatDataSetLine(dataSet.number, *dataSet.row) + "\r\n";
    case OutputFormat::Csv:
        return CsvDataSetLine(ExportContextOf(context), ExportOf(dataSet));
    case OutputFormat::Jsonl:
        return JsonLine(context, dataSet);
    case OutputFormat::Xlsx:
        break;
    }
    return {};
}

} // namespace kantrel::record
