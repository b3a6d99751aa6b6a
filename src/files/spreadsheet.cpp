/*
 * Looks for a spreadsheet program on the program search path and starts it. The candidates are
 * tried in a fixed order, and the first one found wins.
 */
#include "files/spreadsheet.h"

#include "core/ports.h"

namespace kantrel {

std::optional<SpreadsheetProgram> FindSpreadsheetProgram() {
    static constexpr struct {
        std::string_view name, parameters;
    } kCandidates[] = {{"libreoffice", "--calc"}, {"localc", ""}, {"gnumeric", ""}};
    const std::string path = ProgramSearchPath();
    for (const auto& candidate : kCandidates)
        if (auto found = FindOnPath(candidate.name, path))
            return SpreadsheetProgram{*found, std::string(candidate.parameters)};
    return std::nullopt;
}

bool StartSpreadsheet() {
    const auto spreadsheet = FindSpreadsheetProgram();
    // When no candidate is found, nothing is launched.
    if (!spreadsheet)
        return false;
    launcher().Launch(spreadsheet->program, spreadsheet->parameters);
    return true;
}

} // namespace kantrel
