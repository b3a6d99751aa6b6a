#pragma once

// Which data sets of a recording have been saved, kept beside it in a state file of the
// same name with the ending ".saved":
//
//   recording-2025-12-09_11-00-01-000Z.txt     the recording (recording_file.h)
//   recording-2025-12-09_11-00-01-000Z.saved   its state:
//       [Recording]
//       SavedLines = 1-10240 15001-15300        data lines that a saved file holds
//       Lines      = 15300                      data lines and bytes of the recording
//       Bytes      = 1300512                    when the state was written
//
// The program that writes a recording creates its state file before the first data line
// and rewrites it whole (never through a link) each time a save covers more of its lines.
// Each recording has its own state, so programs running side by side never overwrite
// each other's bookkeeping. A recording without a state file is not tracked (written by
// an older version, or not by this program) and is never offered.
//
// A data set counts as recorded once its whole line, line end included, is in the file;
// what follows the last line end was torn by the end of the run and is not counted.
//
// Older versions kept one "last-run.ini" for the whole folder; AdoptLastRunRecord turns
// it into state files once and removes it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_calls.h"

namespace kantrel {

inline constexpr std::string_view kStateExtension = ".saved";
inline constexpr std::string_view kRunRecordFileName = "last-run.ini"; // older versions

// Data line numbers of a recording, first to last (both included), counted from 1.
struct LineRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t Count() const { return last - first + 1; }
    bool operator==(const LineRange&) const = default;
};
// Sorted, without overlaps or touching neighbours.
using LineRanges = std::vector<LineRange>;

void AddLineRange(LineRanges& ranges, LineRange range);
// Lines 1 to `lines` that `covered` leaves out.
LineRanges LinesNotCovered(const LineRanges& covered, std::int64_t lines);
std::int64_t CountLines(const LineRanges& ranges);

std::string StateFileName(std::string_view recordingName);
// lines and bytes: the recording's size then, which spares reading it at the next start
// while it has not changed (-1: not known).
std::string SerializeRecordingState(const LineRanges& saved, std::int64_t lines = -1, std::int64_t bytes = -1);
// nullopt when the bytes are no state (then nothing counts as saved).
std::optional<LineRanges> ParseRecordingState(std::string_view bytes);
struct RecordedSize {
    std::int64_t lines = 0;
    std::int64_t bytes = 0;
};
std::optional<RecordedSize> ParseRecordedSize(std::string_view stateBytes);

// Reads a file that only this program writes, inside its own folder: a plain name, no
// link followed, no device or pipe waited for, at most maxBytes. nullopt (errno set)
// when it is missing, not a regular file, too large or unreadable.
std::optional<std::string> ReadOwnFile(const std::string& folder, std::string_view name,
                                       std::size_t maxBytes);
// Replaces such a file whole through a new file and a rename, so that a link of that
// name is replaced, never written through. 0 or an errno.
int WriteOwnFile(const std::string& folder, std::string_view name, std::string_view bytes,
                 const FileCalls& calls);

// Opens a recording for reading (plain name, no link, regular file): a descriptor or -1.
int OpenRecordingForReading(const std::string& folder, std::string_view name);
// Calls `line` for each complete line of the recording (0: the header), without its line
// end; false from `line` stops. False when the file cannot be read.
bool ForEachCompleteLine(const std::string& folder, std::string_view name,
                         const std::function<bool(std::int64_t number, std::string_view line)>& line);

// Line ends in a piece of a file.
std::int64_t CountLineEnds(std::string_view bytes);
// Complete data lines of a recording (its complete lines after the header); nullopt
// when it cannot be read.
std::optional<std::int64_t> CountRecordedDataSets(const std::string& folder, std::string_view name);

struct UnsavedRecording {
    std::string name;
    LineRanges unsaved; // data lines no saved file holds
    std::int64_t Count() const { return CountLines(unsaved); }
    bool operator==(const UnsavedRecording&) const = default;
};

// The tracked recordings of the folder with unsaved data sets, oldest first, leaving out
// those that another running program still writes.
std::vector<UnsavedRecording> FindUnsavedRecordings(const std::string& folder);

// Records in the recordings' state files that the given lines are saved. 0 or an errno.
int MarkLinesSaved(const std::string& folder, const std::vector<UnsavedRecording>& saved,
                   const FileCalls& calls);

// Turns an older version's last-run.ini into state files of its recordings and removes it.
void AdoptLastRunRecord(const std::string& folder, const FileCalls& calls);

std::string DataSetsText(std::int64_t count);

} // namespace kantrel
