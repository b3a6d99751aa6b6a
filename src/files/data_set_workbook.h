#pragma once

// Data sets as a spreadsheet workbook (.xlsx, written through libxlsxwriter).
//
//   sheet "Data sets"   the csv's columns (data_set_csv.h), the header row frozen:
//                       number | timestamp | value | min | max | min_avr | max_avr | unit
//                       [| verdict] | overload
//                       Numbers are numbers; the timestamp is a spreadsheet date-time (the
//                       local time, days since 30 December 1899, shown with milliseconds),
//                       left empty when the data set has none; overload is TRUE or FALSE. A
//                       value text that is not a number stays text.
//   sheet "Instrument"  name | value lines: the instrument's identity, then the statistics.
//
// The workbook is built whole in memory, so that it is saved as every other file is
// (replace_file.h) or written to a pipe.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/data_set_csv.h"
#include "measure/statistics.h"

namespace kantrel {

// One line of the second sheet: a number when there is one, else the text.
struct WorkbookItem {
    std::string name;
    std::string text;
    std::optional<double> number;
};

// The rows one sheet can hold below its header.
inline constexpr std::int64_t kWorkbookMaxDataSets = 1048575;

struct WorkbookBytes {
    std::string bytes;
    std::string error; // not empty: nothing was built
    explicit operator bool() const { return error.empty(); }
};

WorkbookBytes BuildDataSetWorkbook(const DataSetExportContext& context, std::span<const ExportedDataSet> dataSets,
                                   const std::vector<WorkbookItem>& about);

// The statistics of the values as the second sheet lists them (the limits and verdict
// counts only when there are limits).
std::vector<WorkbookItem> StatisticsItems(const Statistics& statistics, const Limits& limits);

} // namespace kantrel
