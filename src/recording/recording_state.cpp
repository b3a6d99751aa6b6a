#include "recording/recording_state.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "recording/recording_file.h"
#include "recording/recording_retention.h"
#include "settings/ini_file.h"

namespace kantrel {

namespace {

constexpr std::string_view kSection = "Recording";
constexpr std::string_view kLastRunSection = "LastRun";
constexpr std::size_t kMaxStateBytes = 1u << 20;
constexpr std::size_t kReadChunk = 1u << 20;

bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<std::int64_t> ParseNumber(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1)
        return std::nullopt;
    return value;
}

// Reads what is left of an open file, at most maxBytes: false when it is more or unreadable.
bool ReadAll(int fd, std::size_t maxBytes, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (out.size() + static_cast<std::size_t>(got) > maxBytes) {
            errno = EFBIG;
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

// Opens a plain name in the folder for reading: no link followed, no waiting for a
// writer of a pipe, regular files only.
int OpenOwnFile(const std::string& folder, std::string_view name) {
    if (!IsPlainName(name)) {
        errno = EINVAL;
        return -1;
    }
    const std::string path = folder + "/" + std::string(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

std::string RecordingNameOfState(std::string_view stateName) {
    return std::string(stateName.substr(0, stateName.size() - kStateExtension.size())) +
           std::string(kRecordingExtension);
}

} // namespace

void AddLineRange(LineRanges& ranges, LineRange range) {
    if (range.first < 1 || range.last < range.first)
        return;
    LineRanges merged;
    merged.reserve(ranges.size() + 1);
    bool placed = false;
    for (const LineRange& r : ranges) {
        if (r.last + 1 < range.first) {
            merged.push_back(r);
        } else if (range.last + 1 < r.first) {
            if (!placed)
                merged.push_back(range);
            placed = true;
            merged.push_back(r);
        } else {
            range.first = std::min(range.first, r.first);
            range.last = std::max(range.last, r.last);
        }
    }
    if (!placed)
        merged.push_back(range);
    ranges.swap(merged);
}

LineRanges LinesNotCovered(const LineRanges& covered, std::int64_t lines) {
    LineRanges left;
    std::int64_t next = 1;
    for (const LineRange& r : covered) {
        if (r.first > lines)
            break;
        if (r.first > next)
            left.push_back({next, r.first - 1});
        next = std::max(next, r.last + 1);
    }
    if (next <= lines)
        left.push_back({next, lines});
    return left;
}

std::int64_t CountLines(const LineRanges& ranges) {
    std::int64_t count = 0;
    for (const LineRange& r : ranges)
        count += r.Count();
    return count;
}

std::string StateFileName(std::string_view recordingName) {
    return RecordingCompanionName(recordingName, kStateExtension);
}

std::string SerializeRecordingState(const LineRanges& saved, std::int64_t lines, std::int64_t bytes) {
    std::string ranges;
    for (const LineRange& r : saved)
        ranges += fmt::format("{}{}-{}", ranges.empty() ? "" : " ", r.first, r.last);
    IniFile ini;
    ini.Write(kSection, "SavedLines", ranges);
    if (lines >= 0 && bytes >= 0) {
        ini.Write(kSection, "Lines", std::to_string(lines));
        ini.Write(kSection, "Bytes", std::to_string(bytes));
    }
    return ini.Serialize();
}

std::optional<RecordedSize> ParseRecordedSize(std::string_view stateBytes) {
    const IniFile ini = IniFile::Parse(stateBytes);
    const auto lines = ParseNumber(ini.ReadString(kSection, "Lines", ""));
    const auto bytes = ParseNumber(ini.ReadString(kSection, "Bytes", ""));
    if (!lines || !bytes)
        return std::nullopt;
    return RecordedSize{*lines, *bytes};
}

std::optional<LineRanges> ParseRecordingState(std::string_view bytes) {
    const IniFile ini = IniFile::Parse(bytes);
    const std::string text = ini.ReadString(kSection, "SavedLines", "\x01");
    if (text == "\x01")
        return std::nullopt;
    LineRanges saved;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        const std::string_view item = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        if (item.empty())
            continue;
        const std::size_t dash = item.find('-');
        const auto first = ParseNumber(item.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : ParseNumber(item.substr(dash + 1));
        // A damaged entry saves nothing: better offered twice than lost.
        if (first && last)
            AddLineRange(saved, {*first, *last});
    }
    return saved;
}

std::optional<std::string> ReadOwnFile(const std::string& folder, std::string_view name,
                                       std::size_t maxBytes) {
    const int fd = OpenOwnFile(folder, name);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    const bool read = ReadAll(fd, maxBytes, bytes);
    const int error = errno;
    ::close(fd);
    if (!read) {
        errno = error;
        return std::nullopt;
    }
    return bytes;
}

int WriteOwnFile(const std::string& folder, std::string_view name, std::string_view bytes,
                 const FileCalls& calls) {
    if (!IsPlainName(name))
        return EINVAL;
    const std::string path = folder + "/" + std::string(name);
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string temporary = fmt::format("{}.{:016x}.new", path, random());
    const int fd =
        calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    int error = WriteAllBytes(fd, bytes, calls);
    if (error == 0 && calls.fdatasync(fd) != 0)
        error = errno;
    if (calls.close(fd) != 0 && error == 0)
        error = errno;
    // rename replaces a link of that name itself; it never writes where the link points.
    if (error == 0 && calls.rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        calls.unlink(temporary.c_str());
    return error;
}

int OpenRecordingForReading(const std::string& folder, std::string_view name) {
    return OpenOwnFile(folder, name);
}

bool ForEachCompleteLine(const std::string& folder, std::string_view name,
                         const std::function<bool(std::int64_t number, std::string_view line)>& line) {
    const int fd = OpenOwnFile(folder, name);
    if (fd < 0)
        return false;
    std::string pending;
    std::string buffer(kReadChunk, '\0');
    std::int64_t number = 0;
    bool ok = true;
    for (bool more = true; more;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        pending.append(buffer.data(), static_cast<std::size_t>(got));
        std::size_t at = 0;
        for (std::size_t end; (end = pending.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string_view text(pending.data() + at, end - at);
            if (text.ends_with('\r'))
                text.remove_suffix(1);
            if (!line(number++, text)) {
                more = false;
                break;
            }
        }
        pending.erase(0, at);
    }
    ::close(fd);
    // What follows the last line end is a torn line: it is no data set.
    return ok;
}

std::int64_t CountLineEnds(std::string_view bytes) {
    return std::count(bytes.begin(), bytes.end(), '\n');
}

std::optional<std::int64_t> CountRecordedDataSets(const std::string& folder, std::string_view name) {
    const int fd = OpenOwnFile(folder, name);
    if (fd < 0)
        return std::nullopt;
    std::int64_t lineEnds = 0;
    std::string buffer(kReadChunk, '\0');
    ssize_t got = 0;
    while ((got = ::read(fd, buffer.data(), buffer.size())) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        lineEnds += CountLineEnds(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    ::close(fd);
    if (got < 0)
        return std::nullopt;
    return std::max<std::int64_t>(0, lineEnds - 1); // the header is no data set
}

std::vector<UnsavedRecording> FindUnsavedRecordings(const std::string& folder) {
    std::vector<std::string> states;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name.starts_with(kRecordingPrefix) && name.ends_with(kStateExtension))
                states.emplace_back(name);
        }
        ::closedir(dir);
    }
    std::sort(states.begin(), states.end());
    std::vector<UnsavedRecording> unsaved;
    for (const std::string& state : states) {
        const std::string name = RecordingNameOfState(state);
        const std::optional<std::string> bytes = ReadOwnFile(folder, state, kMaxStateBytes);
        if (!bytes)
            continue;
        const LineRanges saved = ParseRecordingState(*bytes).value_or(LineRanges{});
        // A recording that another running program still writes is no leftover.
        const std::string path = folder + "/" + name;
        if (RecordingInUse(path))
            continue;
        // Unchanged since its state was written (a run that ended normally): its size is
        // known without reading it.
        std::optional<std::int64_t> lines;
        struct stat info {};
        if (const auto size = ParseRecordedSize(*bytes);
            size && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == size->bytes)
            lines = size->lines;
        else
            lines = CountRecordedDataSets(folder, name);
        if (!lines)
            continue;
        LineRanges left = LinesNotCovered(saved, *lines);
        if (!left.empty())
            unsaved.push_back({name, std::move(left)});
    }
    return unsaved;
}

int MarkLinesSaved(const std::string& folder, const std::vector<UnsavedRecording>& saved,
                   const FileCalls& calls) {
    int firstError = 0;
    for (const UnsavedRecording& recording : saved) {
        const std::string state = StateFileName(recording.name);
        const std::string old = ReadOwnFile(folder, state, kMaxStateBytes).value_or("");
        LineRanges lines = ParseRecordingState(old).value_or(LineRanges{});
        for (const LineRange& r : recording.unsaved)
            AddLineRange(lines, r);
        const RecordedSize size = ParseRecordedSize(old).value_or(RecordedSize{-1, -1});
        if (const int error =
                WriteOwnFile(folder, state, SerializeRecordingState(lines, size.lines, size.bytes), calls);
            error != 0 && firstError == 0)
            firstError = error;
    }
    return firstError;
}

void AdoptLastRunRecord(const std::string& folder, const FileCalls& calls) {
    const std::optional<std::string> bytes = ReadOwnFile(folder, kRunRecordFileName, kMaxStateBytes);
    if (!bytes) {
        // A link or pipe of that name is none of ours to follow: it only goes.
        struct stat info {};
        const std::string path = folder + "/" + std::string(kRunRecordFileName);
        if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            calls.unlink(path.c_str());
        return;
    }
    const IniFile ini = IniFile::Parse(*bytes);
    const int files = std::clamp(ini.ReadInteger(kLastRunSection, "Files", 0), 0, 100000);
    const std::string savedFile = ini.ReadString(kLastRunSection, "SavedFile", "");
    const std::int64_t savedLines =
        ParseNumber(ini.ReadString(kLastRunSection, "SavedLines", "0")).value_or(0);
    std::vector<std::string> names;
    for (int i = 1; i <= files; ++i) {
        std::string name = ini.ReadString(kLastRunSection, fmt::format("File{}", i), "");
        if (IsPlainName(name) && IsRecordingFileName(name))
            names.push_back(std::move(name));
    }
    // Recordings before the saved one were complete when the save happened; the saved
    // one up to the lines it then had; the ones after it were never saved.
    const bool anySaved = std::find(names.begin(), names.end(), savedFile) != names.end();
    bool beforeSaved = anySaved;
    for (const std::string& name : names) {
        const std::string state = StateFileName(name);
        const std::optional<std::int64_t> lines = CountRecordedDataSets(folder, name);
        if (!lines || ReadOwnFile(folder, state, kMaxStateBytes))
            continue;
        LineRanges saved;
        if (name == savedFile) {
            beforeSaved = false;
            AddLineRange(saved, {1, std::min(*lines, savedLines)});
        } else if (beforeSaved) {
            AddLineRange(saved, {1, *lines});
        }
        WriteOwnFile(folder, state, SerializeRecordingState(saved), calls);
    }
    calls.unlink((folder + "/" + std::string(kRunRecordFileName)).c_str());
}

std::string DataSetsText(std::int64_t count) {
    return count == 1 ? std::string("1 data set") : fmt::format("{} data sets", count);
}

} // namespace kantrel
