#include "ui/data_sets_on_show.h"

#include <algorithm>
#include <string>

#include "core/ports.h"
#include "measure/meas_data.h"
#include "settings/settings.h"
#include "ui/data_set_list.h"

namespace kantrel::ui {

namespace {

// Into a buffer that keeps its capacity from line to line: the texts are short and mostly
// ASCII, and 10240 lines should not cost 90000 allocations.
void ToUtf8(const QString& text, std::string& out) {
    out.clear();
    for (const QChar ch : text) {
        if (ch.unicode() >= 0x80) {
            out = text.toStdString();
            return;
        }
        out.push_back(static_cast<char>(ch.unicode()));
    }
}

} // namespace

bool DataSetsOnShow::TableAhead() {
    return measData && (measData->IsAutoRecording() || listRebuildPending);
}

void DataSetsOnShow::ForEach(const std::function<void(const DataSetTexts&)>& visit, int firstText) const {
    if (TableAhead())
        ForEachTableRow(visit);
    else
        ForEachListLine(visit, firstText);
}

void DataSetsOnShow::ForEachTableRow(const std::function<void(const DataSetTexts&)>& visit) const {
    const TMeasData& store = *measData;
    const int pos = store.GetDataListPos();
    const int size = store.GetDataListSize();
    int line = 0;
    std::string number;
    const auto visitRow = [&](int row) {
        const tDataListArray& r = store.Row(row);
        number = std::to_string(++line);
        visit({number, r.dateText, r.timeText, r.msText, r.meanText, r.minText, r.maxText, r.minAvrText,
               r.maxAvrText});
    };
    // Oldest first, as the list will show them.
    if (store.IsDataListWrapped()) {
        for (int row = pos + 1; row < size; ++row)
            visitRow(row);
    }
    for (int row = 0; row <= pos; ++row)
        visitRow(row);
}

void DataSetsOnShow::ForEachListLine(const std::function<void(const DataSetTexts&)>& visit,
                                     int firstText) const {
    std::array<std::string, kDataSetTexts> buffers;
    DataSetTexts texts;
    for (int line = 0; line < list_.LineCount(); ++line) {
        if (list_.Cell(line, 0).isEmpty())
            continue;
        for (int c = std::max(0, firstText); c < kDataSetTexts; ++c) {
            const auto i = static_cast<std::size_t>(c);
            ToUtf8(list_.Cell(line, c), buffers[i]);
            texts[i] = buffers[i];
        }
        visit(texts);
    }
}

DataSetStatistics StatisticsOnShow(const DataSetListModel& list) {
    const std::string separator = regional().DecimalSeparator();
    DataSetStatisticsAccumulator accumulator(separator, LimitsInEffect(settings));
    // A loaded file's values keep the file's separator in the list ("1,5" under a point
    // locale); they are read as the chart reads them, with the regional one put in.
    std::array<std::string, kValueColumns> values;
    DataSetsOnShow(list).ForEach(
        [&](const DataSetTexts& t) {
            for (std::size_t k = 0; k < values.size(); ++k) {
                values[k].assign(t[kFirstValueText + k]);
                ToLocaleSeparator(values[k], separator);
            }
            accumulator.Add({values[0], values[1], values[2], values[3], values[4]});
        },
        kFirstValueText);
    return accumulator.Take();
}

} // namespace kantrel::ui
