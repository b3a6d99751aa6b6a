#pragma once

// One recording of the flight recorder: a data file that grows while data sets are
// measured. It is the data file as SAVE writes it (header, then data lines numbered from
// 1, each with the instant it was measured behind its number, see AppendMeasuredInstant),
// so LOAD opens it as it is:
//
//   recording-2025-12-09_11-00-00-000Z.txt      named after the time (UTC) it was started,
//                                                so that names sort by start time, also
//                                                across a change of the local clock;
//   recording-2025-12-09_11-00-00-000Z_02.txt    a second file started in the same ms
//
// Lines are appended whole: when a write fails part-way, the file is cut back to its
// last complete line, so a reader never meets a torn line in the middle. While the file
// is being written it holds an exclusive lock (flock), which tells other processes that
// it is in use. The file is locked before it gets its recording name
// (RecordingsFolder::CreateLocked).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/file_calls.h"
#include "core/file_paths.h"
#include "core/json_text.h"
#include "files/data_file_writer.h"
#include "recording/locked_line_file.h"
#include "recording/recordings_folder.h"

namespace kantrel {

inline constexpr std::string_view kRecordingPrefix = "recording-";
inline constexpr std::string_view kRecordingExtension = ".txt";

// The name of a recording started at startTime (UTC, days since 30 December 1899);
// attempt 2, 3, ... for a name that is taken already.
std::string RecordingFileName(double startTime, int attempt = 1);
// A plain file name of a recording (older versions named them by local time, without Z).
bool IsRecordingFileName(std::string_view name);
// The name of a file kept beside a recording: its name with the extension replaced
// ("recording-….txt" → "recording-….saved"); an empty extension gives the bare stem.
std::string RecordingCompanionName(std::string_view recordingName, std::string_view extension);
// The time now, UTC, in days since 30 December 1899.
double UtcNow();

// Each data line keeps the instant its data set was measured, with the offset from UTC
// then in force, behind its number and a blank:
//   17 2025-03-30T03:00:00.001+02:00<TAB>30.03.2025<TAB>03:00:00<TAB>001<TAB>...
// LOAD skips what follows a row's number up to the first TAB, and the recovery drops it
// with the number, so the data file stays what SAVE writes.
//
// Appends " <instant>" (FormatIsoTimestamp), which goes in front of the line's fields.
void AppendMeasuredInstant(std::string& lines, double localDays, int utcOffsetSeconds);
// The same for a stream of data sets, with the writer that keeps the text of their second.
void AppendMeasuredInstant(std::string& lines, double localDays, int utcOffsetSeconds,
                           IsoTimestampWriter& timestamps);
// The number field of a data line (up to its first TAB) split into the number's text and
// the instant's; the instant is empty in a line of an older version.
struct NumberField {
    std::string_view number;
    std::string_view instant;
};
NumberField SplitNumberField(std::string_view field);

// Removes what saves killed part-way left in the recordings folder: the temporary files of
// replace_file.h, and those of older versions ("recording-….txt.new" and
// "<file>.<16 hex digits>.new" beside a state or position file), when they are regular
// files of the user unchanged for longer than `minimumAgeSeconds` (one being written now
// stays). The number removed.
int RemoveLeftoverFiles(const RecordingsFolder& folder, int minimumAgeSeconds = 60);
int RemoveLeftoverFiles(const std::string& folder, int minimumAgeSeconds = 60, const FileCalls& calls = fileCalls());

class RecordingFile {
public:
    struct Created;
    // A new recording in `folder`, started at startTime (UTC), with its header line; the
    // folder's path form opens the folder first.
    static Created Create(const RecordingsFolder& folder, double startTime, const std::string& header);
    static Created Create(const std::string& folder, double startTime, const std::string& header,
                          const FileCalls& calls);

    RecordingFile(RecordingFile&& other) noexcept = default;
    RecordingFile& operator=(RecordingFile&& other) noexcept = default;

    // Appends whole lines (`lines` of them): 0, or the errno of the failure, after which
    // the file ends with its last complete line again.
    int Append(std::string_view bytes, std::int64_t lines);
    int Sync() { return file_.Sync(); } // 0 or an errno
    void Close() { file_.Close(); }

    const std::string& name() const { return name_; }
    const std::string& header() const { return header_; }
    std::int64_t dataLines() const { return dataLines_; }
    std::uint64_t bytes() const { return file_.bytes(); }

private:
    RecordingFile(LockedLineFile file, std::string name, std::string header);

    LockedLineFile file_;
    std::string name_;
    std::string header_;
    std::int64_t dataLines_ = 0;
};

struct RecordingFile::Created {
    std::optional<RecordingFile> file;
    int error = 0;    // when no file was created
    std::string path; // the file, or the one that could not be created
};

} // namespace kantrel
