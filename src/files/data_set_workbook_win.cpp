// The Windows build has no libxlsxwriter (Debian has no Windows build of it): no workbook
// is written, and every attempt says why. The recorder refuses --format xlsx before it
// gets here.
#include "files/data_set_workbook.h"

namespace kantrel {
namespace {
constexpr const char* kNoWorkbooks = "workbooks (xlsx) are not available in the Windows build";
} // namespace

struct DataSetWorkbookWriter::Book {};

DataSetWorkbookWriter::DataSetWorkbookWriter(const DataSetExportContext&, const Options&) {}

DataSetWorkbookWriter::~DataSetWorkbookWriter() = default;

bool DataSetWorkbookWriter::Add(const ExportedDataSet&) {
    return false;
}

DataSetWorkbookWriter::Finished DataSetWorkbookWriter::Finish(const std::vector<WorkbookItem>&) {
    return {{}, kNoWorkbooks};
}

WorkbookBytes BuildDataSetWorkbook(const DataSetExportContext&, std::span<const ExportedDataSet>,
                                   const std::vector<WorkbookItem>&) {
    return {{}, kNoWorkbooks};
}

} // namespace kantrel
