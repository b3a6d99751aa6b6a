#include "recording/tests_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "recording/outbox_position.h"
#include "recording/recording_file.h"

namespace kantrel {

namespace {

constexpr int kMaxNameAttempts = 99;

} // namespace

std::string RecordingNameOfTestsFile(std::string_view testsName) {
    if (testsName.ends_with(kTestsExtension))
        testsName.remove_suffix(kTestsExtension.size());
    return std::string(testsName) + std::string(kRecordingExtension);
}

bool IsTestsFileName(std::string_view name) {
    return name.ends_with(kTestsExtension) && IsRecordingFileName(RecordingNameOfTestsFile(name));
}

TestsFile::Created TestsFile::Create(const std::string& folder, double startTime, const FileCalls& calls) {
    Created created;
    if (const int error = MakeFolders(folder, calls); error != 0) {
        created.path = folder;
        created.error = error;
        return created;
    }
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string recordingName = RecordingFileName(startTime, attempt);
        created.path = folder + "/" + OutboxSourceName(recordingName, OutboxKind::Tests);
        const int fd = calls.open(created.path.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            created.error = errno;
            return created;
        }
        TestsFile file(fd, recordingName, calls);
        int error = file.file_.Lock();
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
    : file_(fd, calls), recordingName_(std::move(recordingName)),
      name_(OutboxSourceName(recordingName_, OutboxKind::Tests)) {}

int TestsFile::Append(std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    if (const int error = file_.Append(bytes, true); error != 0)
        return error;
    ++lines_;
    return 0;
}

} // namespace kantrel
