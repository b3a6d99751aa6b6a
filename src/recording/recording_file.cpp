#include "recording/recording_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/date_time.h"
#include "core/json_text.h"
#include "core/replace_file.h"

namespace kantrel {

namespace {

constexpr int kMaxNameAttempts = 99; // two digits keep the names in order

// The recordings folder is the user's alone: one that another user owns is refused, one
// that others may enter is narrowed, so that nobody else can read a recording or plant
// one for this program to offer or publish.
int MakePrivate(const std::string& folder, const FileCalls& calls) {
    struct stat info {};
    if (calls.stat(folder.c_str(), &info) != 0)
        return errno;
    if (info.st_uid != ::geteuid())
        return EPERM;
    if ((info.st_mode & 07777) == 0700)
        return 0;
    const int fd = calls.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const int error = calls.fchmod(fd, 0700) != 0 ? errno : 0;
    calls.close(fd);
    return error;
}

// A temporary name of an older version: "recording-….txt.new" (a recording before it had
// its name) or "<file>.<16 hex digits>.new" (a state or position file being replaced).
bool IsOldTemporaryName(std::string_view name) {
    constexpr std::string_view kNew = ".new";
    if (!name.ends_with(kNew))
        return false;
    name.remove_suffix(kNew.size());
    if (name.starts_with(kRecordingPrefix) && name.ends_with(kRecordingExtension))
        return true;
    constexpr std::size_t kHexDigits = 16;
    if (name.size() < kHexDigits + 2 || name[name.size() - kHexDigits - 1] != '.')
        return false;
    const std::string_view hex = name.substr(name.size() - kHexDigits);
    return std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

} // namespace

int RemoveLeftoverFiles(const std::string& folder, int minimumAgeSeconds, const FileCalls& calls) {
    int removed = RemoveLeftoverTemporaryFiles(folder, minimumAgeSeconds, calls);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return removed;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsOldTemporaryName(entry->d_name))
            continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        if (calls.lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            now - info.st_mtime >= minimumAgeSeconds && calls.unlink(path.c_str()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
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

void AppendMeasuredInstant(std::string& lines, double localDays, int utcOffsetSeconds) {
    lines += ' ';
    lines += FormatIsoTimestamp(localDays, utcOffsetSeconds);
}

void AppendMeasuredInstant(std::string& lines, double localDays, int utcOffsetSeconds,
                           IsoTimestampWriter& timestamps) {
    lines += ' ';
    timestamps.Append(lines, localDays, utcOffsetSeconds);
}

NumberField SplitNumberField(std::string_view field) {
    const std::size_t blank = field.find(' ');
    if (blank == std::string_view::npos)
        return {field, {}};
    std::string_view instant = field.substr(blank + 1);
    while (!instant.empty() && instant.back() == ' ')
        instant.remove_suffix(1);
    return {field.substr(0, blank), instant};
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
        if (calls.stat(part.c_str(), &existing) == 0) {
            if (!S_ISDIR(existing.st_mode))
                return ENOTDIR;
        } else if (calls.mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos)
            break;
    }
    return MakePrivate(path, calls);
}

namespace {

// Gives the new file its name only if no file has that name, never replacing one.
int PublishWithoutReplacing(const std::string& from, const std::string& to, const FileCalls& calls) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the no-replace rename: a link fails as well on a taken name.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    calls.unlink(from.c_str());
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
        // Appended to like every growing file.
        const TemporaryFile partial = CreateTemporaryFile(created.path, 0600, calls, O_APPEND);
        if (partial.fd < 0) {
            created.error = partial.error;
            return created;
        }
        const int fd = partial.fd;
        // Exactly 0600 whatever the umask.
        calls.fchmod(fd, 0600);
        RecordingFile file(fd, created.path.substr(folder.size() + 1), header, calls);
        int error = file.file_.Lock();
        if (error == 0)
            error = file.Append(header + "\r\n", 0);
        if (error == 0)
            error = PublishWithoutReplacing(partial.name, created.path, calls);
        if (error == EEXIST) {
            file.Close();
            calls.unlink(partial.name.c_str());
            continue;
        }
        const bool published = error == 0;
        if (error == 0)
            error = SyncFolder(folder, calls);
        if (error != 0) {
            // A recording without its header would not load: it goes (and only ours).
            file.Close();
            calls.unlink((published ? created.path : partial.name).c_str());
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
