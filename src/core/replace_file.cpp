#include "core/replace_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "core/file_paths.h"
#include "core/held_folder.h"
#include "core/pipe_save_bound.h"
#include "core/text_encoding.h"
#include "core/trusted_links.h"

namespace kantrel {
namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kSwappedLinkText = "a symbolic link took its place after it was checked; it was "
                                              "not followed, and the file it names was left as "
                                              "it is";
constexpr std::string_view kNoLongerPipeOrDeviceText = "it was no longer a pipe or device when it was opened";

SaveResult Failure(const std::string& path, int error) {
    return {false, fmt::format("Cannot save to \"{}\": {}", path, CauseText(error)), error};
}

SaveResult Refusal(const std::string& path, int error, std::string_view why) {
    return {false, fmt::format("Cannot save to \"{}\": {}.", path, why), error};
}

// Six random letters and digits: unique names also across programs that save at once.
std::string RandomPart() {
    static constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    std::string part(6, ' ');
    for (char& c : part)
        c = kLetters[random() % kLetters.size()];
    return part;
}

// Flushes to the disk and closes; the errno of the first failure. EINVAL: the file
// cannot be flushed (a device or pipe), which is no failure of the save.
int SyncClose(int fd, int error, const FileCalls& calls) {
    if (error == 0 && calls.fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    if (calls.close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

// The old file's owner where we may set it (root, or a group we belong to), then its
// permissions, which a change of owner may have narrowed. A file system without
// owners or permissions refuses both; the save goes on.
void KeepOwnerAndMode(int fd, const struct stat& old, const FileCalls& calls) {
    if (calls.fchown(fd, old.st_uid, old.st_gid) != 0)
        calls.fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    calls.fchmod(fd, old.st_mode & 07777);
}

// The permissions the new file is created with: the umask narrows 0666 as for any new
// file of the user; exact ones are set once it exists; the old file's by KeepOwnerAndMode.
mode_t CreationMode(const SaveOptions& options) {
    return options.mode != 0 ? options.mode & 0600 : 0666;
}

// The target opened once more for writing as it stands, without following a link and
// without waiting for a pipe's reader, with what the descriptor is: judged from here on,
// never by its name again, which someone may have pointed elsewhere since it was checked.
struct OpenedTarget {
    int fd = -1;
    int error = 0;
    struct stat info {};
};

OpenedTarget OpenForWriting(const HeldFolder& folder, const std::string& name, const FileCalls& calls) {
    OpenedTarget opened;
    opened.fd = folder.OpenAt(name, O_WRONLY | O_NONBLOCK | O_NOCTTY, 0);
    if (opened.fd >= 0 && calls.fstat(opened.fd, &opened.info) != 0) {
        opened.error = errno;
        calls.close(opened.fd);
        opened.fd = -1;
    } else if (opened.fd < 0) {
        opened.error = errno;
    }
    return opened;
}

SaveResult OpenFailure(const std::string& path, int error) {
    if (error == ELOOP)
        return Refusal(path, ELOOP, kSwappedLinkText);
    return Failure(path, error);
}

SaveResult WriteInPlace(const std::string& path, const HeldFolder& folder, const std::string& name,
                        std::uint64_t size, const ContentWriter& write, const FileCalls& calls) {
    const OpenedTarget opened = OpenForWriting(folder, name, calls);
    if (opened.fd < 0)
        return OpenFailure(path, opened.error);
    const int fd = opened.fd;
    if (const std::string problem = InPlaceProblem(opened.info); !problem.empty()) {
        calls.close(fd);
        return Refusal(path, EPERM, problem);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const auto length = static_cast<off_t>(size);
    // Room first: a full disk then fails before the old content is touched.
    if (length > 0 && calls.allocate(fd, 0, length) != 0 && errno != EOPNOTSUPP && errno != EINVAL) {
        const int error = errno;
        calls.close(fd);
        return Failure(path, error);
    }
    int error = write(fd);
    if (error == 0 && calls.ftruncate(fd, length) != 0)
        error = errno;
    if ((error = SyncClose(fd, error, calls)) != 0)
        return Failure(path, error);
    return {};
}

SaveResult WriteToPipeOrDevice(const std::string& path, const HeldFolder& folder, const std::string& name,
                               const ContentWriter& write, const FileCalls& calls) {
    const int fd = OpenNamedPipeOrDevice(folder, name);
    if (fd < 0 && errno == EINVAL)
        return Refusal(path, EINVAL, kNoLongerPipeOrDeviceText);
    if (fd < 0)
        return OpenFailure(path, errno);
    // Without waiting: a reader that stops taking bytes makes the save fail after a
    // bounded wait (WriteAllBytes) instead of holding the program in the write.
    if (PipeSavesBounded())
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (const int error = SyncClose(fd, write(fd), calls); error != 0)
        return Failure(path, error);
    return {};
}

SaveResult Replace(const std::string& path, const HeldFolder& folder, const std::string& name,
                   std::uint64_t size, const ContentWriter& write, const struct stat* old,
                   const SaveOptions& options, const FileCalls& calls) {
    // Only the user's own file lends the new one its owner and permissions, or is written in place.
    const bool ownOld = old && OwnedAndUnshared(*old);
    const bool keepOld = ownOld && options.mode == 0;
    const TemporaryFile temporary =
        CreateTemporaryFile(folder, name, keepOld ? (old->st_mode & 0777) : CreationMode(options));
    if (temporary.fd < 0) {
        // A folder that lets us write the file but not create one beside it (no right, no
        // free inode, the quota).
        if (ownOld && NoNewFileInFolder(temporary.error))
            return WriteInPlace(path, folder, name, size, write, calls);
        if (old && (temporary.error == EACCES || temporary.error == EPERM))
            return Refusal(path, temporary.error,
                           "the file belongs to another user or others may change it, and its folder lets no "
                           "new file of ours take its place");
        return Failure(path, temporary.error);
    }
    if (keepOld)
        KeepOwnerAndMode(temporary.fd, *old, calls);
    else if (options.mode != 0)
        calls.fchmod(temporary.fd, options.mode);
    if (const int error = SyncClose(temporary.fd, write(temporary.fd), calls); error != 0) {
        folder.UnlinkAt(temporary.name);
        return Failure(path, error);
    }
    if (const int error = folder.RenameAt(temporary.name, name); error != 0) {
        folder.UnlinkAt(temporary.name);
        return Failure(path, error);
    }
    // Puts the rename itself on the disk. A folder we may not open for reading cannot be
    // flushed; the file is replaced all the same.
    if (const int error = folder.Sync(); error != 0 && error != EACCES && error != EPERM)
        return Failure(path, error);
    return {};
}

} // namespace

bool NoNewFileInFolder(int error) {
#ifdef EDQUOT // Windows has no quota error of its own
    if (error == EDQUOT)
        return true;
#endif
    return error == EACCES || error == EPERM || error == ENOSPC;
}

bool DiscardFile(const std::string& path, const FileCalls& calls) {
    const LinkTarget link = FollowTrustedLinks(path, calls);
    if (link.error != 0)
        return false;
    const HeldFolder folder = HeldFolder::OfFile(link.path, calls);
    if (!folder)
        return folder.error() == ENOENT;
    const std::string name = HeldFolder::NameOf(link.path);
    struct stat info {};
    if (const int error = folder.Look(name, info); error != 0)
        return error == ENOENT;
    if (!S_ISREG(info.st_mode))
        return false;
    if (folder.UnlinkAt(name) == 0) {
        folder.Sync();
        return true;
    }
    // A folder that lets no name go: the user's own file is emptied.
    if (!OwnedAndUnshared(info))
        return false;
    const int fd = folder.OpenAt(name, O_WRONLY | O_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const bool emptied = calls.ftruncate(fd, 0) == 0 && calls.fdatasync(fd) == 0;
    calls.close(fd);
    return emptied;
}

TemporaryFile CreateTemporaryFile(const HeldFolder& folder, std::string_view name, mode_t mode,
                                  int appendFlag) {
    bool withName = true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        TemporaryFile t;
        t.name = TemporaryFileName(withName ? name : std::string_view());
        t.fd = folder.OpenAt(t.name, O_RDWR | O_CREAT | O_EXCL | (appendFlag & O_APPEND), mode);
        if (t.fd >= 0)
            return t;
        t.error = errno;
        if (t.error == ENAMETOOLONG && withName)
            withName = false; // a file system with shorter names than the usual 255 bytes
        else if (t.error != EEXIST)
            return t;
    }
    return {-1, {}, EEXIST};
}

std::string TemporaryFileName(std::string_view name) {
    const std::string suffix = "." + RandomPart() + ".tmp";
    if (name.empty())
        name = "kantrel";
    return "." + std::string(Utf8Prefix(name, kMaxNameBytes - 1 - suffix.size())) + suffix;
}

bool IsTemporaryFileName(std::string_view name) {
    // ".<name>.<six letters or digits>.tmp"
    constexpr std::size_t kTail = 1 + 6 + 4;
    if (name.size() < 1 + 1 + kTail || name[0] != '.' || !name.ends_with(".tmp"))
        return false;
    const std::string_view random = name.substr(name.size() - kTail + 1, 6);
    return name[name.size() - kTail] == '.' && std::all_of(random.begin(), random.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

int RemoveLeftoverTemporaryFiles(const std::string& folder, int minimumAgeSeconds, const FileCalls& calls) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    const std::time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTemporaryFileName(entry->d_name))
            continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        if (calls.lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
            now - info.st_mtime < minimumAgeSeconds)
            continue;
        if (calls.unlink(path.c_str()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

bool OwnedAndUnshared(const struct stat& info) {
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string InPlaceProblem(const struct stat& opened) {
    if (!S_ISREG(opened.st_mode))
        return "it was no longer a regular file when it was opened";
    if (!OwnedAndUnshared(opened))
        return "it belongs to another user or others may change it, and its folder lets no new file of ours "
               "take its place";
    // Another name may stand in a folder of another user, who placed it there to have
    // this file written in their place.
    if (opened.st_nlink > 1)
        return "it has more than one name (a hard link), and its folder lets no new file of ours take its "
               "place";
    return {};
}

int OpenNamedPipeOrDevice(const HeldFolder& folder, std::string_view name) {
    const FileCalls& calls = folder.calls();
    // O_NONBLOCK: a pipe without a reader fails at once (ENXIO) instead of waiting for one.
    const int fd = folder.OpenAt(name, O_WRONLY | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (calls.fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
        calls.close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string CauseText(int error) {
    if (error == ENXIO)
        return "it is a pipe that no program reads from";
    if (error == ETIMEDOUT)
        return fmt::format("the program reading from it took nothing for {} seconds",
                           kWriteStallLimitMs / 1000);
    if (error == EPIPE)
        return "the program reading from it stopped reading";
#ifdef _WIN32
    // A sharing violation (windows_calls_win.cpp): "Resource device" would say nothing.
    if (error == EBUSY)
        return "another program has it open (close it there, or choose another file)";
#endif
    return std::generic_category().message(error);
}

SaveResult SaveFileReplacing(const std::string& path, std::string_view bytes, const FileCalls& calls,
                             const SaveOptions& options) {
    return SaveFileReplacingStreamed(
        path, bytes.size(), [&](int fd) { return WriteAllBytes(fd, bytes, calls); }, calls, options);
}

SaveResult SaveFileReplacingStreamed(const std::string& path, std::uint64_t size, const ContentWriter& write,
                                     const FileCalls& calls, const SaveOptions& options) {
    const LinkTarget link = FollowTrustedLinks(path, calls);
    if (link.error == EPERM)
        return {false, fmt::format("Cannot save to \"{}\": {}.", path, UntrustedLinkText(link)), EPERM};
    if (link.error != 0)
        return Failure(path, link.error);
    const std::string* target = &link.path;
    // From here on the file is reached in its folder as it was checked, never by its path.
    const HeldFolder folder = HeldFolder::OfFile(*target, calls);
    if (!folder)
        return OpenFailure(path, folder.error());
    const std::string name = HeldFolder::NameOf(*target);
    struct stat old {};
    if (const int error = folder.Look(name, old, 0); error != 0) {
        if (error != ENOENT)
            return Failure(path, error);
        return Replace(path, folder, name, size, write, nullptr, options, calls);
    }
    if (S_ISDIR(old.st_mode))
        return Refusal(path, EISDIR, "it is a folder, not a file");
    if (!S_ISREG(old.st_mode)) {
        if (options.regularOnly || (!S_ISFIFO(old.st_mode) && !S_ISCHR(old.st_mode)))
            return Refusal(path, EINVAL, "it is not a regular file");
        // A pipe or device the user named is written as it is: renaming over it would replace it.
        return WriteToPipeOrDevice(path, folder, name, write, calls);
    }
    // A write-protected file stays protected, although its folder would let us replace it.
    if (calls.access(target->c_str(), W_OK) != 0)
        return Failure(path, errno);
    return Replace(path, folder, name, size, write, &old, options, calls);
}

void IgnoreFileSizeLimitSignal() {
#ifdef SIGXFSZ // Windows has no file size limit signal
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace kantrel
