/*
 * Turns one recorded data set into a line of tsv, csv or jsonl text, and makes the run's header
 * line. FormatOutputDataSet builds each line from scratch. It hands tsv and csv to the data file
 * and csv writers, and builds jsonl itself by reading each value text back into a number.
 * OutputLineWriter::Line gives the same lines for a stream: csv and jsonl are put together in its
 * reused buffer, with a timestamp writer and a cached unit field kept across calls, and
 * AppendPlainValue copies the value texts as digits. Tsv goes through FormatOutputDataSet, and
 * xlsx gets empty text from both paths.
 */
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

// Builds the jsonl object field by field. Each exported value is read back through ReadValueText
// with the run's decimal separator, and a text that yields no number becomes null. The unit is
// quoted by JsonString on every call.
std::string JsonLine(const OutputContext& context, const OutputDataSet& d) {
    const tDataListArray& row = *d.row;
    std::string line = fmt::format("{{\"type\":\"dataset\",\"number\":{},\"timestamp\":\"{}\"", d.number,
                                   FormatIsoTimestamp(d.time.days, d.time.utcOffsetSeconds));
    for (const ExportedValue& v : kExportedValues) {
        // v.text points to the member of the row that holds this column's text, so kExportedValues
        // decides both the order and the names of the value fields.
        const auto number = ReadValueText(row.*v.text, context.decimalSeparator);
        fmt::format_to(std::back_inserter(line), ",\"{}\":{}", v.name, number ? number->plain : "null");
    }
    line += ",\"unit\":" + JsonString(context.unit);
    if (context.withVerdict)
        fmt::format_to(std::back_inserter(line), ",\"verdict\":\"{}\"", DataSetVerdictText(d));
    // The overload flag closes the object, and LF is the only line end here, while tsv and csv end
    // in CR LF.
    return line + (d.overload ? ",\"overload\":true}\n" : ",\"overload\":false}\n");
}

// A value text that is plainly a finite number: [-]digits[.digits], with few enough digits
// that no double overflows or underflows. Anything else is left to ReadValueText.
bool PlainlyFiniteDecimal(std::string_view plain) {
    constexpr std::size_t kSafeDigits = 300;
    // Only a single leading minus is allowed; a '+' must already be gone, as AppendPlainValue
    // makes sure.
    std::size_t i = plain.starts_with('-') ? 1 : 0;
    // digits moves the shared index i past a run of ASCII digits and returns how many it passed,
    // so the two calls read the whole part and then the fraction.
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < plain.size() && plain[i] >= '0' && plain[i] <= '9')
            ++i;
        return i - from;
    };
    const std::size_t whole = digits();
    // An empty whole part rejects ".5" or a lone "-", which are then left to ReadValueText.
    if (whole == 0 || whole > kSafeDigits)
        return false;
    if (i == plain.size())
        return true;
    if (plain[i] != '.')
        return false;
    ++i;
    const std::size_t fraction = digits();
    // A trailing point ("12.") or anything after the fraction fails. Example: "-12.50" gives whole
    // 2 and fraction 2, with i at the end, so it is true.
    return fraction > 0 && fraction <= kSafeDigits && i == plain.size();
}

// Only spaces and tabs are removed from the two ends; any other whitespace stays and makes the
// plain check fail.
std::string_view TrimmedBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool AppendPlainValue(std::string& out, std::string_view text, std::string_view decimalSeparator) {
    // start marks where this value begins in out, so a rejected try can be cut back without
    // touching the fields before it.
    const std::size_t start = out.size();
    const std::string_view trimmed = TrimmedBlanks(text);
    // trimmed is kept apart because the fallback hands ReadValueText the text with its '+' still
    // on.
    text = trimmed;
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // An empty separator would match at position 0, so it counts as none and the text is copied as
    // it is. Only the first match becomes a point: with "," the text " +1,25 " becomes "1.25" and
    // passes the check.
    const auto at = decimalSeparator.empty() ? std::string_view::npos : text.find(decimalSeparator);
    if (at == std::string_view::npos) {
        out += text;
    } else {
        out += text.substr(0, at);
        out += '.';
        out += text.substr(at + decimalSeparator.size());
    }
    if (PlainlyFiniteDecimal(std::string_view(out).substr(start)))
        return true;
    // The text is cut back to start before the fallback, so a failure leaves out exactly as it
    // came in.
    out.resize(start);
    const auto number = ReadValueText(trimmed, decimalSeparator);
    if (number)
        out += number->plain;
    return number.has_value();
}

std::string_view OutputLineWriter::Line(const OutputContext& context, const OutputDataSet& dataSet) {
    // The buffer is cleared and refilled on each call, so the view returned before is good only
    // until the next call.
    line_.clear();
    switch (context.format) {
    case OutputFormat::Csv:
        AppendCsv(context, dataSet);
        return line_;
    case OutputFormat::Jsonl:
        AppendJson(context, dataSet);
        return line_;
    case OutputFormat::Tsv:
    case OutputFormat::Xlsx:
        break;
    }
    line_ = FormatOutputDataSet(context, dataSet);
    return line_;
}

const std::string& OutputLineWriter::UnitField(const OutputContext& context) {
    // The field is rebuilt only when the unit or the format differs from the one it was last built
    // for; an empty field means none was built yet.
    if (unitField_.empty() || context.unit != unit_ || context.format != unitFormat_) {
        unit_ = context.unit;
        unitFormat_ = context.format;
        unitField_ = context.format == OutputFormat::Jsonl ? JsonString(unit_) : CsvField(unit_);
    }
    return unitField_;
}

// Columns: number, timestamp, the exported values, unit, the optional verdict, and overload as 1
// or 0, ending in CR LF.
void OutputLineWriter::AppendCsv(const OutputContext& context, const OutputDataSet& d) {
    fmt::format_to(std::back_inserter(line_), "{},", d.number);
    timestamps_.Append(line_, d.time.days, d.time.utcOffsetSeconds);
    for (const ExportedValue& v : kExportedValues) {
        const std::string& text = (*d.row).*v.text;
        line_ += ',';
        // A text that is not a plain number, such as "nan", is written as CsvField quotes it
        // instead of being dropped.
        if (!AppendPlainValue(line_, text, context.decimalSeparator))
            line_ += CsvField(text);
    }
    line_ += ',';
    line_ += UnitField(context);
    if (context.withVerdict) {
        line_ += ',';
        line_ += CsvField(DataSetVerdictText(d));
    }
    line_ += d.overload ? ",1\r\n" : ",0\r\n";
}

void OutputLineWriter::AppendJson(const OutputContext& context, const OutputDataSet& d) {
    fmt::format_to(std::back_inserter(line_), "{{\"type\":\"dataset\",\"number\":{},\"timestamp\":\"", d.number);
    timestamps_.Append(line_, d.time.days, d.time.utcOffsetSeconds);
    line_ += '"';
    for (const ExportedValue& v : kExportedValues) {
        line_ += ",\"";
        line_ += v.name;
        line_ += "\":";
        // A text with no finite number becomes null, so every value field stays a valid JSON
        // value.
        if (!AppendPlainValue(line_, (*d.row).*v.text, context.decimalSeparator))
            line_ += "null";
    }
    line_ += ",\"unit\":";
    line_ += UnitField(context);
    if (context.withVerdict) {
        line_ += ",\"verdict\":\"";
        line_ += DataSetVerdictText(d);
        line_ += '"';
    }
    line_ += d.overload ? ",\"overload\":true}\n" : ",\"overload\":false}\n";
}

std::string_view DataSetVerdictText(const OutputDataSet& dataSet) {
    // Overload is passed on, so an overloaded data set gets its own verdict text instead of PASS.
    return VerdictColumnText(dataSet.verdict, dataSet.overload);
}

ExportedDataSet ExportOf(const OutputDataSet& dataSet) {
    return {dataSet.number, dataSet.row, dataSet.time, DataSetVerdictText(dataSet), dataSet.overload};
}

DataSetExportContext ExportContextOf(const OutputContext& context) {
    return {context.unit, context.decimalSeparator, context.withVerdict};
}

// Only tsv and csv have a header line. Tsv's carries the captions with the unit and the sample
// rate index; jsonl and xlsx get empty text.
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
        // The tsv line is built from the number and the row alone: no verdict or overload goes
        // into it.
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
