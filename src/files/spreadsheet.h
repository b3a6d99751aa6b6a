#pragma once

// The spreadsheet program that receives the data sets through the clipboard.

#include <optional>
#include <string>

#include "core/program_path.h" // FindOnPath: how the candidates are looked for

namespace kantrel {

struct SpreadsheetProgram {
    std::string program;    // as found on PATH
    std::string parameters; // "--calc" for the LibreOffice starter
};

// The first of "libreoffice --calc", "localc" and "gnumeric" found on $PATH (never in the
// working directory).
std::optional<SpreadsheetProgram> FindSpreadsheetProgram();

// Starts the spreadsheet without waiting for it; false when none is installed. A failed
// start is not said: the text stays on the clipboard either way.
bool StartSpreadsheet();

} // namespace kantrel
