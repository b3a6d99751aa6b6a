#pragma once

// --format xlsx: the data sets of a run are kept until it ends and then go out as one
// workbook (files/data_set_workbook.h), with the run's fields and its summary on the
// second sheet.

#include <cstdint>
#include <deque>
#include <vector>

#include "files/data_set_workbook.h"
#include "record/output_format.h"
#include "record/run_report.h"

namespace kantrel::record {

class OutputWorkbook {
public:
    // Keeps a copy of the data set; false once the sheet is full (the data set is not kept).
    bool Add(const OutputDataSet& dataSet);
    std::int64_t Size() const { return static_cast<std::int64_t>(dataSets_.size()); }
    WorkbookBytes Build(const OutputContext& context, const RunInfo& run, const RunSummary& summary) const;

private:
    std::deque<tDataListArray> rows_; // a deque: the data sets point into it
    std::vector<ExportedDataSet> dataSets_;
};

// The second sheet's lines: the run's fields as the jsonl run line names them, then the
// summary.
std::vector<WorkbookItem> RunItems(const RunInfo& run, const RunSummary& summary);

} // namespace kantrel::record
