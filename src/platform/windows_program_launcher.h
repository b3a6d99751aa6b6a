#pragma once

// Starting a program on Windows the way the POSIX launcher does on Linux: a .exe or .com
// runs (CreateProcessW) with the parameters split into words (SplitShellWords,
// parameter_words.h) and written back as a Windows command line (windows_command_line.h);
// any other existing file (a document, a batch file, a folder) opens with the program
// Windows has for it (ShellExecuteW "open"). A name without a folder is looked for on PATH
// only (program_path.h), never in the working directory. The program is not waited for,
// runs in a process group of its own (the recorder's Ctrl+C is not its), and its handles
// are let go at once. Windows build only.

#include <string>

#include "core/ports.h"

namespace kantrel {

class WindowsProgramLauncher : public ProgramLauncher {
public:
    // Returns 42 when started, else the result code for the failure (see ProgramLauncher).
    int Launch(const std::string& program, const std::string& parameters) override;
};

} // namespace kantrel
