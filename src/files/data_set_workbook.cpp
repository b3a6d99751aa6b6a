#include "files/data_set_workbook.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>
#include <xlsxwriter.h>

#include "core/text_encoding.h"
#include "core/value_text.h"

namespace kantrel {

namespace {

// libxlsxwriter writes to a file only: it goes to a private folder of its own, is read back
// and removed.
class PrivateFolder {
public:
    PrivateFolder() {
        std::error_code error;
        std::string pattern = (std::filesystem::temp_directory_path(error) / "kantrel731-xlsx-XXXXXX").string();
        if (error)
            pattern = "/tmp/kantrel731-xlsx-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~PrivateFolder() {
        std::error_code error;
        if (!path_.empty())
            std::filesystem::remove_all(path_, error);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Formats {
    lxw_format* header = nullptr;
    lxw_format* dateTime = nullptr;
};

lxw_error WriteText(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, std::string_view text,
                    lxw_format* format = nullptr) {
    // The instrument's texts may come in a single-byte code page; the workbook is UTF-8.
    const std::string utf8 = DecodeTextFile(text);
    return worksheet_write_string(sheet, row, column, utf8.c_str(), format);
}

lxw_error WriteDataSetSheet(lxw_workbook* book, const Formats& formats, const DataSetExportContext& context,
                            std::span<const ExportedDataSet> dataSets) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Data sets");
    std::vector<std::string> names{"number", "timestamp"};
    for (const ExportedValue& v : kExportedValues)
        names.emplace_back(v.name);
    names.emplace_back("unit");
    if (context.withVerdict)
        names.emplace_back("verdict");
    names.emplace_back("overload");
    for (std::size_t column = 0; column < names.size(); ++column)
        if (const lxw_error e = WriteText(sheet, 0, static_cast<lxw_col_t>(column), names[column], formats.header))
            return e;
    worksheet_freeze_panes(sheet, 1, 0);
    worksheet_set_column(sheet, 1, 1, 24, nullptr);

    lxw_row_t row = 1;
    for (const ExportedDataSet& d : dataSets) {
        lxw_col_t column = 0;
        lxw_error e = worksheet_write_number(sheet, row, column++, static_cast<double>(d.number), nullptr);
        // A loaded data set without a readable time has none (0 would be 30 December 1899).
        if (e == LXW_NO_ERROR && d.row->timestamp > 0.0)
            e = worksheet_write_number(sheet, row, column, d.row->timestamp, formats.dateTime);
        ++column;
        for (const ExportedValue& v : kExportedValues) {
            if (e != LXW_NO_ERROR)
                break;
            const std::string& text = d.row->*v.text;
            const auto number = ReadValueText(text, context.decimalSeparator);
            e = number ? worksheet_write_number(sheet, row, column, number->value, nullptr)
                       : WriteText(sheet, row, column, text);
            ++column;
        }
        if (e == LXW_NO_ERROR)
            e = WriteText(sheet, row, column++, context.unit);
        if (e == LXW_NO_ERROR && context.withVerdict)
            e = WriteText(sheet, row, column++, d.verdict);
        if (e == LXW_NO_ERROR)
            e = worksheet_write_boolean(sheet, row, column, d.overload ? 1 : 0, nullptr);
        if (e != LXW_NO_ERROR)
            return e;
        ++row;
    }
    return LXW_NO_ERROR;
}

lxw_error WriteAboutSheet(lxw_workbook* book, const Formats& formats, const std::vector<WorkbookItem>& about) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Instrument");
    worksheet_set_column(sheet, 0, 0, 24, formats.header);
    worksheet_set_column(sheet, 1, 1, 24, nullptr);
    lxw_row_t row = 0;
    for (const WorkbookItem& item : about) {
        lxw_error e = WriteText(sheet, row, 0, item.name, formats.header);
        if (e == LXW_NO_ERROR)
            e = item.number ? worksheet_write_number(sheet, row, 1, *item.number, nullptr)
                            : WriteText(sheet, row, 1, item.text);
        if (e != LXW_NO_ERROR)
            return e;
        ++row;
    }
    return LXW_NO_ERROR;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace

WorkbookBytes BuildDataSetWorkbook(const DataSetExportContext& context, std::span<const ExportedDataSet> dataSets,
                                   const std::vector<WorkbookItem>& about) {
    if (static_cast<std::int64_t>(dataSets.size()) > kWorkbookMaxDataSets)
        return {{}, "A workbook sheet holds at most 1048575 data sets"};
    const PrivateFolder folder;
    if (folder.path().empty())
        return {{}, "The workbook could not be built: no temporary folder"};
    const std::string path = folder.path() + "/data-sets.xlsx";
    lxw_workbook_options options{};
    options.tmpdir = const_cast<char*>(folder.path().c_str());
    lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
    if (book == nullptr)
        return {{}, "The workbook could not be built"};
    Formats formats;
    formats.header = workbook_add_format(book);
    format_set_bold(formats.header);
    formats.dateTime = workbook_add_format(book);
    format_set_num_format(formats.dateTime, "yyyy-mm-dd hh:mm:ss.000");

    lxw_error written = WriteDataSetSheet(book, formats, context, dataSets);
    if (written == LXW_NO_ERROR)
        written = WriteAboutSheet(book, formats, about);
    // workbook_close frees the workbook in every case.
    const lxw_error closed = workbook_close(book);
    if (written == LXW_NO_ERROR)
        written = closed;
    if (written != LXW_NO_ERROR)
        return {{}, std::string("The workbook could not be built: ") + lxw_strerror(written)};
    WorkbookBytes result{ReadWholeFile(path), {}};
    if (result.bytes.empty())
        result.error = "The workbook could not be built: its temporary file could not be read";
    return result;
}

std::vector<WorkbookItem> StatisticsItems(const Statistics& s, const Limits& limits) {
    const auto count = [](std::size_t n) { return std::optional<double>(static_cast<double>(n)); };
    const auto when = [&s](double value) { return s.n > 0 ? std::optional<double>(value) : std::nullopt; };
    std::vector<WorkbookItem> items{
        {"n", {}, count(s.n)},        {"mean", {}, when(s.mean)}, {"sd", {}, s.stdDev},
        {"min", {}, when(s.min)},     {"max", {}, when(s.max)},   {"range", {}, when(s.range)},
        {"invalid", {}, count(s.invalid)},
    };
    if (limits.Any()) {
        items.push_back({"low_limit", {}, limits.low});
        items.push_back({"high_limit", {}, limits.high});
        items.push_back({"pass", {}, count(s.pass)});
        items.push_back({"low", {}, count(s.low)});
        items.push_back({"high", {}, count(s.high)});
        items.push_back({"cp", {}, s.cp});
        items.push_back({"cpk", {}, s.cpk});
    }
    return items;
}

} // namespace kantrel
