#include "core/replace_file.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "core/text_encoding.h"
#include "core/trusted_links.h"

namespace kantrel {
namespace {

constexpr std::size_t kMaxNameBytes = 255;

SaveResult Failure(const std::string& path, int error) {
    return {false, fmt::format("Cannot save to \"{}\": {}", path, std::generic_category().message(error)),
            error};
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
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
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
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

// Puts the rename itself on the disk. A folder we may not open for reading cannot be
// flushed; the file is replaced all the same.
int SyncFolder(const std::string& folder, const FileCalls& calls) {
    const int fd = calls.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    return SyncClose(fd, 0, calls);
}

// The old file's owner where we may set it (root, or a group we belong to), then its
// permissions, which a change of owner may have narrowed. A file system without
// owners or permissions refuses both; the save goes on.
void KeepOwnerAndMode(int fd, const struct stat& old, const FileCalls& calls) {
    if (calls.fchown(fd, old.st_uid, old.st_gid) != 0)
        calls.fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    calls.fchmod(fd, old.st_mode & 07777);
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

SaveResult Replace(const std::string& path, const std::string& target, std::uint64_t size,
                   const ContentWriter& write, const struct stat* old, const FileCalls& calls) {
    const TemporaryFile temporary = CreateTemporaryFile(target, old ? (old->st_mode & 0777) : 0666, calls);
    if (temporary.fd < 0) {
        // A folder that lets us write the file but not create one beside it.
        if (old && (temporary.error == EACCES || temporary.error == EPERM))
            return WriteInPlace(path, target, size, write, true, calls);
        return Failure(path, temporary.error);
    }
    if (old)
        KeepOwnerAndMode(temporary.fd, *old, calls);
    if (const int error = SyncClose(temporary.fd, write(temporary.fd), calls); error != 0) {
        calls.unlink(temporary.name.c_str());
        return Failure(path, error);
    }
    if (calls.rename(temporary.name.c_str(), target.c_str()) != 0) {
        const int error = errno;
        calls.unlink(temporary.name.c_str());
        return Failure(path, error);
    }
    if (const int error = SyncFolder(FolderOf(target), calls); error != 0)
        return Failure(path, error);
    return {};
}

} // namespace

TemporaryFile CreateTemporaryFile(const std::string& target, mode_t mode, const FileCalls& calls) {
    bool withName = true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        TemporaryFile t;
        t.name = TemporaryName(target, withName);
        t.fd = calls.open(t.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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

SaveResult SaveFileReplacing(const std::string& path, std::string_view bytes, const FileCalls& calls) {
    return SaveFileReplacingStreamed(
        path, bytes.size(), [&](int fd) { return WriteAllBytes(fd, bytes, calls); }, calls);
}

SaveResult SaveFileReplacingStreamed(const std::string& path, std::uint64_t size, const ContentWriter& write,
                                     const FileCalls& calls) {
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
        return Replace(path, *target, size, write, nullptr, calls);
    }
    if (S_ISDIR(old.st_mode))
        return Failure(path, EISDIR);
    // A device or pipe is written as it is: renaming over it would replace it.
    if (!S_ISREG(old.st_mode))
        return WriteInPlace(path, *target, size, write, false, calls);
    // A write-protected file stays protected, although its folder would let us replace it.
    if (calls.access(target->c_str(), W_OK) != 0)
        return Failure(path, errno);
    return Replace(path, *target, size, write, &old, calls);
}

void IgnoreFileSizeLimitSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace kantrel
