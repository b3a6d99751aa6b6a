#include "recording/recording_retention.h"

#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_calls.h"
#include "recording/outbox_position.h"
#include "recording/recording_file.h"
#include "recording/recording_state.h"
#include "recording/tests_curves.h"
#include "recording/tests_file.h"
#include "recording/tests_state.h"

namespace kantrel {

std::vector<std::string> ChooseRecordingsToRemove(std::vector<RecordingOnDisk> files,
                                                  const RetentionLimits& limits) {
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::vector<std::string> removed;
    std::uint64_t total = 0;
    for (const RecordingOnDisk& file : files)
        total += file.bytes;
    for (const RecordingOnDisk& file : files) {
        if (file.inUse)
            continue;
        const bool tooOld = limits.keepDays > 0 && file.ageDays > limits.keepDays;
        const bool overSize = limits.maxBytes > 0 && total > limits.maxBytes;
        if (!tooOld && !overSize)
            continue;
        removed.push_back(file.name);
        total -= file.bytes;
    }
    return removed;
}

std::uint64_t RecordingReadBound(const RetentionLimits& limits) {
    return limits.maxBytes > 0 ? std::max(limits.maxBytes, kMinRecordingReadBytes) : kUnlimitedRecordingReadBytes;
}

namespace {

// Opens a recording without following a link or waiting on a pipe.
int OpenToLook(const std::string& path) {
    return fileCalls().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
}

} // namespace

bool RecordingInUse(const std::string& path) {
    const int fd = OpenToLook(path);
    if (fd < 0)
        return false;
    // A shared lock for the look: two programs looking at once do not take each other
    // for the writer.
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

namespace {

std::uint64_t CurvesBytesOf(const std::string& folder, const std::string& testsName) {
    const std::string curves = TestsCurvesFileName(testsName);
    struct stat info {};
    if (!IsOwnRegularFile(folder, curves) || ::lstat((folder + "/" + curves).c_str(), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

std::vector<RecordingOnDisk> ListRecordings(const std::string& folder, const std::set<std::string>& keep,
                                            bool keepUnpublished) {
    std::vector<RecordingOnDisk> files;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return files;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const bool tests = IsTestsFileName(name);
        if (!tests && !IsRecordingFileName(name))
            continue;
        const std::string path = folder + "/" + name;
        // A link is not counted: its size is another file's, and removing it frees nothing.
        // Another user's file is none of ours to count or remove.
        struct stat info {};
        if (!IsOwnRegularFile(folder, name) || ::lstat(path.c_str(), &info) != 0)
            continue;
        const double ageDays = static_cast<double>(now - info.st_mtime) / 86400.0;
        const auto bytes = static_cast<std::uint64_t>(info.st_size);
        // A tests file's curves are far larger than it and go with it.
        const std::uint64_t keptBytes = tests ? bytes + CurvesBytesOf(folder, name) : bytes;
        const bool unpublished =
            keepUnpublished &&
            (tests ? HoldsUnpublishedData(folder, RecordingNameOfTestsFile(name), bytes, OutboxKind::Tests)
                   : HoldsUnpublishedData(folder, name, bytes));
        files.push_back(
            {name, keptBytes, ageDays, keep.contains(name) || unpublished || RecordingInUse(path)});
    }
    ::closedir(dir);
    return files;
}

// A companion file goes with its recording when it is the user's regular file.
void RemoveOwnFile(const std::string& folder, const std::string& name) {
    if (IsOwnRegularFile(folder, name))
        fileCalls().unlink((folder + "/" + name).c_str());
}

// Removes the recording (or tests file) while holding its lock, so that no writer can
// hold it meanwhile, and its state and outbox position with it.
bool RemoveUnlessInUse(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    const int fd = OpenToLook(path);
    if (fd < 0)
        return false;
    struct stat info {};
    bool removed = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        removed = fileCalls().unlink(path.c_str()) == 0;
        if (removed && IsTestsFileName(name)) {
            RemoveOwnFile(folder, OutboxFileName(RecordingNameOfTestsFile(name), OutboxKind::Tests));
            RemoveOwnFile(folder, TestsStateFileName(name));
            RemoveOwnFile(folder, TestsCurvesFileName(name));
        } else if (removed) {
            RemoveOwnFile(folder, StateFileName(name));
            RemoveOwnFile(folder, OutboxFileName(name));
        }
    }
    ::close(fd);
    return removed;
}

} // namespace

int TrimRecordings(const std::string& folder, const RetentionLimits& limits,
                   const std::set<std::string>& keep) {
    if (limits.maxBytes == 0 && limits.keepDays <= 0)
        return 0;
    int removed = 0;
    for (const std::string& name : ChooseRecordingsToRemove(ListRecordings(folder, keep, limits.keepUnpublished), limits))
        removed += RemoveUnlessInUse(folder, name) ? 1 : 0;
    return removed;
}

} // namespace kantrel
