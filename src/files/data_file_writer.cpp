/*
 * Builds the text of a data file from the table and writes it. The header carries the captions,
 * separated by TABs, and the averaging field. Then comes one line per held row, oldest first,
 * numbered from 1. All lines are joined with CR LF and handed to SaveFileReplacing as one text.
 */
#include "files/data_file_writer.h"

#include <fmt/format.h>

#include "measure/device_parameters.h"
#include "measure/meas_data.h"

namespace kantrel {

ListCaptions DataSetCaptions(std::string_view unit) {
    // Columns 4 to 8 get the unit behind their caption: unit "V" gives "[Value] = V".
    ListCaptions captions = {"Number", "[Date]", "[Time]", "[Diff] = ms"};
    const char* valueCaptions[] = {"[Value] = ", "[Min] = ", "[Max] = ", "[MinFilt] = ", "[MaxFilt] = "};
    for (std::size_t i = 0; i < std::size(valueCaptions); ++i)
        captions[4 + i] = std::string(valueCaptions[i]) + std::string(unit);
    return captions;
}

std::string BuildHeaderLine(const ListCaptions& captions, int sampleRateIndex) {
    std::string header = captions[0];
    // TABs go only between columns; the averaging word then follows as the last field, e.g.
    // "(10ms)".
    for (int column = 1; column < kListColumnCount; ++column) {
        header += '\t';
        header += captions[static_cast<std::size_t>(column)];
    }
    fmt::format_to(std::back_inserter(header), "\t({}ms)", AveragingCountFor(sampleRateIndex));
    return header;
}

std::string FormatDataSetLine(const TMeasData& store, int number, int row) {
    return FormatDataSetLine(number, store.Row(row));
}

std::string FormatDataSetLine(std::int64_t number, const tDataListArray& r) {
    std::string line = fmt::format("{}", number);
    AppendDataSetFields(line, r);
    return line;
}

void AppendDataSetFields(std::string& line, const tDataListArray& r) {
    // This order (date, time, ms, value, min, max, min avr., max avr.) is the order the reader
    // expects.
    for (const std::string* text : {&r.dateText, &r.timeText, &r.msText, &r.meanText, &r.minText, &r.maxText,
                                    &r.minAvrText, &r.maxAvrText}) {
        line += '\t';
        line += *text;
    }
}

std::vector<int> HeldRowsOldestFirst(const TMeasData& store) {
    const int newest = store.GetDataListPos();
    const int size = store.GetDataListSize();
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(store.IsDataListWrapped() ? size : newest + 1));
    // After a wrap-around the rows behind the newest one hold the oldest data sets.
    if (store.IsDataListWrapped())
        for (int row = newest + 1; row < size; ++row)
            rows.push_back(row);
    for (int row = 0; row <= newest; ++row)
        rows.push_back(row);
    return rows;
}

std::vector<std::string> BuildDataSetLines(const ListCaptions& captions, const TMeasData& store,
                                           int sampleRateIndex) {
    const std::vector<int> rows = HeldRowsOldestFirst(store);
    std::vector<std::string> lines;
    lines.reserve(rows.size() + 1);
    lines.push_back(BuildHeaderLine(captions, sampleRateIndex));
    // Lines are numbered from 1 in oldest-first order, whatever their table positions, so reading
    // the file back puts them at indices 0 upward.
    int number = 1;
    for (const int row : rows)
        lines.push_back(FormatDataSetLine(store, number++, row));
    return lines;
}

std::string JoinLinesCrLf(const std::vector<std::string>& lines) {
    std::size_t size = 0;
    for (const std::string& line : lines)
        size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

SaveResult SaveDataSetLines(const std::string& path, const std::vector<std::string>& lines,
                            const FileCalls& calls) {
    return SaveFileReplacing(path, JoinLinesCrLf(lines), calls);
}

} // namespace kantrel
