/*
 * Writes the data sets as RFC 4180 csv text, one CR LF line per data set, and decides the verdict
 * text and the overload flag of each line. A value text that reads as a number goes out in its
 * plain form; any other text, and the unit and verdict, pass through CsvField.
 */
#include "files/data_set_csv.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>

#include "core/date_time.h"
#include "core/value_text.h"

namespace kantrel {

std::string CsvDataSetHeader(const DataSetExportContext& context) {
    std::string header = "number,timestamp";
    for (const ExportedValue& v : kExportedValues)
        header += std::string(",") + v.name;
    header += ",unit";
    if (context.withVerdict)
        header += ",verdict";
    return header + ",overload\r\n";
}

std::string CsvDataSetLine(const DataSetExportContext& context, const ExportedDataSet& d) {
    const tDataListArray& row = *d.row;
    std::string line = fmt::format("{},{}", d.number, FormatIsoTimestamp(d.time.days, d.time.utcOffsetSeconds));
    for (const ExportedValue& v : kExportedValues) {
        const std::string& text = row.*v.text;
        const auto number = ReadValueText(text, context.decimalSeparator);
        line += ',';
        line += number ? number->plain : CsvField(text);
    }
    line += ',' + CsvField(context.unit);
    if (context.withVerdict)
        line += ',' + CsvField(d.verdict);
    // The overload flag is written as 1 or 0.
    return line + (d.overload ? ",1\r\n" : ",0\r\n");
}

// Only a field holding a comma, a quote, CR or LF is quoted, with each quote doubled: a"b becomes
// "a""b".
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

std::string_view VerdictColumnText(Verdict verdict, bool overload) {
    if (overload && verdict == Verdict::Pass)
        return "OVERLOAD";
    return VerdictText(verdict);
}

// The raw text is always read with "." as its separator, whatever the context's separator is.
bool SaturatedRaw(const std::string& rawText) {
    const auto raw = ReadValueText(rawText, ".");
    return raw && (raw->value >= 32767.0 || raw->value <= -32768.0);
}

// A nominal value of 0 or less, or a NaN value, skips the first test, leaving only the raw check;
// with nominal 50, a value of -50.1 is overloaded since fabs gives 50.1.
bool ValueOverloaded(const tDataListArray& row, double value, double nominalValue) {
    return (nominalValue > 0.0 && std::isfinite(value) && std::fabs(value) > nominalValue) ||
           SaturatedRaw(row.rawText);
}

} // namespace kantrel
