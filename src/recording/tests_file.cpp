#include "recording/tests_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "core/growing_file.h"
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
        const GrowingFile opened = OpenGrowingFile(
            created.path, GrowingFileOptions{.existing = GrowingFileOptions::Existing::Exclusive, .mode = 0600},
            calls);
        if (!opened && opened.error == EEXIST)
            continue;
        if (!opened) {
            created.error = opened.error;
            return created;
        }
        const int fd = opened.fd;
        TestsFile file(fd, recordingName, calls);
        if (const int error = file.file_.Lock(); error != 0) {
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
