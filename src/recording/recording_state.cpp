/*
 * Reads and writes the per-recording state files that note which data lines have been saved, and
 * works out from them which lines are still unsaved. Saved lines are kept as sorted, merged
 * LineRanges: AddLineRange keeps that form, and SerializeRecordingState and ParseRecordingState
 * carry it to and from INI text alongside the recorded size, run id and trace.
 * FindUnsavedRecordings pairs each state with its recording, takes the line count from the stored
 * size or by counting, and subtracts the saved ranges. MarkLinesSaved later merges newly saved
 * ranges back into each state while keeping its other keys. The path overloads open the folder
 * through InFolder and call the folder forms.
 */
#include "recording/recording_state.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fmt/format.h>
#include <random>
#include <sys/stat.h>

#include "core/counted_text.h"
#include "core/json_text.h"
#include "recording/recording_file.h"
#include "recording/recording_retention.h"
#include "settings/ini_file.h"

namespace kantrel {

namespace {

constexpr std::string_view kSection = "Recording";
constexpr std::string_view kLastRunSection = "LastRun";
// This caps the bytes read from a state file or the old run record; a larger file reads as
// missing.
constexpr std::size_t kMaxStateBytes = 1u << 20;
// Line numbers beyond this are damage: no recording holds that many lines, and the sums
// of ranges stay far from overflowing.
constexpr std::int64_t kMaxLineNumber = std::int64_t{1} << 60;

// Accepts only text that is wholly a decimal number from 1 to kMaxLineNumber: "12" gives 12, while
// "", "0", "-3" and "12x" give nullopt. Zero is refused too, so a stored size of 0 reads as
// unknown.
std::optional<std::int64_t> ParseNumber(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxLineNumber)
        return std::nullopt;
    return value;
}

// The folder at `path` for one look or change: `otherwise` when it cannot be opened.
template <typename Result, typename Use>
Result InFolder(const std::string& path, const FileCalls& calls, Result otherwise, const Use& use) {
    const RecordingsFolder::Opened opened =
        RecordingsFolder::Open(path, RecordingsFolder::Missing::Fail, calls);
    // The open's error goes into errno so that callers who only get `otherwise` back can still
    // tell why; Missing::Fail makes a missing folder a failure.
    if (!opened.folder) {
        errno = opened.error;
        return otherwise;
    }
    return use(*opened.folder);
}

// Expects a name ending in kStateExtension, as FindUnsavedRecordings checks first: that ending is
// cut off and the recording extension is put in its place.
std::string RecordingNameOfState(std::string_view stateName) {
    return std::string(stateName.substr(0, stateName.size() - kStateExtension.size())) +
           std::string(kRecordingExtension);
}

} // namespace

// Merges the new range with every range it overlaps or touches, so the list stays sorted, without
// overlaps or adjacent neighbours. A range with first below 1 or last before first is ignored.
// Example: {1-5, 10-12} plus 6-9: 1-5 touches it (5+1 is not below 6) and widens it to 1-9, then
// 10-12 touches that, giving {1-12}.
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
    // No later range took it in, so it goes at the end, also when the list was empty.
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
        // max keeps `next` from moving back; a range reaching past `lines` leaves next above it,
        // so no tail follows.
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

namespace {

constexpr std::string_view kPartKey = "Part", kStationKey = "Station", kOperatorKey = "Operator";

// Empty texts are not written; ParseRecordingTrace reads a missing key back as empty. JSON quoting
// lets spaces and quotes survive the INI format.
void WriteTrace(IniFile& ini, const RecordingTrace& trace) {
    const std::pair<std::string_view, const std::string*> entries[] = {
        {kPartKey, &trace.part}, {kStationKey, &trace.station}, {kOperatorKey, &trace.operatorName}};
    for (const auto& [key, text] : entries)
        if (!text->empty())
            ini.Write(kSection, key, JsonString(*text));
}

} // namespace

std::string SerializeRecordingState(const LineRanges& saved, std::int64_t lines, std::int64_t bytes,
                                    std::string_view runId, const RecordingTrace& trace) {
    std::string ranges;
    // Every range is written as "first-last", a one-line range too: {1-10, 15-15} becomes "1-10
    // 15-15".
    for (const LineRange& r : saved)
        ranges += fmt::format("{}{}-{}", ranges.empty() ? "" : " ", r.first, r.last);
    IniFile ini;
    // Written even when empty, so that ParseRecordingState can tell a state with nothing saved
    // from no state.
    ini.Write(kSection, "SavedLines", ranges);
    // -1 for either number leaves both out.
    if (lines >= 0 && bytes >= 0) {
        ini.Write(kSection, "Lines", std::to_string(lines));
        ini.Write(kSection, "Bytes", std::to_string(bytes));
    }
    if (!runId.empty())
        ini.Write(kSection, "RunId", std::string(runId));
    WriteTrace(ini, trace);
    return ini.Serialize();
}

std::string NewRunId() {
    std::random_device random;
    // The first draw is shifted up by 32 bits and XORed with the second; {:016x} pads with zeros
    // to exactly 16 digits, so 0x1f becomes "000000000000001f".
    const std::uint64_t bits = (std::uint64_t{random()} << 32) ^ std::uint64_t{random()};
    return fmt::format("{:016x}", bits);
}

// Upper-case digits and anything longer than 32 characters are refused; up to 32 characters are
// accepted.
bool IsRunId(std::string_view text) {
    return !text.empty() && text.size() <= 32 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string ParseRunId(std::string_view stateBytes) {
    std::string runId = IniFile::Parse(stateBytes).ReadString(kSection, "RunId", "");
    return IsRunId(runId) ? runId : std::string();
}

std::string ReadRunId(const RecordingsFolder& folder, std::string_view recordingName) {
    const auto bytes = folder.ReadOwnFile(StateFileName(recordingName), kMaxStateBytes);
    return bytes ? ParseRunId(*bytes) : std::string();
}

RecordingTrace ParseRecordingTrace(std::string_view stateBytes) {
    const IniFile ini = IniFile::Parse(stateBytes);
    // A value that is not a valid JSON string reads as empty, like a missing key.
    const auto text = [&ini](std::string_view key) {
        const std::optional<std::string> value = ini.Read(kSection, key);
        return value ? ParseJsonString(*value).value_or(std::string()) : std::string();
    };
    return {text(kPartKey), text(kStationKey), text(kOperatorKey)};
}

RecordingTrace ReadRecordingTrace(const RecordingsFolder& folder, std::string_view recordingName) {
    const auto bytes = folder.ReadOwnFile(StateFileName(recordingName), kMaxStateBytes);
    return bytes ? ParseRecordingTrace(*bytes) : RecordingTrace{};
}

RecordingTrace ReadRecordingTrace(const std::string& folder, std::string_view recordingName) {
    return InFolder(folder, fileCalls(), RecordingTrace{},
                    [&](const RecordingsFolder& open) { return ReadRecordingTrace(open, recordingName); });
}

std::string ReadRunId(const std::string& folder, std::string_view recordingName) {
    return InFolder(folder, fileCalls(), std::string(),
                    [&](const RecordingsFolder& open) { return ReadRunId(open, recordingName); });
}

std::optional<RecordedSize> ParseRecordedSize(std::string_view stateBytes) {
    const IniFile ini = IniFile::Parse(stateBytes);
    // A missing, damaged or zero value for either key makes the whole size unknown.
    const auto lines = ParseNumber(ini.ReadString(kSection, "Lines", ""));
    const auto bytes = ParseNumber(ini.ReadString(kSection, "Bytes", ""));
    if (!lines || !bytes)
        return std::nullopt;
    return RecordedSize{*lines, *bytes};
}

std::optional<LineRanges> ParseRecordingState(std::string_view bytes) {
    const IniFile ini = IniFile::Parse(bytes);
    // The default is a value that serialization never writes, so it marks a missing key; an empty
    // value gives an empty list instead.
    const std::string text = ini.ReadString(kSection, "SavedLines", "\x01");
    if (text == "\x01")
        return std::nullopt;
    LineRanges saved;
    std::string_view rest = text;
    while (!rest.empty()) {
        // Repeated spaces give empty items, which are skipped.
        const std::size_t space = rest.find(' ');
        const std::string_view item = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        if (item.empty())
            continue;
        const std::size_t dash = item.find('-');
        const auto first = ParseNumber(item.substr(0, dash));
        // An item without a dash is one line: "7" gives 7-7. AddLineRange drops reversed items
        // such as "9-3" and sorts and merges the rest, so "15-20 1-10 5-12" becomes {1-12, 15-20}.
        const auto last = dash == std::string_view::npos ? first : ParseNumber(item.substr(dash + 1));
        // A damaged entry saves nothing: better offered twice than lost.
        if (first && last)
            AddLineRange(saved, {*first, *last});
    }
    return saved;
}

bool IsOwnRegularFile(const std::string& folder, std::string_view name) {
    return InFolder(folder, fileCalls(), false,
                    [&](const RecordingsFolder& open) { return open.HoldsOwnFile(name); });
}

std::optional<std::string> ReadOwnFile(const std::string& folder, std::string_view name,
                                       std::size_t maxBytes) {
    return InFolder(folder, fileCalls(), std::optional<std::string>(),
                    [&](const RecordingsFolder& open) { return open.ReadOwnFile(name, maxBytes); });
}

int WriteOwnFile(const std::string& folder, std::string_view name, std::string_view bytes,
                 const FileCalls& calls) {
    const RecordingsFolder::Opened opened =
        RecordingsFolder::Open(folder, RecordingsFolder::Missing::Fail, calls);
    // A folder that cannot be opened returns its errno without writing.
    return opened.folder ? opened.folder->WriteOwnFile(name, bytes) : opened.error;
}

int OpenRecordingForReading(const std::string& folder, std::string_view name) {
    return InFolder(folder, fileCalls(), -1,
                    [&](const RecordingsFolder& open) { return open.OpenToRead(name); });
}

LineReading ReadRecordingLines(int fd, std::uint64_t offset, std::uint64_t readBound,
                               const std::function<bool(std::string_view line, std::uint64_t end)>& line) {
    // These are the bytes left before the bound: an offset of 60 MiB with a 64 MiB bound leaves 4
    // MiB, and an offset at or past the bound leaves 0.
    const std::uint64_t room = readBound > offset ? readBound - offset : 0;
    return ReadLinesAt(fd, offset, LineLimits{kMaxRecordingLineBytes, room}, line);
}

LineReading CountRecordingLines(int fd, std::uint64_t offset, std::uint64_t readBound) {
    return ReadRecordingLines(fd, offset, readBound, [](std::string_view, std::uint64_t) { return true; });
}

bool ForEachCompleteLine(const std::string& folder, std::string_view name,
                         const std::function<bool(std::int64_t number, std::string_view line)>& line,
                         std::uint64_t readBound) {
    return InFolder(folder, fileCalls(), false, [&](const RecordingsFolder& open) {
        return ForEachCompleteLine(open, name, line, readBound);
    });
}

bool ForEachCompleteLine(const RecordingsFolder& folder, std::string_view name,
                         const std::function<bool(std::int64_t number, std::string_view line)>& line,
                         std::uint64_t readBound) {
    const int fd = folder.OpenToRead(name);
    if (fd < 0)
        return false;
    std::int64_t number = 0;
    // What follows the last line end is a torn line: it is no data set. A line too long
    // for a data file ends the recording's data sets.
    const LineReading read = ReadRecordingLines(
        fd, 0, readBound, [&](std::string_view text, std::uint64_t) { return line(number++, text); });
    folder.calls().close(fd);
    // Only a failed read gives false; any other stop, including one asked for by the callback,
    // counts as success.
    return read.stop != LineReading::Stop::Failed;
}

std::optional<std::int64_t> CountRecordedDataSets(const std::string& folder, std::string_view name,
                                                  std::uint64_t readBound) {
    return InFolder(folder, fileCalls(), std::optional<std::int64_t>(), [&](const RecordingsFolder& open) {
        return CountRecordedDataSets(open, name, readBound);
    });
}

std::optional<std::int64_t> CountRecordedDataSets(const RecordingsFolder& folder, std::string_view name,
                                                  std::uint64_t readBound) {
    const int fd = folder.OpenToRead(name);
    if (fd < 0)
        return std::nullopt;
    const LineReading read = CountRecordingLines(fd, 0, readBound);
    folder.calls().close(fd);
    if (read.stop == LineReading::Stop::Failed)
        return std::nullopt;
    // A file holding only a header, or nothing, gives 0.
    return std::max<std::int64_t>(0, read.lines - 1); // the header is no data set
}

namespace {

// The data lines the recording holds: from its state while the recording is as the state
// says (a run that ended normally), else counted. A size that cannot be the file's (more
// lines than bytes) is counted too.
std::optional<std::int64_t> RecordedLines(const RecordingsFolder& folder, const std::string& name,
                                          const struct stat& info, std::string_view state,
                                          std::uint64_t readBound) {
    if (const auto size = ParseRecordedSize(state);
        size && info.st_size == size->bytes && size->lines <= size->bytes)
        return size->lines;
    return CountRecordedDataSets(folder, name, readBound);
}

} // namespace

std::vector<UnsavedRecording> FindUnsavedRecordings(const std::string& folder, std::uint64_t readBound) {
    return InFolder(folder, fileCalls(), std::vector<UnsavedRecording>(),
                    [&](const RecordingsFolder& open) { return FindUnsavedRecordings(open, readBound); });
}

std::vector<UnsavedRecording> FindUnsavedRecordings(const RecordingsFolder& folder, std::uint64_t readBound) {
    std::vector<std::string> states;
    // Tests states also end in kStateExtension, so their longer ending is excluded by name.
    for (std::string& name : folder.List())
        if (name.starts_with(kRecordingPrefix) && name.ends_with(kStateExtension) &&
            !name.ends_with(kTestsStateExtension))
            states.push_back(std::move(name));
    std::sort(states.begin(), states.end());
    std::vector<UnsavedRecording> unsaved;
    for (const std::string& state : states) {
        const std::string name = RecordingNameOfState(state);
        const std::optional<std::string> bytes = folder.ReadOwnFile(state, kMaxStateBytes);
        // A state that cannot be read leaves its recording untracked.
        if (!bytes)
            continue;
        // A recording that another running program still writes is no leftover.
        struct stat info {};
        if (folder.Look(name, info) != 0 || !IsOwnRegularFile(info) || RecordingInUse(folder, name))
            continue;
        const std::optional<std::int64_t> lines = RecordedLines(folder, name, info, *bytes, readBound);
        if (!lines)
            continue;
        LineRanges saved = ParseRecordingState(*bytes).value_or(LineRanges{});
        // The ranges are sorted, so checking the last one is enough: one past the counted lines
        // means the state does not match the file. Example: SavedLines 1-200 with 150 lines
        // counted offers 1-150 again.
        if (!saved.empty() && saved.back().last > *lines)
            saved.clear();
        LineRanges left = LinesNotCovered(saved, *lines);
        if (!left.empty())
            unsaved.push_back({name, std::move(left)});
    }
    return unsaved;
}

int AddSavedLines(const RecordingsFolder& folder, std::string_view stateName, const LineRanges& lines) {
    // A missing or unreadable state starts from nothing: no saved lines, unknown size, no run id
    // and an empty trace.
    const std::string old = folder.ReadOwnFile(stateName, kMaxStateBytes).value_or("");
    LineRanges saved = ParseRecordingState(old).value_or(LineRanges{});
    for (const LineRange& r : lines)
        AddLineRange(saved, r);
    // Size, run id and trace are carried over unchanged, so a later start can still skip counting
    // while the file keeps that size.
    const RecordedSize size = ParseRecordedSize(old).value_or(RecordedSize{-1, -1});
    return folder.WriteOwnFile(stateName, SerializeRecordingState(saved, size.lines, size.bytes,
                                                                  ParseRunId(old), ParseRecordingTrace(old)));
}

int MarkLinesSaved(const std::string& folder, const std::vector<UnsavedRecording>& saved,
                   const FileCalls& calls) {
    // With nothing to record, the folder is not opened.
    if (saved.empty())
        return 0;
    const RecordingsFolder::Opened opened =
        RecordingsFolder::Open(folder, RecordingsFolder::Missing::Fail, calls);
    if (!opened.folder)
        return opened.error;
    int firstError = 0;
    // Every recording is tried even after a failure; the first errno is the one returned.
    for (const UnsavedRecording& recording : saved)
        if (const int error = AddSavedLines(*opened.folder, StateFileName(recording.name), recording.unsaved);
            error != 0 && firstError == 0)
            firstError = error;
    return firstError;
}

void AdoptLastRunRecord(const std::string& folder, const FileCalls& calls) {
    if (const RecordingsFolder::Opened opened =
            RecordingsFolder::Open(folder, RecordingsFolder::Missing::Fail, calls);
        opened.folder)
        AdoptLastRunRecord(*opened.folder);
}

void AdoptLastRunRecord(const RecordingsFolder& folder) {
    const std::optional<std::string> bytes = folder.ReadOwnFile(kRunRecordFileName, kMaxStateBytes);
    if (!bytes) {
        // A link or pipe of that name is none of ours to follow: it only goes.
        folder.RemoveForeignEntry(kRunRecordFileName);
        return;
    }
    const IniFile ini = IniFile::Parse(*bytes);
    // Clamping to 0..100000 keeps a negative or huge count from driving the loop below.
    const int files = std::clamp(ini.ReadInteger(kLastRunSection, "Files", 0), 0, 100000);
    const std::string savedFile = ini.ReadString(kLastRunSection, "SavedFile", "");
    // A missing or damaged SavedLines, like the "0" default, gives 0.
    const std::int64_t savedLines =
        ParseNumber(ini.ReadString(kLastRunSection, "SavedLines", "0")).value_or(0);
    std::vector<std::string> names;
    for (int i = 1; i <= files; ++i) {
        std::string name = ini.ReadString(kLastRunSection, fmt::format("File{}", i), "");
        // Entries failing either check are dropped, and the loop goes on.
        if (IsPlainName(name) && IsRecordingFileName(name))
            names.push_back(std::move(name));
    }
    // Recordings before the saved one were complete when the save happened; the saved
    // one up to the lines it then had; the ones after it were never saved.
    const bool anySaved = std::find(names.begin(), names.end(), savedFile) != names.end();
    // When the saved file is not among the names, nothing counts as before it, so every state is
    // written with nothing saved.
    bool beforeSaved = anySaved;
    for (const std::string& name : names) {
        const std::string state = StateFileName(name);
        const std::optional<std::int64_t> lines = CountRecordedDataSets(folder, name);
        // A recording that cannot be counted, or that already has a readable state, is left as it
        // is.
        if (!lines || folder.ReadOwnFile(state, kMaxStateBytes))
            continue;
        LineRanges saved;
        if (name == savedFile) {
            beforeSaved = false;
            // Example: savedLines 40 gives 1-40 for 100 counted lines and 1-30 for 30; with 0
            // lines AddLineRange refuses 1-0 and nothing counts as saved.
            AddLineRange(saved, {1, std::min(*lines, savedLines)});
        } else if (beforeSaved) {
            AddLineRange(saved, {1, *lines});
        }
        // Recordings after the saved one get an empty SavedLines, which tracks them with all lines
        // unsaved; no size, run id or trace is written.
        folder.WriteOwnFile(state, SerializeRecordingState(saved));
    }
    // Removing the record after the pass leaves later starts nothing to adopt again.
    folder.RemoveOwnFile(kRunRecordFileName);
}

std::string DataSetsText(std::int64_t count) {
    return CountedText(count, "data set");
}

} // namespace kantrel
