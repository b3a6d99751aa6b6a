#pragma once

// What every call into Windows needs (Windows build only): the program's paths and texts
// are UTF-8, the system's are UTF-16; a failed call's GetLastError() as the errno value
// the core's file code reasons about.

#include <string>
#include <string_view>

namespace kantrel::windows {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// ERROR_FILE_NOT_FOUND → ENOENT, ERROR_ACCESS_DENIED → EACCES, ERROR_DISK_FULL → ENOSPC, …
int ErrnoOf(unsigned long windowsError);
// Sets errno from GetLastError() and returns -1, as a failed POSIX call does.
int FailWithLastError();

} // namespace kantrel::windows
