#pragma once

// --format xlsx: the data sets of a run go into a workbook as they come
// (files/data_set_workbook.h), each row out of memory once the next is written, so that a
// full sheet takes no more memory than an empty one. When the run ends, the run's fields
// and its summary make the second sheet and the workbook goes out whole.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/data_set_workbook.h"
#include "record/output_format.h"
#include "record/run_report.h"

namespace kantrel::record {

class OutputFile;

class OutputWorkbook {
public:
    // temporaryParent: the folder of the workbook's temporary files; empty: $TMPDIR or /tmp.
    explicit OutputWorkbook(std::string temporaryParent = {});
    ~OutputWorkbook();

    // The first data set begins the workbook with the context's columns. False once the
    // sheet is full (or finished): the data set is not in it. A failed write is told by
    // Finish.
    bool Add(const OutputContext& context, const OutputDataSet& dataSet);
    // The data sets the workbook holds.
    std::int64_t Size() const { return size_; }
    // Writes the second sheet, closes the workbook and puts it where the run's output goes:
    // with outPath, that file is replaced by it (core/replace_file.h); without, it goes to
    // `output` (standard output) in parts, and a failed write is `output`'s failure. Empty,
    // or the error. Once only; the temporary files are gone when it returns.
    std::string Finish(const OutputContext& context, const RunInfo& run, const RunSummary& summary,
                       const std::string& outPath, OutputFile& output);

private:
    void Begin(const OutputContext& context);

    std::string temporaryParent_;
    std::unique_ptr<DataSetWorkbookWriter> writer_;
    std::int64_t size_ = 0;
    bool finished_ = false;
};

// The second sheet's lines: the run's fields as the jsonl run line names them, then the
// summary.
std::vector<WorkbookItem> RunItems(const RunInfo& run, const RunSummary& summary);

} // namespace kantrel::record
