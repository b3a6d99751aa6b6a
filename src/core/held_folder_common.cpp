// What the held folder is on both systems: its hold and the name of a file in it
// (held_folder.cpp and its Windows twin reach the names).
#include "core/held_folder.h"

#include <utility>

#include "core/file_paths.h"

namespace kantrel {

HeldFolder::HeldFolder(int fd, bool readable, std::string path, const FileCalls& calls, int error)
    : fd_(fd), readable_(readable), path_(std::move(path)), calls_(&calls), error_(error) {}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), readable_(other.readable_), path_(std::move(other.path_)),
      calls_(other.calls_), error_(other.error_) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            calls_->close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        readable_ = other.readable_;
        path_ = std::move(other.path_);
        calls_ = other.calls_;
        error_ = other.error_;
    }
    return *this;
}

HeldFolder::~HeldFolder() {
    if (fd_ >= 0)
        calls_->close(fd_);
}

std::string HeldFolder::NameOf(const std::string& path) {
    const std::string name = path.substr(NameStart(path));
    return name.empty() ? "." : name;
}

} // namespace kantrel
