#include "record/output_file.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/growing_file.h"

namespace kantrel::record {

OutputFile::~OutputFile() {
    if (ownsFd_ && fd_ >= 0)
        ::close(fd_);
}

bool OutputFile::Open(const std::string& path) {
    if (path.empty()) {
        fd_ = STDOUT_FILENO;
        name_ = "standard output";
        return true;
    }
    name_ = "\"" + path + "\"";
    const GrowingFile file =
        OpenGrowingFile(path, {.existing = GrowingFileOptions::Existing::Replace, .allowPipeOrDevice = true});
    if (!file) {
        error_ = fmt::format("cannot write to {}: {}", name_, file.cause);
        return false;
    }
    fd_ = file.fd;
    regular_ = file.regular;
    ownsFd_ = true;
    return true;
}

bool OutputFile::Flush() {
    if (Failed() || fd_ < 0)
        return !Failed();
    const char* data = pending_.data();
    std::size_t left = pending_.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            Fail(written < 0 ? errno : ENOSPC);
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    const std::size_t reached = pending_.size() - left;
    for (const std::size_t end : pendingDataSetEnds_)
        dataSetsWritten_ += end <= reached ? 1 : 0;
    pendingDataSetEnds_.clear();
    pending_.clear();
    return !Failed();
}

bool OutputFile::Close() {
    Flush();
    if (ownsFd_ && fd_ >= 0) {
        // A file on a disk is complete only when it is there; a device or pipe has no disk.
        if (!Failed() && regular_ && ::fdatasync(fd_) != 0)
            Fail(errno);
        if (::close(fd_) != 0 && !Failed())
            Fail(errno);
        fd_ = -1;
        ownsFd_ = false;
    }
    return !Failed();
}

void OutputFile::Fail(int error) {
    if (error_.empty())
        error_ = fmt::format("cannot write to {}: {}", name_, std::generic_category().message(error));
}

} // namespace kantrel::record
