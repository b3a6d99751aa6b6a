#include "core/replace_file.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <csignal>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "core/file_paths.h"
#include "core/text_encoding.h"
#include "core/trusted_links.h"

namespace kantrel {
namespace {

constexpr std::size_t kMaxNameBytes = 255;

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

// ".<name>.<random>.tmp" beside the target; a long name is shortened (at a character
// boundary) so that the temporary name fits where the target's name fits.
std::string TemporaryName(const std::string& target, bool withName) {
    const std::string folder = target.substr(0, NameStart(target));
    const std::string suffix = "." + RandomPart() + ".tmp";
    std::string name = withName ? target.substr(folder.size()) : std::string("kantrel");
    const std::size_t room = kMaxNameBytes - 1 - suffix.size();
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && IsUtf8ContinuationByte(name[cut]))
            --cut;
        name.resize(cut);
    }
    return folder + "." + name + suffix;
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

SaveResult WriteInPlace(const std::string& path, const std::string& target, std::uint64_t size,
                        const ContentWriter& write, bool regular, const FileCalls& calls) {
    const int fd = calls.open(target.c_str(), O_WRONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return Failure(path, errno);
    const auto length = static_cast<off_t>(size);
    // Room first: a full disk then fails before the old content is touched.
    if (regular && length > 0 && calls.allocate(fd, 0, length) != 0 && errno != EOPNOTSUPP &&
        errno != EINVAL) {
        const int error = errno;
        calls.close(fd);
        return Failure(path, error);
    }
    int error = write(fd);
    if (error == 0 && regular && calls.ftruncate(fd, length) != 0)
        error = errno;
    if ((error = SyncClose(fd, error, calls)) != 0)
        return Failure(path, error);
    return {};
}

SaveResult WriteToPipeOrDevice(const std::string& path, const std::string& target, const ContentWriter& write,
                               const FileCalls& calls) {
    const int fd = OpenNamedPipeOrDevice(target, calls);
    if (fd < 0)
        return Failure(path, errno);
    if (const int error = SyncClose(fd, write(fd), calls); error != 0)
        return Failure(path, error);
    return {};
}

SaveResult Replace(const std::string& path, const std::string& target, std::uint64_t size,
                   const ContentWriter& write, const struct stat* old, const SaveOptions& options,
                   const FileCalls& calls) {
    // Only the user's own file lends the new one its owner and permissions, or is written in place.
    const bool ownOld = old && OwnedAndUnshared(*old);
    const bool keepOld = ownOld && options.mode == 0;
    const TemporaryFile temporary =
        CreateTemporaryFile(target, keepOld ? (old->st_mode & 0777) : CreationMode(options), calls);
    if (temporary.fd < 0) {
        // A folder that lets us write the file but not create one beside it.
        if (ownOld && (temporary.error == EACCES || temporary.error == EPERM))
            return WriteInPlace(path, target, size, write, true, calls);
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
        calls.unlink(temporary.name.c_str());
        return Failure(path, error);
    }
    if (calls.rename(temporary.name.c_str(), target.c_str()) != 0) {
        const int error = errno;
        calls.unlink(temporary.name.c_str());
        return Failure(path, error);
    }
    // Puts the rename itself on the disk. A folder we may not open for reading cannot be
    // flushed; the file is replaced all the same.
    if (const int error = SyncFolder(FolderOf(target), calls); error != 0 && error != EACCES && error != EPERM)
        return Failure(path, error);
    return {};
}

} // namespace

TemporaryFile CreateTemporaryFile(const std::string& target, mode_t mode, const FileCalls& calls,
                                  int appendFlag) {
    bool withName = true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        TemporaryFile t;
        t.name = TemporaryName(target, withName);
        t.fd = calls.open(t.name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (appendFlag & O_APPEND), mode);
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

int OpenNamedPipeOrDevice(const std::string& path, const FileCalls& calls) {
    // O_NONBLOCK: a pipe without a reader fails at once (ENXIO) instead of waiting for one.
    const int fd = calls.open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string CauseText(int error) {
    if (error == ENXIO)
        return "it is a pipe that no program reads from";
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
    struct stat old {};
    if (calls.stat(target->c_str(), &old) != 0) {
        if (errno != ENOENT)
            return Failure(path, errno);
        return Replace(path, *target, size, write, nullptr, options, calls);
    }
    if (S_ISDIR(old.st_mode))
        return Refusal(path, EISDIR, "it is a folder, not a file");
    if (!S_ISREG(old.st_mode)) {
        if (options.regularOnly || (!S_ISFIFO(old.st_mode) && !S_ISCHR(old.st_mode)))
            return Refusal(path, EINVAL, "it is not a regular file");
        // A pipe or device the user named is written as it is: renaming over it would replace it.
        return WriteToPipeOrDevice(path, *target, write, calls);
    }
    // A write-protected file stays protected, although its folder would let us replace it.
    if (calls.access(target->c_str(), W_OK) != 0)
        return Failure(path, errno);
    return Replace(path, *target, size, write, &old, options, calls);
}

void IgnoreFileSizeLimitSignal() {
#ifdef SIGXFSZ // Windows has no file size limit signal
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace kantrel
