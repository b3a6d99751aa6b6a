#include "platform/windows_program_launcher.h"

#include <windows.h>

#include <shellapi.h>

#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "core/parameter_words.h"
#include "core/program_path.h"
#include "core/windows_calls.h"
#include "platform/posix_program_launcher.h" // kLaunchStarted, the result codes both launchers share
#include "platform/windows_command_line.h"

namespace kantrel {

namespace {

// The result code for the Windows error of a failed start.
int LaunchResultForError(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return 2;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
        return 3;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return 8;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
        return 11;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return 26;
    case ERROR_NO_ASSOCIATION:
        return kLaunchNoOpener;
    default:
        return 0;
    }
}

bool EndsWithIgnoringCase(const std::string& text, std::string_view suffix) {
    if (text.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char c = text[text.size() - suffix.size() + i];
        if (std::tolower(static_cast<unsigned char>(c)) != suffix[i])
            return false;
    }
    return true;
}

// A program file CreateProcessW runs by itself; any other file opens through the shell.
bool RunsByItself(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(windows::Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (EndsWithIgnoringCase(path, ".exe") || EndsWithIgnoringCase(path, ".com"));
}

int OpenWithShell(const std::string& path, const std::string& parameters) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    const std::wstring file = windows::Wide(path);
    const std::wstring arguments = windows::Wide(parameters);
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : arguments.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info))
        return kLaunchStarted;
    return LaunchResultForError(GetLastError());
}

int Run(const std::string& path, const std::string& program, const std::string& parameters) {
    std::vector<std::string> words{program};
    for (std::string& word : SplitShellWords(parameters))
        words.push_back(std::move(word));
    std::wstring commandLine = windows::Wide(WindowsCommandLine(words)); // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(windows::Wide(path).c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process))
        return LaunchResultForError(GetLastError());
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return kLaunchStarted;
}

} // namespace

int WindowsProgramLauncher::Launch(const std::string& program, const std::string& parameters) {
    // A name without a folder is looked for on PATH only: a program of that name in the
    // working directory (a shared folder) is not started.
    const bool hasFolder = program.find_first_of("/\\:") != std::string::npos;
    const std::optional<std::string> path =
        hasFolder ? std::optional(program) : FindOnPath(program, ProgramSearchPath());
    if (!path)
        return 2;
    if (RunsByItself(*path))
        return Run(*path, program, parameters);
    if (GetFileAttributesW(windows::Wide(*path).c_str()) == INVALID_FILE_ATTRIBUTES)
        return LaunchResultForError(GetLastError());
    // The shell takes the parameters as a command line of its own.
    return OpenWithShell(*path, WindowsCommandLine(SplitShellWords(parameters)));
}

} // namespace kantrel
