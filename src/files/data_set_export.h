#pragma once

// The data sets of the table as SAVE writes them into a csv file or a workbook.

#include <memory>
#include <string>
#include <vector>

#include "files/data_set_csv.h"
#include "files/data_set_workbook.h"

namespace kantrel {

class TMeasData;

struct HeldDataSets {
    DataSetExportContext context;
    Limits limits;
    std::vector<ExportedDataSet> dataSets; // they point into `rows`
    Statistics statistics;                 // of the values
    // Copies of the table's rows as they were collected: data sets stored later (while the
    // operator picks the file) change nothing written. Shared, so that a copy of the whole
    // keeps its pointers valid.
    std::shared_ptr<const std::vector<tDataListArray>> rows;
};

// Every data set of the table, from the oldest, numbered from 1; judged against the limits
// when any is set, and marked overload by the nominal value (0: unknown) and the raw reading.
// A snapshot: later changes to the store do not reach it.
HeldDataSets CollectHeldDataSets(const TMeasData& store, DataSetExportContext context, const Limits& limits,
                                 double nominalValue);

std::string CsvOfDataSets(const HeldDataSets& held);
// The second sheet: the lines of `about` (the instrument), then the statistics.
WorkbookBytes WorkbookOfDataSets(const HeldDataSets& held, std::vector<WorkbookItem> about);

} // namespace kantrel
