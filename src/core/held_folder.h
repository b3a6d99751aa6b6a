#pragma once

// The folder of a file that is made or replaced, held open from its check to the file's
// last rename. It is checked once: opened from the root (or the working directory) one part
// at a time without following a link (OpenWithoutFollowing, trusted_links.h) and found a
// folder. From then on the new file, the temporary file beside it, the rename into place,
// a removal and the flush of the folder's entries all go to that descriptor through the
// file calls (openat, fstatat, renameat, unlinkat, fdatasync), never along the folder's
// path again: a folder on the way that someone swaps for a link to another folder after
// the check is not followed, and what is written lands in the folder that was checked.
// Windows has no folder descriptors: there the names are joined to the folder's path and
// opened without following a link or junction (held_folder_win.cpp).

#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "core/file_calls.h"

namespace kantrel {

class HeldFolder {
public:
    // The folder that holds `path`, whose links FollowTrustedLinks has already followed.
    // Check error(): 0 when it is held.
    static HeldFolder OfFile(const std::string& path, const FileCalls& calls = fileCalls());
    // The name of `path` in that folder ("." for a path that is a root).
    static std::string NameOf(const std::string& path);

    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder();

    // 0, or the errno of opening the folder (ELOOP, ENOTDIR: a link swapped in on the way).
    int error() const { return error_; }
    explicit operator bool() const { return error_ == 0; }
    // The folder's path (on Windows up to the file's name, with its separator).
    const std::string& path() const { return path_; }
    const FileCalls& calls() const { return *calls_; }

    // Opens `name` in the folder, never through a link (O_NOFOLLOW and O_CLOEXEC are added):
    // the descriptor, or -1 with errno.
    int OpenAt(std::string_view name, int flags, mode_t mode) const;
    // What `name` is: with AT_SYMLINK_NOFOLLOW the link itself, else what it names. 0 or an errno.
    int Look(std::string_view name, struct stat& info, int flags = AT_SYMLINK_NOFOLLOW) const;
    // Renames `from` over `to`, both in the folder: 0 or an errno.
    int RenameAt(std::string_view from, std::string_view to) const;
    // Removes `name`: 0 or an errno.
    int UnlinkAt(std::string_view name) const;
    // Puts the folder's entries on the disk: 0 or an errno. A folder the user may enter and
    // write but not read is held without being readable, and cannot be flushed (EACCES).
    int Sync() const;

private:
    HeldFolder(int fd, bool readable, std::string path, const FileCalls& calls, int error);

    int fd_ = -1; // -1 on Windows
    bool readable_ = false;
    std::string path_;
    const FileCalls* calls_ = nullptr;
    int error_ = 0;
};

} // namespace kantrel
