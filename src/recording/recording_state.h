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
//       RunId      = 9f3c2a71d04be865           made with the recording: its data sets' ids
//       Part       = "P-17"                     what its data sets were measured for, as
//       Station    = "bench-3"                  JSON strings (any text reads back); none
//       Operator   = "anna"                     in an older version's state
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
#include "core/line_reader.h"
#include "files/data_file_reader.h"
#include "recording/recording_retention.h"
#include "recording/recordings_folder.h"

namespace kantrel {

inline constexpr std::string_view kStateExtension = ".saved";
// The state of a tests file (tests_state.h), which is no recording's.
inline constexpr std::string_view kTestsStateExtension = ".tests.saved";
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

// The part under test, the station and the operator that a recording's data sets were
// measured for (empty: not named). A change of them starts a new recording, so that each
// recording has one; they go with every data set published from it.
struct RecordingTrace {
    std::string part, station, operatorName;
    bool operator==(const RecordingTrace&) const = default;
};

// lines and bytes: the recording's size then, which spares reading it at the next start
// while it has not changed (-1: not known). runId: empty for none.
std::string SerializeRecordingState(const LineRanges& saved, std::int64_t lines = -1, std::int64_t bytes = -1,
                                    std::string_view runId = {}, const RecordingTrace& trace = {});
// nullopt when the bytes are no state (then nothing counts as saved).
std::optional<LineRanges> ParseRecordingState(std::string_view bytes);
struct RecordedSize {
    std::int64_t lines = 0;
    std::int64_t bytes = 0;
};
std::optional<RecordedSize> ParseRecordedSize(std::string_view stateBytes);

// A run id: 64 bits of std::random_device as 16 lower-case hex digits. Made when a
// recording (or tests file) is created, it goes into the id of every line sent from it,
// so that two benches whose instruments share a serial never send the same id.
std::string NewRunId();
// 1 to 32 lower-case hex digits.
bool IsRunId(std::string_view text);
// The run id of a state; empty when it has none (an older version's) or a damaged one.
std::string ParseRunId(std::string_view stateBytes);
// The run id kept in a recording's state; empty when there is none to read.
std::string ReadRunId(const RecordingsFolder& folder, std::string_view recordingName);
std::string ReadRunId(const std::string& folder, std::string_view recordingName);
// The trace of a state; empty texts where it has none (an older version's) or a damaged one.
RecordingTrace ParseRecordingTrace(std::string_view stateBytes);
// The trace kept in a recording's state; empty when there is none to read.
RecordingTrace ReadRecordingTrace(const RecordingsFolder& folder, std::string_view recordingName);
RecordingTrace ReadRecordingTrace(const std::string& folder, std::string_view recordingName);

// The longest line a recording holds: a header of 22 words (Number, 20 caption words and
// the averaging) at their longest; a data line (7 words, 3 TAB fields) is shorter. A longer
// line is no data file's: reading stops before it.
inline constexpr std::size_t kMaxRecordingLineBytes = 22 * (kMaxWordChars + 1);

// The files that only this program writes, in its own folder, by the folder's path: each
// opens the folder (RecordingsFolder::Open) and does what the folder's call of the same
// name does. IsOwnRegularFile: whether `name` is a regular file of the user; ReadOwnFile:
// its bytes (nullopt when missing, not such a file, larger than maxBytes or unreadable);
// WriteOwnFile: replaced whole, 0600 (0 or an errno, EPERM for anything but such a file);
// OpenRecordingForReading: a descriptor, or -1.
bool IsOwnRegularFile(const std::string& folder, std::string_view name);
std::optional<std::string> ReadOwnFile(const std::string& folder, std::string_view name,
                                       std::size_t maxBytes);
int WriteOwnFile(const std::string& folder, std::string_view name, std::string_view bytes,
                 const FileCalls& calls);
int OpenRecordingForReading(const std::string& folder, std::string_view name);

// The complete lines of an open recording from `offset`, as ReadLinesAt hands them: no
// byte at or beyond `readBound` (from the file's start) is read, and the reading stops
// (TooLong) before a line longer than kMaxRecordingLineBytes.
LineReading ReadRecordingLines(int fd, std::uint64_t offset, std::uint64_t readBound,
                               const std::function<bool(std::string_view line, std::uint64_t end)>& line);
// Counts them the same way.
LineReading CountRecordingLines(int fd, std::uint64_t offset, std::uint64_t readBound);
// Calls `line` for each complete line of the recording (0: the header), without its line
// end; false from `line` stops. False when the file cannot be read.
bool ForEachCompleteLine(const RecordingsFolder& folder, std::string_view name,
                         const std::function<bool(std::int64_t number, std::string_view line)>& line,
                         std::uint64_t readBound = kUnlimitedRecordingReadBytes);
bool ForEachCompleteLine(const std::string& folder, std::string_view name,
                         const std::function<bool(std::int64_t number, std::string_view line)>& line,
                         std::uint64_t readBound = kUnlimitedRecordingReadBytes);

// Complete data lines of a recording (its complete lines after the header, up to the
// first line too long for a data file); nullopt when it cannot be read.
std::optional<std::int64_t> CountRecordedDataSets(const RecordingsFolder& folder, std::string_view name,
                                                  std::uint64_t readBound = kUnlimitedRecordingReadBytes);
std::optional<std::int64_t> CountRecordedDataSets(const std::string& folder, std::string_view name,
                                                  std::uint64_t readBound = kUnlimitedRecordingReadBytes);

struct UnsavedRecording {
    std::string name;
    LineRanges unsaved; // data lines no saved file holds
    std::int64_t Count() const { return CountLines(unsaved); }
    bool operator==(const UnsavedRecording&) const = default;
};

// The tracked recordings of the folder with unsaved data sets, oldest first, leaving out
// those that another running program still writes and those (or whose state) that are
// not regular files of the user. A state that claims lines the recording does not hold
// counts nothing as saved: its lines are offered again rather than lost.
std::vector<UnsavedRecording> FindUnsavedRecordings(const RecordingsFolder& folder,
                                                    std::uint64_t readBound = kUnlimitedRecordingReadBytes);
std::vector<UnsavedRecording> FindUnsavedRecordings(const std::string& folder,
                                                    std::uint64_t readBound = kUnlimitedRecordingReadBytes);

// Adds lines to those a state file counts as saved, keeping the rest of it. 0 or an errno.
int AddSavedLines(const RecordingsFolder& folder, std::string_view stateName, const LineRanges& lines);
// Records in the recordings' state files that the given lines are saved. 0 or an errno.
int MarkLinesSaved(const std::string& folder, const std::vector<UnsavedRecording>& saved,
                   const FileCalls& calls);

// Turns an older version's last-run.ini into state files of its recordings and removes it.
void AdoptLastRunRecord(const RecordingsFolder& folder);
void AdoptLastRunRecord(const std::string& folder, const FileCalls& calls);

std::string DataSetsText(std::int64_t count);

} // namespace kantrel
