#include "recording/recording_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/date_time.h"

namespace kantrel {

namespace {

constexpr int kMaxNameAttempts = 99; // two digits keep the names in order

std::optional<std::string> AbsoluteEnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    // A relative path would depend on the working directory: the XDG rules ignore it.
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::string(value);
}

} // namespace

std::optional<std::string> RecordingsFolder() {
    std::optional<std::string> dataHome = AbsoluteEnvironmentPath("XDG_DATA_HOME");
    if (!dataHome) {
        const std::optional<std::string> home = AbsoluteEnvironmentPath("HOME");
        if (!home)
            return std::nullopt;
        dataHome = *home + "/.local/share";
    }
    return *dataHome + "/kantrel731/recordings";
}

std::string RecordingFileName(double startTime, int attempt) {
    const CivilDateTime t = DecodeDateTime(startTime);
    std::string name = fmt::format("{}{:04}-{:02}-{:02}_{:02}-{:02}-{:02}-{:03}Z", kRecordingPrefix, t.year,
                                   t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
    if (attempt > 1)
        name += fmt::format("_{:02}", attempt);
    return name + std::string(kRecordingExtension);
}

bool IsRecordingFileName(std::string_view name) {
    return name.size() > kRecordingPrefix.size() + kRecordingExtension.size() &&
           name.starts_with(kRecordingPrefix) && name.ends_with(kRecordingExtension) &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string RecordingCompanionName(std::string_view recordingName, std::string_view extension) {
    if (recordingName.ends_with(kRecordingExtension))
        recordingName.remove_suffix(kRecordingExtension.size());
    return std::string(recordingName) + std::string(extension);
}

double UtcNow() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Days since 30 December 1899, which is 25569 days before 1 January 1970.
    return 25569.0 + static_cast<double>(ms) / 86'400'000.0;
}

int MakeFolders(const std::string& path, const FileCalls& calls) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        struct stat existing {};
        if (::stat(part.c_str(), &existing) == 0) {
            if (!S_ISDIR(existing.st_mode))
                return ENOTDIR;
        } else if (calls.mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos)
            return 0;
    }
}

namespace {

// Gives the new file its name only if no file has that name, never replacing one.
int PublishWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the no-replace rename: a link fails as well on a taken name.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

} // namespace

RecordingFile::Created RecordingFile::Create(const std::string& folder, double startTime,
                                             const std::string& header, const FileCalls& calls) {
    Created created;
    // The file is written and locked under a name that is no recording's, and only then
    // gets its recording name: no other program ever sees the recording unlocked, so
    // none takes it for a leftover and removes it while it is being written.
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        created.path = folder + "/" + RecordingFileName(startTime, attempt);
        const std::string partial = created.path + ".new";
        const int fd = calls.open(partial.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            created.error = errno;
            return created;
        }
        RecordingFile file(fd, created.path.substr(folder.size() + 1), header, calls);
        int error = file.file_.Lock();
        if (error == 0)
            error = file.Append(header + "\r\n", 0);
        if (error == 0)
            error = PublishWithoutReplacing(partial, created.path);
        if (error == EEXIST) {
            file.Close();
            ::unlink(partial.c_str());
            continue;
        }
        if (error == 0)
            error = SyncFolder(folder, calls);
        if (error != 0) {
            // A recording without its header would not load: it goes.
            file.Close();
            ::unlink(partial.c_str());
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

RecordingFile::RecordingFile(int fd, std::string name, std::string header, const FileCalls& calls)
    : file_(fd, calls), name_(std::move(name)), header_(std::move(header)) {}

int RecordingFile::Append(std::string_view bytes, std::int64_t lines) {
    if (const int error = file_.Append(bytes, false); error != 0)
        return error;
    dataLines_ += lines;
    return 0;
}

} // namespace kantrel
