#include "recording/locked_line_file.h"

#include <cerrno>
#include <sys/file.h>
#include <utility>

namespace kantrel {

LockedLineFile::LockedLineFile(LockedLineFile&& other) noexcept {
    *this = std::move(other);
}

LockedLineFile& LockedLineFile::operator=(LockedLineFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        bytes_ = other.bytes_;
        calls_ = other.calls_;
    }
    return *this;
}

int LockedLineFile::Lock() {
    if (fd_ < 0)
        return EBADF;
    return calls_->flock(fd_, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

int LockedLineFile::Append(std::string_view bytes, bool flush) {
    if (fd_ < 0)
        return EBADF;
    int error = WriteAllBytes(fd_, bytes, *calls_);
    if (error == 0 && flush && calls_->fdatasync(fd_) != 0)
        error = errno;
    if (error != 0) {
        // What did get written ends in a torn line, or may not be on the disk: cut off.
        calls_->ftruncate(fd_, static_cast<off_t>(bytes_));
        return error;
    }
    bytes_ += bytes.size();
    return 0;
}

int LockedLineFile::Sync() {
    if (fd_ < 0)
        return EBADF;
    return calls_->fdatasync(fd_) == 0 ? 0 : errno;
}

void LockedLineFile::Close() {
    if (fd_ < 0)
        return;
    calls_->close(fd_); // the lock goes with it
    fd_ = -1;
}

} // namespace kantrel
