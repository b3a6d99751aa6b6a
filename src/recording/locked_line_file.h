#pragma once

// A file that grows by whole lines while one program holds it: the recordings and the
// tests files. It holds an exclusive lock (flock) for as long as it is open, which tells
// other programs that it is in use; the lock goes with the descriptor.
//
// Lines are appended whole: when a write (or its flush, where one is asked for) fails,
// the file is cut back to its last complete line, so a reader never meets a torn line in
// the middle.

#include <cstdint>
#include <string_view>

#include "core/file_calls.h"

namespace kantrel {

class LockedLineFile {
public:
    LockedLineFile() = default;
    // Takes `fd` over; Lock() takes its lock.
    LockedLineFile(int fd, const FileCalls& calls) : fd_(fd), calls_(&calls) {}
    LockedLineFile(LockedLineFile&& other) noexcept;
    LockedLineFile& operator=(LockedLineFile&& other) noexcept;
    LockedLineFile(const LockedLineFile&) = delete;
    LockedLineFile& operator=(const LockedLineFile&) = delete;
    ~LockedLineFile() { Close(); }

    // 0, or the errno when another program holds the file.
    int Lock();
    // Appends whole lines, flushed to the disk before it returns when `flush`: 0, or the
    // errno of the failure, after which the file ends with its last complete line again.
    int Append(std::string_view bytes, bool flush);
    int Sync(); // 0 or an errno
    void Close();

    std::uint64_t bytes() const { return bytes_; }

private:
    int fd_ = -1;
    std::uint64_t bytes_ = 0;
    const FileCalls* calls_ = nullptr;
};

} // namespace kantrel
