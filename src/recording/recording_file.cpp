/*
 * Names, creates and grows recordings, and sweeps leftover temporary files out of the recordings
 * folder. Create builds names from the start time with RecordingFileName and moves to attempt 2, 3
 * and on while CreateLocked answers EEXIST. The locked file is wrapped in a RecordingFile, which
 * counts data lines only as appends succeed. RemoveLeftoverFiles lists the folder and removes only
 * the user's own regular temporary files that are old enough. The path overloads open the folder
 * first and give up when it is missing.
 */
#include "recording/recording_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fmt/format.h>
#include <sys/stat.h>
#include <utility>

#include "core/date_time.h"
#include "core/json_text.h"
#include "core/replace_file.h"

namespace kantrel {

namespace {

// Attempt 2 adds "_02". Capping at 99 keeps the suffix two digits wide, so "_02" to "_99" sort by
// attempt.
constexpr int kMaxNameAttempts = 99; // two digits keep the names in order

// A temporary name of an older version: "recording-….txt.new" (a recording before it had
// its name) or "<file>.<16 hex digits>.new" (a state or position file being replaced).
bool IsOldTemporaryName(std::string_view name) {
    constexpr std::string_view kNew = ".new";
    if (!name.ends_with(kNew))
        return false;
    // The ".new" is stripped first, so both older forms are checked against the name without it.
    name.remove_suffix(kNew.size());
    if (name.starts_with(kRecordingPrefix) && name.ends_with(kRecordingExtension))
        return true;
    constexpr std::size_t kHexDigits = 16;
    // At least 18 characters, so that at least one character stands before the dot that precedes
    // the 16 hex digits.
    if (name.size() < kHexDigits + 2 || name[name.size() - kHexDigits - 1] != '.')
        return false;
    const std::string_view hex = name.substr(name.size() - kHexDigits);
    return std::all_of(hex.begin(), hex.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

} // namespace

int RemoveLeftoverFiles(const RecordingsFolder& folder, int minimumAgeSeconds) {
    int removed = 0;
    // One instant for the whole sweep, so every file is aged against the same time.
    const std::time_t now = std::time(nullptr);
    for (const std::string& name : folder.List()) {
        if (!IsTemporaryFileName(name) && !IsOldTemporaryName(name))
            continue;
        struct stat info {};
        // A file is counted only when Look succeeds, it is the user's regular file, it is old
        // enough and its removal succeeds. With the default of 60, a file changed 30 s ago stays.
        if (folder.Look(name, info) == 0 && IsOwnRegularFile(info) &&
            now - info.st_mtime >= minimumAgeSeconds && folder.RemoveOwnFile(name) == 0)
            ++removed;
    }
    return removed;
}

int RemoveLeftoverFiles(const std::string& folder, int minimumAgeSeconds, const FileCalls& calls) {
    const RecordingsFolder::Opened opened =
        RecordingsFolder::Open(folder, RecordingsFolder::Missing::Fail, calls);
    // A folder that cannot be opened removes nothing and gives 0.
    return opened.folder ? RemoveLeftoverFiles(*opened.folder, minimumAgeSeconds) : 0;
}

std::string RecordingFileName(double startTime, int attempt) {
    const CivilDateTime t = DecodeDateTime(startTime);
    // For example, 9 December 2025 at 11:00:01.000 gives "recording-2025-12-09_11-00-01-000Z";
    // attempt 3 adds "_03" before ".txt".
    std::string name = fmt::format("{}{:04}-{:02}-{:02}_{:02}-{:02}-{:02}-{:03}Z", kRecordingPrefix, t.year,
                                   t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
    if (attempt > 1)
        name += fmt::format("_{:02}", attempt);
    return name + std::string(kRecordingExtension);
}

bool IsRecordingFileName(std::string_view name) {
    // Strictly longer, so at least one character lies between prefix and extension. Without '/' or
    // NUL, the name stays one entry of the folder.
    return name.size() > kRecordingPrefix.size() + kRecordingExtension.size() &&
           name.starts_with(kRecordingPrefix) && name.ends_with(kRecordingExtension) &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string RecordingCompanionName(std::string_view recordingName, std::string_view extension) {
    // Only a ".txt" ending is replaced. Any other name gets the extension appended whole.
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
    // Without a blank, the whole field is the number and the instant is empty, as in lines of an
    // older version.
    if (blank == std::string_view::npos)
        return {field, {}};
    std::string_view instant = field.substr(blank + 1);
    // Trailing blanks are trimmed off the instant. "17 2025-03-30T03:00:00.001+02:00 " gives
    // number "17" and the instant without the blank.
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

RecordingFile::Created RecordingFile::Create(const RecordingsFolder& folder, double startTime,
                                             const std::string& header) {
    Created created;
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        std::string name = RecordingFileName(startTime, attempt);
        created.path = folder.PathOf(name);
        // The header goes in with its CRLF in the same call that creates and locks the file.
        RecordingsFolder::NewFile made = folder.CreateLocked(name, header + "\r\n");
        // A taken name moves on to the next attempt; any other error stops with the path of the
        // name that failed.
        if (made.error == EEXIST)
            continue;
        if (made.error != 0) {
            created.error = made.error;
            return created;
        }
        created.file.emplace(RecordingFile(std::move(made.file), std::move(name), header));
        return created;
    }
    // All 99 names taken: EEXIST, with `path` holding the last name tried.
    created.error = EEXIST;
    return created;
}

RecordingFile::Created RecordingFile::Create(const std::string& folder, double startTime,
                                             const std::string& header, const FileCalls& calls) {
    const RecordingsFolder::Opened opened =
        RecordingsFolder::Open(folder, RecordingsFolder::Missing::Fail, calls);
    // A folder that cannot be opened gives its own path and the open error.
    if (!opened.folder)
        return {std::nullopt, opened.error, folder};
    return Create(*opened.folder, startTime, header);
}

RecordingFile::RecordingFile(LockedLineFile file, std::string name, std::string header)
    : file_(std::move(file)), name_(std::move(name)), header_(std::move(header)) {}

int RecordingFile::Append(std::string_view bytes, std::int64_t lines) {
    if (const int error = file_.Append(bytes, false); error != 0)
        return error;
    // The count moves only after a successful append, so a failed one leaves dataLines_ matching
    // the complete lines.
    dataLines_ += lines;
    return 0;
}

} // namespace kantrel
