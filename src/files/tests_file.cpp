/*
 * Creates a tests file named after a recording and appends one test line at a time to it, each
 * line written with its line end and flushed to disk before it counts. Create makes the folder,
 * then tries numbered recording names from 1 up, opening each with O_EXCL so a taken name fails
 * and the next is tried. It locks the new file exclusively and syncs the folder; if either fails,
 * the file is closed and removed. Append keeps bytes_ and lines_ at the complete lines written;
 * the descriptor and its lock last until Close, a move or the destructor.
 */
#include "files/tests_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

#include "files/outbox_position.h"
#include "files/recording_file.h"

namespace kantrel {

namespace {

// Names tried for one start time; when every one exists, Create reports EEXIST.
constexpr int kMaxNameAttempts = 99;

} // namespace

std::string RecordingNameOfTestsFile(std::string_view testsName) {
    if (testsName.ends_with(kTestsExtension))
        testsName.remove_suffix(kTestsExtension.size());
    return std::string(testsName) + std::string(kRecordingExtension);
}

bool IsTestsFileName(std::string_view name) {
    // Ending in the tests extension is not enough: the name it maps to must also read as a
    // recording file name.
    return name.ends_with(kTestsExtension) && IsRecordingFileName(RecordingNameOfTestsFile(name));
}

TestsFile::Created TestsFile::Create(const std::string& folder, double startTime, const FileCalls& calls) {
    Created created;
    // A folder that cannot be made is reported with the folder as the path and no file.
    if (const int error = MakeFolders(folder, calls); error != 0) {
        created.path = folder;
        created.error = error;
        return created;
    }
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string recordingName = RecordingFileName(startTime, attempt);
        created.path = folder + "/" + OutboxSourceName(recordingName, OutboxKind::Tests);
        // O_EXCL makes the check for a taken name and the creation one step; O_NOFOLLOW refuses a
        // symbolic link in the name's place.
        const int fd = calls.open(created.path.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            created.error = errno;
            return created;
        }
        TestsFile file(fd, recordingName, calls);
        // LOCK_NB fails at once on a lock held elsewhere instead of waiting. The file object
        // exists first so that Close releases the descriptor on each failure below.
        int error = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        // Syncing the folder puts the new directory entry itself on disk.
        if (error == 0)
            error = SyncFolder(folder, calls);
        if (error != 0) {
            file.Close();
            ::unlink(created.path.c_str());
            created.error = error;
            return created;
        }
        created.file.emplace(std::move(file));
        return created;
    }
    created.error = EEXIST;
    return created;
}

TestsFile::TestsFile(int fd, std::string recordingName, const FileCalls& calls)
    : fd_(fd), recordingName_(std::move(recordingName)), calls_(&calls) {
    name_ = OutboxSourceName(recordingName_, OutboxKind::Tests);
}

TestsFile::TestsFile(TestsFile&& other) noexcept {
    *this = std::move(other);
}

// The other is left with -1, so its destructor closes nothing; this object's own descriptor is
// closed first.
TestsFile& TestsFile::operator=(TestsFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        recordingName_ = std::move(other.recordingName_);
        name_ = std::move(other.name_);
        lines_ = other.lines_;
        bytes_ = other.bytes_;
        calls_ = other.calls_;
    }
    return *this;
}

TestsFile::~TestsFile() {
    Close();
}

int TestsFile::Append(std::string_view line) {
    if (fd_ < 0)
        return EBADF;
    std::string bytes(line);
    bytes += '\n';
    int error = WriteAllBytes(fd_, bytes, *calls_);
    if (error == 0 && calls_->fdatasync(fd_) != 0)
        error = errno;
    if (error != 0) {
        // What did get written ends in a torn line, or may not be on the disk: cut off,
        // so that the file ends with its last complete line.
        calls_->ftruncate(fd_, static_cast<off_t>(bytes_));
        return error;
    }
    // Counted only after the write and the sync both succeeded, so bytes_ is the truncation point
    // for the next failure.
    bytes_ += bytes.size();
    ++lines_;
    return 0;
}

void TestsFile::Close() {
    if (fd_ < 0)
        return;
    ::close(fd_); // the lock goes with it
    fd_ = -1;
}

} // namespace kantrel
