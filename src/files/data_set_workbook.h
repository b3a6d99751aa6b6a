#pragma once

// Data sets as a spreadsheet workbook (.xlsx, written through libxlsxwriter).
//
//   sheet "Data sets"   the csv's columns (data_set_csv.h), the header row frozen:
//                       number | timestamp_utc | value | min | max | min_avr | max_avr | unit
//                       [| verdict] | overload | utc_offset
//                       Numbers are numbers; timestamp_utc is a spreadsheet date-time (the
//                       instant in UTC, shown with milliseconds), so that it only ever goes
//                       forward, also when summer time ends; utc_offset is the offset of the
//                       local clock then ("+01:00", as the csv's timestamp ends): the local
//                       time is their sum. Both are empty when the data set has no time;
//                       overload is TRUE or FALSE. A value text that is not a number stays
//                       text.
//   sheet "Instrument"  name | value lines: the instrument's identity, then the statistics.
//
// A workbook is written row by row into a private temporary folder (DataSetWorkbookWriter);
// the window's SAVE builds a small one whole in memory (BuildDataSetWorkbook), so that it is
// saved as every other file is (replace_file.h). The numbers in the file never follow the
// process's locale.

#include <cstdint>
#include <memory>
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

// The workbook as it is written, data set by data set, into a private temporary folder that
// goes with the writer. With constantMemory each row leaves memory for a temporary file
// once the next one is begun, so that a full sheet takes no more memory than an empty one
// (its texts are then stored in their cells, not shared).
class DataSetWorkbookWriter {
public:
    struct Options {
        bool constantMemory = false;
        std::string temporaryParent; // where the private folder goes; empty: $TMPDIR or /tmp
        std::int64_t maxDataSets = kWorkbookMaxDataSets;
    };
    // The first sheet and its header are begun at once; a failure is told by Finish.
    DataSetWorkbookWriter(const DataSetExportContext& context, const Options& options);
    ~DataSetWorkbookWriter();
    DataSetWorkbookWriter(const DataSetWorkbookWriter&) = delete;
    DataSetWorkbookWriter& operator=(const DataSetWorkbookWriter&) = delete;

    // The next row; false when the sheet is full (the data set is not in it). After a
    // failed write nothing more is written, and Finish tells the failure.
    bool Add(const ExportedDataSet& dataSet);
    // The rows below the header.
    std::int64_t Size() const { return size_; }
    // Writes the second sheet and closes the workbook: its path, valid while the writer
    // lives, or the error. Once only.
    struct Finished {
        std::string path;
        std::string error; // not empty: there is no workbook
        explicit operator bool() const { return error.empty(); }
    };
    Finished Finish(const std::vector<WorkbookItem>& about);

private:
    struct Book;
    std::unique_ptr<Book> book_;
    std::int64_t size_ = 0;
};

// All data sets at once, the workbook whole in memory (for the window's few thousand).
WorkbookBytes BuildDataSetWorkbook(const DataSetExportContext& context, std::span<const ExportedDataSet> dataSets,
                                   const std::vector<WorkbookItem>& about);

// The statistics of the values as the second sheet lists them (the limits and verdict
// counts only when there are limits).
std::vector<WorkbookItem> StatisticsItems(const Statistics& statistics, const Limits& limits);

} // namespace kantrel
