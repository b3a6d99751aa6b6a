#pragma once

// Data sets for other programs: the csv of kantrel731-record and of the window's SAVE.
//
//   RFC 4180: a header line, comma-separated fields, CR LF after every line, a field quoted
//   when it holds a comma, a quote or a line end. Numbers with a decimal point and without
//   leading blanks, whatever the regional separator of the value texts.
//     number,timestamp,value,min,max,min_avr,max_avr,unit[,verdict],overload
//   (overload last, so that the columns before it keep their places). A value text that is
//   not a number (a failed conversion shows as "nan") goes in as it is.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "core/local_instant.h"
#include "measure/meas_data.h"
#include "measure/statistics.h"

namespace kantrel {

// What the data sets of one file have in common.
struct DataSetExportContext {
    std::string unit;             // UTF-8
    std::string decimalSeparator; // the regional one, used in the value texts
    bool withVerdict = false;     // limits are set: a verdict column
};

// One data set as it is written out.
struct ExportedDataSet {
    std::int64_t number = 0; // from 1
    const tDataListArray* row = nullptr;
    LocalTime time;               // row->timestamp as the local clock showed it
    std::string_view verdict;     // with DataSetExportContext::withVerdict
    bool overload = false;
};

// The five value columns: their names and where a row holds their texts.
struct ExportedValue {
    const char* name;
    const std::string tDataListArray::*text;
};
inline constexpr std::array<ExportedValue, 5> kExportedValues = {{
    {"value", &tDataListArray::meanText},
    {"min", &tDataListArray::minText},
    {"max", &tDataListArray::maxText},
    {"min_avr", &tDataListArray::minAvrText},
    {"max_avr", &tDataListArray::maxAvrText},
}};

std::string CsvDataSetHeader(const DataSetExportContext& context); // with CR LF
std::string CsvDataSetLine(const DataSetExportContext& context, const ExportedDataSet& dataSet);

// Field quoting of RFC 4180.
std::string CsvField(std::string_view text);

// The verdict column's text: an overloaded data set within the limits did not pass, it
// is "OVERLOAD".
std::string_view VerdictColumnText(Verdict verdict, bool overload);

// A raw reading at either end of the converter's range: the real value lies beyond it.
bool SaturatedRaw(const std::string& rawText);
// The data set lies beyond the instrument's range: its value is beyond the nominal value
// (when one is known) or its raw reading is saturated.
bool ValueOverloaded(const tDataListArray& row, double value, double nominalValue);

} // namespace kantrel
