#pragma once

// A workbook read back by openpyxl (tests/support/read_workbook.py), as text: the test
// compares what a foreign reader sees, not what our writer meant.

#include <optional>
#include <string>

namespace kantrel::test {

// nullopt when python3 or openpyxl failed; the text otherwise.
std::optional<std::string> ReadWorkbookText(const std::string& path);

} // namespace kantrel::test
