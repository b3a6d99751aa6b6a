#pragma once

// The outbox is the flight recording itself: the recordings that have an outbox position
// (recording/outbox_position.h) and hold data lines past it, and the tests files of the same
// kind. These functions find them and read their complete lines from a byte offset on; a
// line that has no line end yet is still being written and is left for the next look.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_reader.h"
#include "recording/outbox_position.h"

namespace kantrel {

struct OutboxSource {
    std::string recording; // "recording-….txt": names the position file and the ids
    OutboxKind kind = OutboxKind::DataSets;
    std::string file; // the file sent from: the recording, or its tests file
};

// The folder's recordings and tests files that have an outbox position file (of any
// kind: one that cannot be read starts its file over), oldest first: only where the file
// sent from is a regular file of the user (RecordingsFolder::HoldsOwnFile). A file planted by another
// user, a link or a pipe is never published. The path form opens the folder first.
std::vector<OutboxSource> ListOutboxSources(const RecordingsFolder& folder);
std::vector<OutboxSource> ListOutboxSources(const std::string& folder);

// The header line of a recording, without its line end, and the offset behind it;
// nullopt while the recording has no complete first line, or when it is longer than a
// data file's line can be.
struct RecordingHeader {
    std::string text;
    std::uint64_t end = 0;
};
std::optional<RecordingHeader> ReadRecordingHeader(int fd);

// The longest line of a tests file: one test as JSON.
inline constexpr std::size_t kMaxTestsLineBytes = 1u << 20;

// The complete lines of an outbox file from `offset` on (line_reader.h): no byte at or
// beyond `readBound` is read. A line longer than its kind's lines can be (a recording's
// data line, a test) is not held: `tooLong` gets the offset after its line end, and the
// reading goes on behind it. Each handler returns false to stop; `lines` counts both.
LineReading ReadOutboxLines(int fd, OutboxKind kind, std::uint64_t offset, std::uint64_t readBound,
                            const std::function<bool(std::string_view line, std::uint64_t end)>& line,
                            const std::function<bool(std::uint64_t end)>& tooLong);
// The longest line of a kind that is read.
std::size_t MaxOutboxLineBytes(OutboxKind kind);
// Counts the complete lines, those over the bound too.
LineReading CountOutboxLines(int fd, OutboxKind kind, std::uint64_t offset, std::uint64_t readBound);

// Where sending resumes: the position's lines and offset when they can be this file's (the
// offset at a line end within the file, no more lines than bytes before it), else the
// first line (`firstLine`, behind a recording's header): a damaged, overflowing or foreign
// position costs repeats, never a gap.
struct ResumePoint {
    std::int64_t lines = 0;
    std::uint64_t end = 0;
    bool operator==(const ResumePoint&) const = default;
};
ResumePoint ResumePointOf(int fd, const OutboxPosition& position, std::uint64_t firstLine);

} // namespace kantrel
