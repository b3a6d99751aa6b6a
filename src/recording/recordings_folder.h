#pragma once

// The recordings folder, held open. It is checked once, when it is opened: the user's own
// folder, reached through no link of another user, and only the user's to enter (a broader
// one is narrowed to 0700, one of another user refused). From then on every look, open,
// listing, rename, removal and mode change of a recording, a tests file, a state or a
// position goes to a name in that open folder (openat, fstatat, renameat, unlinkat), never
// along its path again, and through the file calls (file_calls.h), so that a test can make
// any of them fail. On Windows, which has no folder descriptors, the names are joined to
// the folder's path and opened without following a link (recordings_folder_win.cpp).
//
// Only regular files of the user are read, written in place of or removed: a link, pipe,
// device, folder or file of another user that stands under a name of the program is left
// as it is.

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "core/file_calls.h"
#include "recording/locked_line_file.h"

namespace kantrel {

// $XDG_DATA_HOME/kantrel731/recordings, else $HOME/.local/share/kantrel731/recordings
// (on Windows %LOCALAPPDATA%\Marvix\Kantrel 731 USB\recordings); nullopt when there is none.
std::optional<std::string> RecordingsFolderPath();

// A plain name of a file in a folder: no separator, not "." or "..".
bool IsPlainName(std::string_view name);

// Whether what an entry is (fstat or fstatat without following a link) is a regular file
// of the user: nothing else in the recordings folder is read, offered, published or removed.
bool IsOwnRegularFile(const struct stat& info);

class RecordingsFolder {
public:
    enum class Missing { Fail, Make };
    struct Opened;
    // Opens the folder at `path`; Make: makes it and its missing parents first (0700).
    static Opened Open(const std::string& path, Missing missing = Missing::Fail,
                       const FileCalls& calls = fileCalls());

    RecordingsFolder(RecordingsFolder&& other) noexcept;
    RecordingsFolder& operator=(RecordingsFolder&& other) noexcept;
    RecordingsFolder(const RecordingsFolder&) = delete;
    RecordingsFolder& operator=(const RecordingsFolder&) = delete;
    ~RecordingsFolder();

    const std::string& path() const { return path_; }
    // The folder's path with `name`: for messages only, never opened.
    std::string PathOf(std::string_view name) const;
    const FileCalls& calls() const { return *calls_; }

    // The names in the folder; empty when it cannot be listed.
    std::vector<std::string> List() const;
    // What the entry `name` is, a link itself rather than what it names: 0 or an errno.
    int Look(std::string_view name, struct stat& info) const;
    // Whether `name` is a regular file of the user (IsOwnRegularFile).
    bool HoldsOwnFile(std::string_view name) const;

    // Opens `name` for reading when it is a regular file of the user: no link followed, no
    // pipe waited for, no file of another user read. The descriptor, or -1 with errno
    // (EPERM for what is not such a file). The one way a file of the folder is looked into.
    int OpenToRead(std::string_view name) const;
    // The whole of such a file, when it holds at most maxBytes; nullopt (with errno) else.
    std::optional<std::string> ReadOwnFile(std::string_view name, std::size_t maxBytes) const;
    // Replaces such a file whole, 0600 whatever the umask: the bytes go to a new file that
    // is renamed over it, and the folder is flushed. Where the folder lets no new file be
    // made, the user's own file of one name is overwritten in place. Anything else under
    // `name` is left as it is (EPERM). 0 or an errno.
    int WriteOwnFile(std::string_view name, std::string_view bytes) const;

    // Removes `name` when it is a regular file of the user: 0 or an errno (EPERM for
    // anything else). Removes `name` when it is neither a regular file nor a folder (a link
    // or pipe in place of a file of the program, which would only be in the way).
    int RemoveOwnFile(std::string_view name) const;
    int RemoveForeignEntry(std::string_view name) const;
    // Removes `name`, a regular file of the user that the open `fd` is, while `fd` holds
    // its lock; the name must still be that file. 0 or an errno.
    int RemoveOpened(std::string_view name, int fd) const;

    // A new file `name` (0600 whatever the umask) that holds its exclusive lock from the
    // start and `firstBytes`: it is made and locked under a temporary name and only then
    // gets `name`, so no other program ever meets it unlocked (and takes it for a leftover).
    // EEXIST when `name` is taken; the folder is flushed. The file, or the errno.
    struct NewFile {
        LockedLineFile file;
        int error = 0;
    };
    NewFile CreateLocked(std::string_view name, std::string_view firstBytes) const;

    // Puts the folder's entries on the disk: 0 or an errno.
    int Sync() const;

private:
    RecordingsFolder(int fd, std::string path, const FileCalls& calls);

    // The calls on a name in the folder (recordings_folder.cpp and its Windows twin).
    int OpenAt(std::string_view name, int flags, mode_t mode) const;
    int RenameAt(std::string_view from, std::string_view to, unsigned flags) const;
    int UnlinkAt(std::string_view name) const;

    int WriteInPlace(std::string_view name, std::string_view bytes) const;

    int fd_ = -1; // -1 on Windows
    std::string path_;
    const FileCalls* calls_ = nullptr;
};

struct RecordingsFolder::Opened {
    std::optional<RecordingsFolder> folder;
    int error = 0; // when it could not be opened: EPERM for a folder of another user
};

} // namespace kantrel
