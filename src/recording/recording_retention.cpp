/*
 * Decides which recordings and tests files to delete under the size and age limits, and deletes
 * them while holding a file lock. TrimRecordings has ListRecordings build the list first. That
 * list marks a file as in use when it is kept by name, holds unpublished data or is locked by
 * another program. ChooseRecordingsToRemove then picks names from the list, and RemoveUnlessInUse
 * deletes each one under an exclusive non-blocking flock, together with its companion files.
 * RecordingInUse probes that same lock with a shared one.
 */
#include "recording/recording_retention.h"

#include <algorithm>
#include <ctime>
#include <sys/file.h>
#include <sys/stat.h>

#include "core/file_paths.h"
#include "recording/outbox_position.h"
#include "recording/recording_file.h"
#include "recording/recording_state.h"
#include "recording/recordings_folder.h"
#include "recording/tests_curves.h"
#include "recording/tests_file.h"
#include "recording/tests_state.h"

namespace kantrel {

std::vector<std::string> ChooseRecordingsToRemove(std::vector<RecordingOnDisk> files,
                                                  const RetentionLimits& limits) {
    // Walking the names in sorted order removes the oldest first, and the result comes out in that
    // order.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::vector<std::string> removed;
    // Files in use count towards the total even though they never go, so older files go to make
    // room around them. Example: limit 100, a 40, b 40 in use and c 40 give a total of 120; a goes
    // (80 left), b is skipped and c stays.
    std::uint64_t total = 0;
    for (const RecordingOnDisk& file : files)
        total += file.bytes;
    for (const RecordingOnDisk& file : files) {
        if (file.inUse)
            continue;
        // An age over the limit removes a file even when the folder is under its size limit.
        const bool tooOld = limits.keepDays > 0 && file.ageDays > limits.keepDays;
        const bool overSize = limits.maxBytes > 0 && total > limits.maxBytes;
        if (!tooOld && !overSize)
            continue;
        removed.push_back(file.name);
        // Each removal lowers the running total, so once the total fits, only files past the age
        // limit still go.
        total -= file.bytes;
    }
    return removed;
}

// Example: a 10 MiB limit gives 64 MiB, a 200 MiB limit gives 200 MiB, and no limit gives 1 TiB.
std::uint64_t RecordingReadBound(const RetentionLimits& limits) {
    return limits.maxBytes > 0 ? std::max(limits.maxBytes, kMinRecordingReadBytes)
                               : kUnlimitedRecordingReadBytes;
}

bool RecordingInUse(const RecordingsFolder& folder, const std::string& name) {
    // A file that OpenToRead cannot open counts as not in use.
    const int fd = folder.OpenToRead(name);
    if (fd < 0)
        return false;
    // A shared lock for the look: two programs looking at once do not take each other
    // for the writer.
    const bool locked = folder.calls().flock(fd, LOCK_SH | LOCK_NB) != 0;
    // Closing the only descriptor drops the probe's own shared lock. Any flock failure, not only a
    // conflicting lock, reports the file as in use.
    folder.calls().close(fd);
    return locked;
}

bool RecordingInUse(const std::string& path) {
    // The path is split into its folder and the name after it; a folder that cannot be opened
    // gives false.
    const RecordingsFolder::Opened opened = RecordingsFolder::Open(FolderOf(path));
    return opened.folder && RecordingInUse(*opened.folder, path.substr(NameStart(path)));
}

namespace {

std::uint64_t CurvesBytesOf(const RecordingsFolder& folder, const std::string& testsName) {
    struct stat info {};
    // A missing curves file, or one that is a link or not the user's, adds nothing.
    if (folder.Look(TestsCurvesFileName(testsName), info) != 0 || !IsOwnRegularFile(info))
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

std::vector<RecordingOnDisk> ListRecordings(const RecordingsFolder& folder, const std::set<std::string>& keep,
                                            bool keepUnpublished) {
    std::vector<RecordingOnDisk> files;
    const std::time_t now = std::time(nullptr);
    for (const std::string& name : folder.List()) {
        const bool tests = IsTestsFileName(name);
        if (!tests && !IsRecordingFileName(name))
            continue;
        // A link is not counted: its size is another file's, and removing it frees nothing.
        // Another user's file is none of ours to count or remove.
        struct stat info {};
        if (folder.Look(name, info) != 0 || !IsOwnRegularFile(info))
            continue;
        // Age is in fractional days since the last change: a file changed 36 hours ago has an age
        // of 1.5 and, with keepDays 1, is too old.
        const double ageDays = static_cast<double>(now - info.st_mtime) / 86400.0;
        const auto bytes = static_cast<std::uint64_t>(info.st_size);
        // A tests file's curves are far larger than it and go with it.
        const std::uint64_t keptBytes = tests ? bytes + CurvesBytesOf(folder, name) : bytes;
        // The && skips reading outbox positions unless publishing is configured. A tests file is
        // checked under its recording's name with the tests outbox kind.
        const bool unpublished =
            keepUnpublished &&
            (tests ? HoldsUnpublishedData(folder, RecordingNameOfTestsFile(name), bytes, OutboxKind::Tests)
                   : HoldsUnpublishedData(folder, name, bytes));
        files.push_back(
            {name, keptBytes, ageDays, keep.contains(name) || unpublished || RecordingInUse(folder, name)});
    }
    return files;
}

// Removes the recording (or tests file) while holding its lock, so that no writer can
// hold it meanwhile, and its state and outbox position with it (when they are the user's
// regular files).
bool RemoveUnlessInUse(const RecordingsFolder& folder, const std::string& name) {
    const int fd = folder.OpenToRead(name);
    if (fd < 0)
        return false;
    // The exclusive lock fails while any other descriptor holds a lock on the file, shared probes
    // included. The file is removed while that lock is still held.
    const bool removed =
        folder.calls().flock(fd, LOCK_EX | LOCK_NB) == 0 && folder.RemoveOpened(name, fd) == 0;
    // Companion files go only after the recording itself went, so a failed removal leaves them in
    // place.
    if (removed && IsTestsFileName(name)) {
        folder.RemoveOwnFile(OutboxFileName(RecordingNameOfTestsFile(name), OutboxKind::Tests));
        folder.RemoveOwnFile(TestsStateFileName(name));
        folder.RemoveOwnFile(TestsCurvesFileName(name));
    } else if (removed) {
        folder.RemoveOwnFile(StateFileName(name));
        folder.RemoveOwnFile(OutboxFileName(name));
    }
    folder.calls().close(fd);
    return removed;
}

} // namespace

int TrimRecordings(const RecordingsFolder& folder, const RetentionLimits& limits,
                   const std::set<std::string>& keep) {
    // With no limits at all, the folder is not even listed.
    if (limits.maxBytes == 0 && limits.keepDays <= 0)
        return 0;
    int removed = 0;
    // A chosen file may have been locked since the listing; then it stays and is not counted.
    for (const std::string& name :
         ChooseRecordingsToRemove(ListRecordings(folder, keep, limits.keepUnpublished), limits))
        removed += RemoveUnlessInUse(folder, name) ? 1 : 0;
    return removed;
}

int TrimRecordings(const std::string& folder, const RetentionLimits& limits,
                   const std::set<std::string>& keep) {
    const RecordingsFolder::Opened opened = RecordingsFolder::Open(folder);
    // A folder that cannot be opened removes nothing.
    return opened.folder ? TrimRecordings(*opened.folder, limits, keep) : 0;
}

} // namespace kantrel
