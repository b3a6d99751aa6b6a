#include "files/data_set_workbook.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <locale.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include "core/json_text.h"
#include "core/regular_file_read.h"
#include "core/text_encoding.h"
#include "core/value_text.h"

namespace kantrel {

namespace {

// libxlsxwriter writes to files only: they go to a private folder of their own, which is
// removed with everything in it.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::string& parent) {
        std::error_code error;
        std::filesystem::path folder = parent.empty() ? std::filesystem::temp_directory_path(error)
                                                      : std::filesystem::path(parent);
        if (error)
            folder = "/tmp";
        std::string pattern = (folder / "kantrel731-xlsx-XXXXXX").string();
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

// libxlsxwriter prints its numbers with snprintf, which follows LC_NUMERIC: where the
// process took a locale with a decimal comma from the environment (the window does), the
// XML would hold "46369,8595", which no spreadsheet reads as a number. Its calls run with
// the C locale's numbers and the process's locale otherwise.
class CNumbersLocale {
public:
    CNumbersLocale() {
        const locale_t base = duplocale(LC_GLOBAL_LOCALE);
        if (base == static_cast<locale_t>(nullptr))
            return;
        locale_ = newlocale(LC_NUMERIC_MASK, "C", base);
        if (locale_ == static_cast<locale_t>(nullptr))
            freelocale(base);
    }
    ~CNumbersLocale() {
        if (locale_ != static_cast<locale_t>(nullptr))
            freelocale(locale_);
    }
    CNumbersLocale(const CNumbersLocale&) = delete;
    CNumbersLocale& operator=(const CNumbersLocale&) = delete;
    locale_t get() const { return locale_; }

private:
    locale_t locale_ = static_cast<locale_t>(nullptr);
};

// The calling thread uses the locale until the scope ends.
class ThreadLocaleScope {
public:
    explicit ThreadLocaleScope(locale_t locale)
        : previous_(locale != static_cast<locale_t>(nullptr) ? uselocale(locale) : locale) {}
    ~ThreadLocaleScope() {
        if (previous_ != static_cast<locale_t>(nullptr))
            uselocale(previous_);
    }
    ThreadLocaleScope(const ThreadLocaleScope&) = delete;
    ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

private:
    locale_t previous_;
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

lxw_error WriteDataSetHeader(lxw_worksheet* sheet, const Formats& formats,
                             const DataSetExportContext& context) {
    std::vector<std::string> names{"number", "timestamp_utc"};
    for (const ExportedValue& v : kExportedValues)
        names.emplace_back(v.name);
    names.emplace_back("unit");
    if (context.withVerdict)
        names.emplace_back("verdict");
    names.emplace_back("overload");
    names.emplace_back("utc_offset");
    for (std::size_t column = 0; column < names.size(); ++column)
        if (const lxw_error e = WriteText(sheet, 0, static_cast<lxw_col_t>(column), names[column], formats.header))
            return e;
    worksheet_freeze_panes(sheet, 1, 0);
    worksheet_set_column(sheet, 1, 1, 24, nullptr);
    return LXW_NO_ERROR;
}

lxw_error WriteDataSetRow(lxw_worksheet* sheet, const Formats& formats, const DataSetExportContext& context,
                          lxw_row_t row, const ExportedDataSet& d) {
    lxw_col_t column = 0;
    lxw_error e = worksheet_write_number(sheet, row, column++, static_cast<double>(d.number), nullptr);
    // A loaded data set without a readable time has none (0 would be 30 December 1899).
    const bool timed = d.row->timestamp > 0.0;
    // The instant in UTC: a spreadsheet date-time has no offset, and the local clock repeats
    // an hour when summer time ends. The offset in force then goes into the last column.
    if (e == LXW_NO_ERROR && timed)
        e = worksheet_write_number(sheet, row, column, d.time.days - d.time.utcOffsetSeconds / 86400.0,
                                   formats.dateTime);
    ++column;
    for (const ExportedValue& v : kExportedValues) {
        if (e != LXW_NO_ERROR)
            return e;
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
        e = worksheet_write_boolean(sheet, row, column++, d.overload ? 1 : 0, nullptr);
    if (e == LXW_NO_ERROR && timed)
        e = WriteText(sheet, row, column, FormatUtcOffset(d.time.utcOffsetSeconds));
    return e;
}

lxw_error WriteAboutSheet(lxw_workbook* book, const Formats& formats, const std::vector<WorkbookItem>& about) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Instrument");
    if (sheet == nullptr)
        return LXW_ERROR_CREATING_TMPFILE;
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

// A row of a constant-memory sheet goes to its temporary file with fprintf, whose failure
// (a full disk) libxlsxwriter does not check.
bool RowsLost(const lxw_worksheet* sheet) {
    return sheet->optimize_tmpfile != nullptr && std::ferror(sheet->optimize_tmpfile) != 0;
}

// Far beyond a workbook of the window's table (10240 data sets, well under 1 MB).
constexpr std::size_t kMaxInMemoryWorkbookBytes = 256u << 20;

} // namespace

struct DataSetWorkbookWriter::Book {
    Book(const DataSetExportContext& context, const Options& options)
        : context(context), maxDataSets(options.maxDataSets), folder(options.temporaryParent) {}

    // The first failure is kept.
    void Fail(std::string cause) {
        if (error.empty())
            error = "The workbook could not be built: " + std::move(cause);
    }
    void Fail(lxw_error e) {
        if (e != LXW_NO_ERROR)
            Fail(lxw_strerror(e));
    }
    void Close() {
        if (workbook != nullptr)
            Fail(workbook_close(workbook)); // frees the workbook in every case
        workbook = nullptr;
    }

    DataSetExportContext context;
    std::int64_t maxDataSets;
    PrivateFolder folder;
    CNumbersLocale numbers;
    std::string path;
    lxw_workbook* workbook = nullptr;
    lxw_worksheet* sheet = nullptr; // "Data sets"
    Formats formats;
    std::string error;
};

DataSetWorkbookWriter::DataSetWorkbookWriter(const DataSetExportContext& context, const Options& options)
    : book_(std::make_unique<Book>(context, options)) {
    Book& b = *book_;
    if (b.folder.path().empty()) {
        b.Fail("no temporary folder");
        return;
    }
    const ThreadLocaleScope numbers(b.numbers.get());
    b.path = b.folder.path() + "/data-sets.xlsx";
    lxw_workbook_options lxwOptions{};
    lxwOptions.constant_memory = options.constantMemory ? LXW_TRUE : LXW_FALSE;
    lxwOptions.tmpdir = const_cast<char*>(b.folder.path().c_str());
    b.workbook = workbook_new_opt(b.path.c_str(), &lxwOptions);
    if (b.workbook == nullptr) {
        b.Fail("out of memory");
        return;
    }
    b.formats.header = workbook_add_format(b.workbook);
    format_set_bold(b.formats.header);
    b.formats.dateTime = workbook_add_format(b.workbook);
    format_set_num_format(b.formats.dateTime, "yyyy-mm-dd hh:mm:ss.000");
    b.sheet = workbook_add_worksheet(b.workbook, "Data sets");
    if (b.sheet == nullptr)
        b.Fail(LXW_ERROR_CREATING_TMPFILE);
    else
        b.Fail(WriteDataSetHeader(b.sheet, b.formats, b.context));
}

DataSetWorkbookWriter::~DataSetWorkbookWriter() {
    // An unfinished workbook is closed only to free it; its file goes with the folder.
    book_->Close();
}

bool DataSetWorkbookWriter::Add(const ExportedDataSet& dataSet) {
    Book& b = *book_;
    if (size_ >= b.maxDataSets)
        return false;
    if (!b.error.empty() || b.workbook == nullptr)
        return true;
    const ThreadLocaleScope numbers(b.numbers.get());
    b.Fail(WriteDataSetRow(b.sheet, b.formats, b.context, static_cast<lxw_row_t>(size_ + 1), dataSet));
    if (RowsLost(b.sheet))
        b.Fail("its temporary file could not be written");
    if (b.error.empty())
        ++size_;
    return true;
}

DataSetWorkbookWriter::Finished DataSetWorkbookWriter::Finish(const std::vector<WorkbookItem>& about) {
    Book& b = *book_;
    if (b.workbook == nullptr && b.error.empty())
        b.Fail("it was finished before");
    if (b.workbook != nullptr) {
        const ThreadLocaleScope numbers(b.numbers.get());
        if (b.error.empty())
            b.Fail(WriteAboutSheet(b.workbook, b.formats, about));
        if (RowsLost(b.sheet))
            b.Fail("its temporary file could not be written");
        b.Close();
    }
    if (!b.error.empty())
        return {{}, b.error};
    return {b.path, {}};
}

WorkbookBytes BuildDataSetWorkbook(const DataSetExportContext& context, std::span<const ExportedDataSet> dataSets,
                                   const std::vector<WorkbookItem>& about) {
    if (static_cast<std::int64_t>(dataSets.size()) > kWorkbookMaxDataSets)
        return {{}, "A workbook sheet holds at most 1048575 data sets"};
    DataSetWorkbookWriter writer(context, {});
    for (const ExportedDataSet& dataSet : dataSets)
        writer.Add(dataSet);
    const DataSetWorkbookWriter::Finished finished = writer.Finish(about);
    if (!finished)
        return {{}, finished.error};
    RegularFileBytes read = ReadRegularFile(finished.path, kMaxInMemoryWorkbookBytes);
    if (read.status != RegularFileBytes::Status::Ok || read.bytes.empty())
        return {{}, "The workbook could not be built: its temporary file could not be read" +
                        (read.cause.empty() ? std::string() : ": " + read.cause)};
    return {std::move(read.bytes), {}};
}

} // namespace kantrel
