/*
 * Reads a workbook back as text by running the read_workbook.py reader script on it.
 */
#include "support/workbook_reader.h"

#include "support/reader_script.h"

namespace kantrel::test {

std::optional<std::string> ReadWorkbookText(const std::string& path) {
    return RunReaderScript("read_workbook.py", path);
}

} // namespace kantrel::test
