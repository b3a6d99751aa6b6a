#include "record/output_file.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/file_calls.h"
#include "core/growing_file.h"
#include "core/replace_file.h"
#include "record/output_descriptor.h"

namespace kantrel::record {

namespace {

// What a reader that stopped reading may leave waiting here before the output fails:
// minutes of data sets at the fastest rate.
constexpr std::size_t kMaxWaitingBytes = 64u << 20;
constexpr int kReaderWaitStepMs = 100;
// After a stop signal, the end waits this long for a reader that takes nothing more.
constexpr auto kReaderWaitAfterStop = std::chrono::seconds(1);

} // namespace

OutputFile::~OutputFile() {
    if (ownsFd_ && fd_ >= 0)
        fileCalls().close(fd_);
}

bool OutputFile::OpenStandardOutput(bool closed) {
    name_ = "standard output";
    if (closed) {
        error_ = "cannot write to standard output: the program was started without it (closed)";
        return false;
    }
    fd_ = STDOUT_FILENO;
    // Redirected to a file: on the disk before its data sets count as written, as any file.
    struct stat info {};
    regular_ = ::fstat(fd_, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
    if (const int own = regular_ ? -1 : OpenWithoutWaiting(fd_, false); own >= 0) {
        fd_ = own;
        ownsFd_ = true;
        readerPaced_ = true;
    }
    return true;
}

bool OutputFile::Open(const std::string& path) {
    if (path.empty())
        return OpenStandardOutput(false);
    name_ = "\"" + path + "\"";
    const GrowingFile file =
        OpenGrowingFile(path, {.existing = GrowingFileOptions::Existing::Replace, .allowPipeOrDevice = true});
    if (!file) {
        error_ = fmt::format("cannot write to {}: {}", name_, file.cause);
        return false;
    }
    fd_ = file.fd;
    struct stat info {};
    regular_ = file.regular || (::fstat(fd_, &info) == 0 && S_ISBLK(info.st_mode));
    readerPaced_ = !regular_ && OpenWithoutWaiting(fd_, true) == fd_;
    ownsFd_ = true;
    return true;
}

std::size_t OutputFile::WriteSome() {
    const WrittenBytes written = WriteWhatFits(fd_, pending_, fileCalls());
    // A reader that is behind takes the rest later.
    if (written.error != 0 && !(readerPaced_ && written.error == EAGAIN))
        Fail(written.error);
    return written.count;
}

void OutputFile::CountWritten(std::size_t bytes) {
    std::size_t complete = 0;
    while (complete < pendingDataSetEnds_.size() && pendingDataSetEnds_[complete] <= bytes)
        ++complete;
    dataSetsWritten_ += static_cast<std::int64_t>(complete);
    pendingDataSetEnds_.erase(pendingDataSetEnds_.begin(),
                              pendingDataSetEnds_.begin() + static_cast<std::ptrdiff_t>(complete));
    for (std::size_t& end : pendingDataSetEnds_)
        end -= bytes;
    pending_.erase(0, bytes);
}

bool OutputFile::Flush() {
    if (Failed() || fd_ < 0)
        return !Failed();
    CountWritten(WriteSome());
    if (readerPaced_ && pending_.size() > kMaxWaitingBytes)
        FailWithText(
            fmt::format("cannot write to {}: its reader stopped reading ({} MB of data sets waited for it)",
                        name_, kMaxWaitingBytes >> 20));
    if (Failed()) {
        pending_.clear();
        pendingDataSetEnds_.clear();
        // What did reach a file counts once it is on the disk.
        if (regular_ && fileCalls().fdatasync(fd_) == 0)
            dataSetsOnDisk_ = dataSetsWritten_;
    }
    return !Failed();
}

// A slow reader is waited for as long as it takes something; once the run is told to stop,
// one that took nothing for a second is given up.
bool OutputFile::WaitForReader() {
    using SteadyClock = std::chrono::steady_clock;
    std::optional<SteadyClock::time_point> idleSince; // after the stop
    while (!Failed() && !pending_.empty()) {
        if (stopAsked_ && stopAsked_() && !idleSince)
            idleSince = SteadyClock::now();
        if (idleSince && SteadyClock::now() - *idleSince >= kReaderWaitAfterStop) {
            FailWithText(fmt::format("cannot write to {}: its reader stopped reading", name_));
            return false;
        }
        WaitUntilWritable(fd_, kReaderWaitStepMs);
        const std::size_t before = pending_.size();
        Flush();
        if (idleSince && pending_.size() < before)
            idleSince = SteadyClock::now();
    }
    return !Failed();
}

bool OutputFile::Sync() {
    if (fd_ < 0 || !Flush() || !WaitForReader())
        return !Failed();
    // A file on a disk is complete only when it is there; a pipe or terminal has no disk.
    if (regular_) {
        if (fileCalls().fdatasync(fd_) != 0)
            Fail(errno);
        else
            dataSetsOnDisk_ = dataSetsWritten_;
    }
    return !Failed();
}

std::uint64_t OutputFile::Size() const {
    struct stat info {};
    if (!regular_ || fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

bool OutputFile::StartOver() {
    if (Failed() || fd_ < 0 || !regular_ || fileCalls().ftruncate(fd_, 0) != 0)
        return false;
    pending_.clear();
    pendingDataSetEnds_.clear();
    return true;
}

bool OutputFile::Close(std::uint64_t keep) {
    const bool synced = Sync();
    if (fd_ < 0)
        return !Failed();
    if (!synced && regular_ && keep > 0)
        fileCalls().ftruncate(fd_, static_cast<off_t>(keep));
    if (ownsFd_ && fileCalls().close(fd_) != 0 && !Failed())
        Fail(errno);
    fd_ = -1;
    ownsFd_ = false;
    return !Failed();
}

void OutputFile::Fail(int error) {
    FailWithText(fmt::format("cannot write to {}: {}", name_, CauseText(error)));
}

void OutputFile::FailWithText(std::string text) {
    if (error_.empty())
        error_ = std::move(text);
}

} // namespace kantrel::record
