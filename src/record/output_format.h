#pragma once

// The ways kantrel731-record writes data sets.
//
//   tsv    the data file of the window, byte for byte: a header line with the list
//          captions and "(Nms)", then "number TAB date TAB time TAB ms TAB value TAB min
//          TAB max TAB minAvr TAB maxAvr", CR LF after every line. No verdict: the
//          format is fixed (the window's LOAD reads it).
//   csv    RFC 4180, as the window's SAVE writes it too (files/data_set_csv.h):
//          number,timestamp,value,min,max,min_avr,max_avr,unit[,verdict],overload
//   xlsx   a workbook (files/data_set_workbook.h) with the same columns, written whole
//          when the run ends: no line reaches the output before.
//   jsonl  one JSON object per line (LF), numbers as JSON numbers; a run line first and a
//          summary line last (run_report.h), between them one line per data set:
//          {"type":"dataset","number":1,"timestamp":"2025-12-09T12:00:00.001+01:00",
//           "value":255.0,"min":254.9,"max":255.1,"min_avr":255.0,"max_avr":255.0,"unit":"N",
//           "verdict":"PASS","overload":false}
//          "verdict" only with limits. These fields are kept as they are: scripts and
//          later publishers read the same object.
//
// overload: the value lies beyond the nominal value (the window's overload mark), the
// converter's reading is at the end of its range, or the instrument reports a device
// error. With limits such a data set is never PASS: its verdict is "OVERLOAD" (or LOW or
// HIGH when its value says so already).
//
// The value texts are those the window shows and records (FormatValue); csv and jsonl
// carry the same digits with a point. A value text that is not a number (a failed
// conversion shows as "nan") goes into csv as it is and into jsonl as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "files/data_set_csv.h"
#include "measure/meas_data.h"
#include "measure/statistics.h"
#include "record/record_options.h"

namespace kantrel::record {

// What the lines of one run have in common.
struct OutputContext {
    OutputFormat format = OutputFormat::Tsv;
    std::string unit;             // UTF-8
    int sampleRateIndex = 6;      // for the tsv header's "(Nms)"
    std::string decimalSeparator; // the regional one, used in the value texts
    bool withVerdict = false;     // limits are set (csv and jsonl)
};

// One recorded data set.
struct OutputDataSet {
    std::int64_t number = 0; // from 1
    const tDataListArray* row = nullptr;
    LocalTime time;           // row->timestamp as the local clock showed it at that instant
    Verdict verdict = Verdict::Pass;
    bool overload = false;
};

// The verdict column's text of a data set.
std::string_view DataSetVerdictText(const OutputDataSet& dataSet);

// The header with its line end; empty for jsonl.
std::string FormatOutputHeader(const OutputContext& context);
// One data set with its line end.
std::string FormatOutputDataSet(const OutputContext& context, const OutputDataSet& dataSet);

// The data sets of one run, one after another, each into the line FormatOutputDataSet
// gives. Meant for the run's stream: the date-time up to the second and the unit are made
// once, a value text goes into csv and jsonl as its digits without being read back into a
// number, and the line's buffer is reused.
class OutputLineWriter {
public:
    // The line, valid until the next call.
    std::string_view Line(const OutputContext& context, const OutputDataSet& dataSet);

private:
    void AppendCsv(const OutputContext& context, const OutputDataSet& dataSet);
    void AppendJson(const OutputContext& context, const OutputDataSet& dataSet);
    const std::string& UnitField(const OutputContext& context);

    std::string line_;
    IsoTimestampWriter timestamps_;
    OutputFormat unitFormat_ = OutputFormat::Tsv; // of the unit field made
    std::string unit_;                            // the unit it was made of
    std::string unitField_;                       // the unit as the format quotes it
};

// Appends the digits of a value text as ReadValueText gives them (its `plain`), with a
// point; false, leaving `out` as it was, when the text shows no finite number.
bool AppendPlainValue(std::string& out, std::string_view text, std::string_view decimalSeparator);

// The data set as the csv and the workbook take it.
ExportedDataSet ExportOf(const OutputDataSet& dataSet);
DataSetExportContext ExportContextOf(const OutputContext& context);

// Field quoting of RFC 4180 (files/data_set_csv.h); JSON's strings and time stamps:
// core/json_text.h.
using kantrel::CsvField;

} // namespace kantrel::record
