/*
 * Connects the program's UTF-8, '/'-separated paths and texts to the wide Windows calls. Wide and
 * Utf8 convert in both directions, and SystemPath builds on Wide to give long paths the "\\?\"
 * form. Windows error codes are mapped to errno values. UserFolderPath and ExecutableFolder turn
 * what the system returns back into program paths through ProgramPath.
 */
#include "core/windows_calls.h"

#include <cerrno>
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "core/file_paths.h"

namespace kantrel::windows {

std::wstring Wide(std::string_view utf8) {
    if (utf8.empty())
        return {};
    // The first call, with no buffer, returns the length in UTF-16 units; the second fills a
    // string of exactly that length.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string Utf8(std::wstring_view wide) {
    if (wide.empty())
        return {};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                          nullptr);
    return utf8;
}

std::wstring SystemPath(std::string_view utf8) {
    std::wstring wide = Wide(utf8);
    // CreateDirectoryW's limit (MAX_PATH less room for an 8.3 name) is the lowest.
    constexpr std::size_t kShortPathLimit = MAX_PATH - 12;
    if (wide.size() < kShortPathLimit || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\"))
        return wide;
    // "\\?\" turns off the system's own parsing ("Naming Files, Paths, and Namespaces"):
    // the path must be absolute, with '\' only and no "." or ".." parts, which is what
    // GetFullPathNameW makes of it (its wide form takes a path of any length).
    DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    // Asked with no buffer, GetFullPathNameW returns the size including the terminating null. If
    // it fails, the path is passed on unchanged.
    if (size == 0)
        return wide;
    std::wstring full(size, L'\0');
    size = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    // A second call returns the length without the null. A result that no longer fits means the
    // answer changed between the calls, and the path is passed on unchanged.
    if (size == 0 || size >= full.size())
        return wide;
    full.resize(size);
    // A network path "\\server\share\x" loses its two leading backslashes and becomes
    // "\\?\UNC\server\share\x".
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool IsLinkReparseTag(unsigned long tag) {
    constexpr unsigned long kWslLink = 0xA000001D; // IO_REPARSE_TAG_LX_SYMLINK
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT || tag == kWslLink;
}

// Each Windows error not listed here becomes EIO.
int ErrnoOf(unsigned long windowsError) {
    switch (windowsError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
        return EACCES;
    // Another program has the file open without sharing it (an output file open in a
    // spreadsheet): no matter of permissions, and said so (CauseText).
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_PRIVILEGE_NOT_HELD:
        return EPERM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
        return EINVAL;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_PIPE_BUSY:
        return EBUSY;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    default:
        return EIO;
    }
}

int FailWithLastError() {
    errno = ErrnoOf(::GetLastError());
    return -1;
}

// Only backslashes are changed: "C:\Users\a" becomes "C:/Users/a".
std::string ProgramPath(std::wstring_view systemPath) {
    std::string path = Utf8(systemPath);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

namespace {

bool AbsoluteWindowsPath(std::wstring_view path) {
    // "C:\x", "C:/x" and "\\server\..." count as absolute. "C:x", a bare name and an empty value
    // do not, and the known-folder lookup is used instead.
    const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    return drive || path.starts_with(L"\\\\");
}

} // namespace

std::optional<std::string> UserFolderPath(UserFolder folder) {
    const bool roaming = folder == UserFolder::RoamingAppData;
    if (const wchar_t* value = ::_wgetenv(roaming ? L"APPDATA" : L"LOCALAPPDATA");
        value != nullptr && AbsoluteWindowsPath(value))
        return ProgramPath(value);
    wchar_t* path = nullptr;
    const HRESULT got =
        ::SHGetKnownFolderPath(roaming ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData, 0, nullptr, &path);
    std::optional<std::string> result;
    if (SUCCEEDED(got) && path != nullptr)
        result = ProgramPath(path);
    ::CoTaskMemFree(path);
    return result;
}

std::optional<std::string> ExecutableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        // A size equal to the buffer means the name was cut. The buffer doubles (260, 520, 1040,
        // …) until the whole name fits below its end.
        const DWORD size = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (size == 0)
            return std::nullopt;
        if (size < path.size()) {
            path.resize(size);
            break;
        }
        path.resize(path.size() * 2);
    }
    return FolderOf(ProgramPath(path));
}

} // namespace kantrel::windows
