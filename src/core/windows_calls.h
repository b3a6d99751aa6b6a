#pragma once

// What every call into Windows needs (Windows build only): the program's paths and texts
// are UTF-8, the system's are UTF-16; a failed call's GetLastError() as the errno value
// the core's file code reasons about.

#include <optional>
#include <string>
#include <string_view>

namespace kantrel::windows {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// ERROR_FILE_NOT_FOUND → ENOENT, ERROR_ACCESS_DENIED → EACCES, ERROR_DISK_FULL → ENOSPC, …
int ErrnoOf(unsigned long windowsError);
// Sets errno from GetLastError() and returns -1, as a failed POSIX call does.
int FailWithLastError();

// A path from the system in the program's form: UTF-8 with '/' between its parts.
std::string ProgramPath(std::wstring_view systemPath);

// The user's profile folders: %APPDATA% (roaming: the settings) and %LOCALAPPDATA% (this
// computer's: the recordings). The environment variable names it when it holds an
// absolute path (as Windows sets it; a test points it into its own folder), else
// SHGetKnownFolderPath does; nullopt when neither can.
enum class UserFolder { RoamingAppData, LocalAppData };
std::optional<std::string> UserFolderPath(UserFolder folder);

// The folder of the running program's .exe.
std::optional<std::string> ExecutableFolder();

} // namespace kantrel::windows
