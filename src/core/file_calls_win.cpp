// The file calls on Windows: UTF-8 paths become UTF-16 at the system call, descriptors are
// the C runtime's over handles this file opens, and each call keeps the POSIX meaning the
// core relies on (posix_on_windows.h says where Windows has none).
#include "core/file_calls.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <io.h>
#include <memory>
#include <sys/file.h>
#include <windows.h>

#include "core/windows_calls.h"

using kantrel::windows::FailWithLastError;
using kantrel::windows::IsLinkReparseTag;
using kantrel::windows::SystemPath;

namespace kantrel {
namespace {

// Why a rename over `to` was refused: Windows refuses a file that another program has open
// without FILE_SHARE_DELETE with ERROR_ACCESS_DENIED, as it refuses a file we may not
// replace. Opening it for deletion tells the two apart (ERROR_SHARING_VIOLATION: in use).
int RenameFailure(const wchar_t* to) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        const HANDLE held =
            ::CreateFileW(to, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (held != INVALID_HANDLE_VALUE)
            ::CloseHandle(held);
        else if (::GetLastError() == ERROR_SHARING_VIOLATION)
            return FailWithLastError();
        ::SetLastError(error);
    }
    return FailWithLastError();
}

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

DWORD Disposition(int flags) {
    if ((flags & O_CREAT) && (flags & O_EXCL))
        return CREATE_NEW;
    if ((flags & O_CREAT) && (flags & O_TRUNC))
        return CREATE_ALWAYS;
    if (flags & O_CREAT)
        return OPEN_ALWAYS;
    return (flags & O_TRUNC) ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

// Other programs may read, write, rename and delete a file we hold open, as on POSIX:
// a file renamed over an open one, or removed while open, is what the core expects to work.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int Open(const char* path, int flags, mode_t mode) {
    const int access = flags & (O_RDONLY | O_WRONLY | O_RDWR);
    const DWORD wanted = access == O_WRONLY ? GENERIC_WRITE
                         : access == O_RDWR ? GENERIC_READ | GENERIC_WRITE
                                            : GENERIC_READ;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if ((flags & O_CREAT) && !(mode & S_IWUSR))
        attributes = FILE_ATTRIBUTE_READONLY;
    // A folder opens only with backup semantics; the last part is never followed when it is
    // a symbolic link or junction (O_NOFOLLOW) and is then refused, as POSIX refuses a link.
    if (flags & O_DIRECTORY)
        attributes |= FILE_FLAG_BACKUP_SEMANTICS;
    if (flags & O_NOFOLLOW)
        attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), wanted, kShareAll, nullptr,
                                        Disposition(flags), attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FailWithLastError();
    if (flags & O_NOFOLLOW) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
            (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            ::CloseHandle(handle);
            if (IsLinkReparseTag(tag.ReparseTag)) {
                errno = ELOOP;
                return -1;
            }
            // A reparse point of its own (a OneDrive placeholder): opened through its
            // filter, which brings its content, as any program opens it.
            return Open(path, flags & ~O_NOFOLLOW, mode);
        }
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                     (flags & (O_WRONLY | O_RDWR | O_APPEND)) | O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

std::int64_t Combined(DWORD high, DWORD low) {
    return (static_cast<std::int64_t>(high) << 32) | low;
}

std::time_t UnixSeconds(const FILETIME& time) {
    // FILETIME counts 100 ns since 1601-01-01 UTC.
    return static_cast<std::time_t>(Combined(time.dwHighDateTime, time.dwLowDateTime) / 10000000 -
                                    11644473600LL);
}

// asLink: the path itself is a link (IsLinkReparseTag), which lstat reports as one.
void Fill(struct stat* info, DWORD attributes, std::int64_t size, const FILETIME& written, bool asLink) {
    *info = {};
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (asLink)
        info->st_mode = S_IFLNK | 0777;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        info->st_mode = S_IFDIR | 0700;
    else
        info->st_mode = S_IFREG | (readOnly ? 0400 : 0600);
    info->st_nlink = 1;
    info->st_uid = static_cast<decltype(info->st_uid)>(windows::kFileOwner);
    info->st_gid = static_cast<decltype(info->st_gid)>(windows::kFileOwner);
    info->st_size = size;
    info->st_mtime = info->st_ctime = info->st_atime = UnixSeconds(written);
}

// stat follows links to what they name; lstat reports a symbolic link or junction itself.
int Stat(const char* path, struct stat* info, bool asLink) {
    const std::wstring wide = SystemPath(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        // A device (NUL, CON) or pipe has no attributes: what its handle is tells.
        const HANDLE handle = ::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return FailWithLastError();
        const DWORD type = ::GetFileType(handle);
        ::CloseHandle(handle);
        *info = {};
        info->st_mode = type == FILE_TYPE_PIPE ? S_IFIFO | 0600 : S_IFCHR | 0600;
        info->st_uid = static_cast<decltype(info->st_uid)>(windows::kFileOwner);
        return 0;
    }
    // Only a link's tag makes a link: FindFirstFileW gives the tag of a reparse point in
    // dwReserved0 (WIN32_FIND_DATAW); the attributes alone cannot tell a link from a
    // OneDrive placeholder.
    bool link = false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        WIN32_FIND_DATAW found{};
        const HANDLE find = ::FindFirstFileW(wide.c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            ::FindClose(find);
            link = IsLinkReparseTag(found.dwReserved0);
        } else {
            link = true; // cannot be told: taken for a link, which is refused, not followed
        }
    }
    if (link && !asLink) {
        const HANDLE handle = ::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return FailWithLastError();
        BY_HANDLE_FILE_INFORMATION target{};
        const bool got = ::GetFileInformationByHandle(handle, &target);
        ::CloseHandle(handle);
        if (!got)
            return FailWithLastError();
        Fill(info, target.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT,
             Combined(target.nFileSizeHigh, target.nFileSizeLow), target.ftLastWriteTime, false);
        return 0;
    }
    Fill(info, data.dwFileAttributes, Combined(data.nFileSizeHigh, data.nFileSizeLow), data.ftLastWriteTime,
         asLink && link);
    return 0;
}

// What an open handle is, reported as Stat reports a path; the links a file has count too.
int Fstat(int fd, struct stat* info) {
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    if (const DWORD type = ::GetFileType(handle); type != FILE_TYPE_DISK) {
        *info = {};
        info->st_mode = type == FILE_TYPE_PIPE ? S_IFIFO | 0600 : S_IFCHR | 0600;
        info->st_uid = static_cast<decltype(info->st_uid)>(windows::kFileOwner);
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION data{};
    if (!::GetFileInformationByHandle(handle, &data))
        return FailWithLastError();
    // A handle opened on a link itself (O_NOFOLLOW) reports the link; any other reparse point
    // (a OneDrive placeholder) is the file it holds.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                      (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
                       IsLinkReparseTag(tag.ReparseTag));
    Fill(info, data.dwFileAttributes, Combined(data.nFileSizeHigh, data.nFileSizeLow), data.ftLastWriteTime,
         link);
    info->st_nlink = static_cast<decltype(info->st_nlink)>(data.nNumberOfLinks);
    return 0;
}

int Access(const char* path, int mode) {
    const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FailWithLastError();
    if ((mode & W_OK) && !(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_READONLY)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

// Windows has no folder descriptors: the *at calls are not there.
int NoFolderDescriptors() {
    errno = ENOSYS;
    return -1;
}

} // namespace

FileCalls FileCalls::System() {
    FileCalls calls;
    calls.open = Open;
    calls.openat = [](int, const char*, int, mode_t) { return NoFolderDescriptors(); };
    calls.fstatat = [](int, const char*, struct stat*, int) { return NoFolderDescriptors(); };
    calls.unlinkat = [](int, const char*, int) { return NoFolderDescriptors(); };
    calls.renameat = [](int, const char*, int, const char*, unsigned) { return NoFolderDescriptors(); };
    calls.mkdirat = [](int, const char*, mode_t) { return NoFolderDescriptors(); };
    calls.listFolder = [](int, std::vector<std::string>*) { return NoFolderDescriptors(); };
    calls.flock = ::flock;
    calls.fstat = Fstat;
    calls.write = [](int fd, const void* data, std::size_t size) -> ssize_t {
        // The C runtime takes at most INT_MAX bytes a call; WriteAllBytes writes the rest.
        return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
    };
    calls.fsync = ::fsync;
    calls.fdatasync = ::fdatasync;
    calls.close = ::_close;
    // Replaces an existing file in one step and is on the disk when it returns.
    calls.rename = [](const char* from, const char* to) {
        const std::wstring target = SystemPath(to);
        return ::MoveFileExW(SystemPath(from).c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? 0
                   : RenameFailure(target.c_str());
    };
    calls.unlink = [](const char* path) {
        return ::DeleteFileW(SystemPath(path).c_str()) ? 0 : FailWithLastError();
    };
    calls.stat = [](const char* path, struct stat* info) { return Stat(path, info, false); };
    calls.lstat = [](const char* path, struct stat* info) { return Stat(path, info, true); };
    calls.access = Access;
    // Owners and modes are access control lists on Windows: a new file takes those of its
    // folder (the user's private profile folders for the program's own files).
    calls.fchown = [](int, uid_t, gid_t) { return 0; };
    calls.fchmod = [](int, mode_t) { return 0; };
    calls.ftruncate = [](int fd, off_t length) {
        const errno_t error = ::_chsize_s(fd, length);
        if (error == 0)
            return 0;
        errno = error;
        return -1;
    };
    // Room is reserved by making the file as long as it will be (the file is overwritten
    // from its start and cut to its length at the end, as with posix_fallocate).
    calls.allocate = [](int fd, off_t offset, off_t length) {
        const __int64 size = ::_filelengthi64(fd);
        if (size < 0)
            return -1;
        if (size >= offset + length)
            return 0;
        const errno_t error = ::_chsize_s(fd, offset + length);
        if (error == 0)
            return 0;
        errno = error;
        return -1;
    };
    calls.mkdir = [](const char* path, mode_t) {
        return ::CreateDirectoryW(SystemPath(path).c_str(), nullptr) ? 0 : FailWithLastError();
    };
    return calls;
}

} // namespace kantrel

ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(kantrel::HandleOf(fd), buffer, wanted, &got, &at))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : FailWithLastError();
    return static_cast<ssize_t>(got);
}

// FlushFileBuffers writes the data and the file's metadata through to the disk.
int fsync(int fd) {
    return ::FlushFileBuffers(kantrel::HandleOf(fd)) ? 0 : FailWithLastError();
}

int fdatasync(int fd) {
    return fsync(fd);
}

int flock(int fd, int operation) {
    // The locked range: one byte at an offset no file reaches.
    constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    const HANDLE handle = kantrel::HandleOf(fd);
    if (operation & LOCK_UN)
        return ::UnlockFileEx(handle, 0, 1, 0, &at) ? 0 : FailWithLastError();
    DWORD flags = (operation & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (operation & LOCK_NB)
        flags |= LOCKFILE_FAIL_IMMEDIATELY;
    if (::LockFileEx(handle, flags, 0, 1, 0, &at))
        return 0;
    const DWORD error = ::GetLastError();
    errno = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK
                                                                       : kantrel::windows::ErrnoOf(error);
    return -1;
}

struct kantrel_DIR {
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool first = true;
    kantrel_dirent entry{};
};

kantrel_DIR* kantrel_opendir(const char* folder) {
    auto dir = std::make_unique<kantrel_DIR>();
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '/' && pattern.back() != '\\')
        pattern += '/';
    dir->find = ::FindFirstFileW(SystemPath(pattern + "*").c_str(), &dir->data);
    if (dir->find == INVALID_HANDLE_VALUE) {
        FailWithLastError();
        return nullptr;
    }
    return dir.release();
}

kantrel_dirent* kantrel_readdir(kantrel_DIR* dir) {
    while (true) {
        if (!dir->first && !::FindNextFileW(dir->find, &dir->data))
            return nullptr;
        dir->first = false;
        const std::string name = kantrel::windows::Utf8(dir->data.cFileName);
        if (name.size() >= sizeof dir->entry.d_name)
            continue; // no name of ours is that long
        std::memcpy(dir->entry.d_name, name.c_str(), name.size() + 1);
        return &dir->entry;
    }
}

int kantrel_closedir(kantrel_DIR* dir) {
    if (dir == nullptr)
        return -1;
    ::FindClose(dir->find);
    delete dir;
    return 0;
}

int lstat(const char* path, struct stat* info) {
    return kantrel::Stat(path, info, true);
}

int renameat2(int, const char* from, int, const char* to, unsigned flags) {
    const DWORD how = MOVEFILE_WRITE_THROUGH | ((flags & RENAME_NOREPLACE) ? 0 : MOVEFILE_REPLACE_EXISTING);
    return ::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), how) ? 0 : FailWithLastError();
}
