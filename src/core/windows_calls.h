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

// A path for the wide file calls. Without the "\\?\" form they refuse a path of MAX_PATH
// (260) UTF-16 units or more, a folder from 248 on (where the system has long paths off):
// such a path is made absolute with '\' only (GetFullPathNameW) and given that form,
// "\\?\C:\..." or "\\?\UNC\server\share\...". A shorter path, or one in a "\\?\" or
// "\\.\" form already, is passed as it is.
std::wstring SystemPath(std::string_view utf8);

// Whether a reparse point's tag makes it a link to another file or folder: a symbolic link,
// a mount point (junction) or a WSL link. Other reparse points, such as OneDrive's Files
// On-Demand placeholders (in Documents and Desktop on many PCs) or deduplicated files,
// are files of their own.
bool IsLinkReparseTag(unsigned long tag);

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
