/*
 * Snapshots the held rows, oldest first, into a shared vector, then builds one ExportedDataSet per
 * copy that points into it. While doing so it reads each mean text, feeds the statistics, judges
 * it and marks overloads. CsvOfDataSets and WorkbookOfDataSets only read the result.
 */
#include "files/data_set_export.h"

#include <limits>

#include "core/value_text.h"
#include "files/data_file_writer.h"
#include "measure/meas_data.h"

namespace kantrel {

HeldDataSets CollectHeldDataSets(const TMeasData& store, DataSetExportContext context, const Limits& limits,
                                 double nominalValue) {
    context.withVerdict = limits.Any();
    auto copies = std::make_shared<std::vector<tDataListArray>>();
    const std::vector<int> indexes = HeldRowsOldestFirst(store);
    copies->reserve(indexes.size());
    // The copies are complete before any pointer into them is taken, and the vector is not changed
    // afterwards, so &row stays valid.
    for (const int index : indexes)
        copies->push_back(store.Row(index));
    HeldDataSets held{std::move(context), limits, {}, {}, copies};
    StatisticsAccumulator statistics(limits);
    std::int64_t number = 1;
    held.dataSets.reserve(copies->size());
    for (const tDataListArray& row : *copies) {
        const auto read = ReadValueText(row.meanText, held.context.decimalSeparator);
        // An unreadable mean becomes NaN and still goes into the statistics.
        const double value = read ? read->value : std::numeric_limits<double>::quiet_NaN();
        statistics.Add(value);
        const bool overload = ValueOverloaded(row, value, nominalValue);
        const std::string_view verdict =
            held.context.withVerdict ? VerdictColumnText(Judge(value, limits), overload) : std::string_view();
        // Each row's UTC offset is taken at its own timestamp.
        held.dataSets.push_back({number++, &row, {row.timestamp, LocalUtcOffsetSeconds(row.timestamp)}, verdict, overload});
    }
    held.statistics = statistics.Result();
    return held;
}

std::string CsvOfDataSets(const HeldDataSets& held) {
    std::string text = CsvDataSetHeader(held.context);
    for (const ExportedDataSet& dataSet : held.dataSets)
        text += CsvDataSetLine(held.context, dataSet);
    return text;
}

WorkbookBytes WorkbookOfDataSets(const HeldDataSets& held, std::vector<WorkbookItem> about) {
    // The statistics lines follow the caller's instrument lines.
    for (WorkbookItem& item : StatisticsItems(held.statistics, held.limits))
        about.push_back(std::move(item));
    return BuildDataSetWorkbook(held.context, held.dataSets, about);
}

} // namespace kantrel
