// The files of the recordings folder, the same on every system: what is read, written,
// made and removed, in terms of the calls on a name in the folder (recordings_folder.cpp,
// recordings_folder_win.cpp).
#include "recording/recordings_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "core/regular_file_read.h"
#include "core/replace_file.h"

namespace kantrel {

namespace {

constexpr int kTemporaryNameAttempts = 100;

} // namespace

bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
#ifdef _WIN32
           name.find('\\') == std::string_view::npos && name.find(':') == std::string_view::npos &&
#endif
           name.find('\0') == std::string_view::npos;
}

bool IsOwnRegularFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

RecordingsFolder::RecordingsFolder(int fd, std::string path, const FileCalls& calls)
    : fd_(fd), path_(std::move(path)), calls_(&calls) {}

RecordingsFolder::RecordingsFolder(RecordingsFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), calls_(other.calls_) {}

RecordingsFolder& RecordingsFolder::operator=(RecordingsFolder&& other) noexcept {
    if (this != &other) {
        std::swap(fd_, other.fd_);
        std::swap(path_, other.path_);
        std::swap(calls_, other.calls_);
    }
    return *this;
}

std::string RecordingsFolder::PathOf(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

bool RecordingsFolder::HoldsOwnFile(std::string_view name) const {
    struct stat info {};
    return Look(name, info) == 0 && IsOwnRegularFile(info);
}

int RecordingsFolder::OpenToRead(std::string_view name) const {
    const int fd = OpenAt(name, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0)
        return -1;
    // What was opened is judged, not what the name showed before.
    struct stat info {};
    if (calls_->fstat(fd, &info) != 0 || !IsOwnRegularFile(info)) {
        calls_->close(fd);
        errno = EPERM;
        return -1;
    }
    // A regular file never blocks; the flag would only confuse a reader that checks for EAGAIN.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::optional<std::string> RecordingsFolder::ReadOwnFile(std::string_view name, std::size_t maxBytes) const {
    const int fd = OpenToRead(name);
    if (fd < 0)
        return std::nullopt;
    RegularFileBytes read = ReadOpenedFile(fd, maxBytes, *calls_);
    calls_->close(fd);
    if (read.status != RegularFileBytes::Status::Ok) {
        errno = EINVAL;
        return std::nullopt;
    }
    return std::move(read.bytes);
}

int RecordingsFolder::WriteOwnFile(std::string_view name, std::string_view bytes) const {
    struct stat old {};
    const int looked = Look(name, old);
    if (looked == 0 && !IsOwnRegularFile(old))
        return EPERM;
    if (looked != 0 && looked != ENOENT)
        return looked;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
        temporary = TemporaryFileName(name);
        fd = OpenAt(temporary, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        if (looked == 0 && NoNewFileInFolder(error))
            return WriteInPlace(name, bytes);
        return error;
    }
    calls_->fchmod(fd, 0600); // exactly, whatever the umask
    int error = WriteAllBytes(fd, bytes, *calls_);
    if (error == 0 && calls_->fsync(fd) != 0)
        error = errno;
    if (calls_->close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
        error = RenameAt(temporary, name, 0);
    if (error != 0) {
        UnlinkAt(temporary);
        return error;
    }
    return Sync();
}

// The user's own file of one name, in a folder that lets no new file be made: overwritten,
// its room reserved first, so that a full disk leaves it as it was.
int RecordingsFolder::WriteInPlace(std::string_view name, std::string_view bytes) const {
    const int fd = OpenAt(name, O_WRONLY | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0)
        return errno;
    struct stat opened {};
    int error = calls_->fstat(fd, &opened) != 0 ? errno : InPlaceProblem(opened).empty() ? 0 : EPERM;
    if (error == 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const auto length = static_cast<off_t>(bytes.size());
        if (length > 0 && calls_->allocate(fd, 0, length) != 0 && errno != EOPNOTSUPP && errno != EINVAL)
            error = errno;
    }
    if (error == 0)
        error = WriteAllBytes(fd, bytes, *calls_);
    if (error == 0 && calls_->ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        error = errno;
    if (error == 0 && calls_->fsync(fd) != 0)
        error = errno;
    calls_->close(fd);
    return error;
}

int RecordingsFolder::RemoveOwnFile(std::string_view name) const {
    struct stat info {};
    if (const int error = Look(name, info); error != 0)
        return error;
    return IsOwnRegularFile(info) ? UnlinkAt(name) : EPERM;
}

int RecordingsFolder::RemoveForeignEntry(std::string_view name) const {
    struct stat info {};
    if (const int error = Look(name, info); error != 0)
        return error;
    return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) ? EPERM : UnlinkAt(name);
}

int RecordingsFolder::RemoveOpened(std::string_view name, int fd) const {
    struct stat opened {};
    struct stat named {};
    if (calls_->fstat(fd, &opened) != 0)
        return errno;
    if (const int error = Look(name, named); error != 0)
        return error;
    if (!IsOwnRegularFile(opened) || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return EPERM;
    return UnlinkAt(name);
}

RecordingsFolder::NewFile RecordingsFolder::CreateLocked(std::string_view name,
                                                         std::string_view firstBytes) const {
    NewFile created;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
        // Appended to like every growing file, asked for at the open (Windows cannot add it later).
        temporary = TemporaryFileName(name);
        fd = OpenAt(temporary, O_RDWR | O_CREAT | O_EXCL | O_APPEND, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        created.error = errno;
        return created;
    }
    calls_->fchmod(fd, 0600); // exactly, whatever the umask
    created.file = LockedLineFile(fd, *calls_);
    int error = created.file.Lock();
    if (error == 0 && !firstBytes.empty())
        error = created.file.Append(firstBytes, false);
    if (error == 0)
        error = RenameAt(temporary, name, kRenameNoReplace);
    const bool named = error == 0;
    if (named)
        error = Sync();
    if (error != 0) {
        // Only ours goes: the temporary file, or the new name while its lock is still held.
        UnlinkAt(named ? name : std::string_view(temporary));
        created.file.Close();
        created.error = error;
    }
    return created;
}

} // namespace kantrel
