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

#include "recording/outbox_position.h"

namespace kantrel {

struct OutboxSource {
    std::string recording; // "recording-….txt": names the position file and the ids
    OutboxKind kind = OutboxKind::DataSets;
    std::string file; // the file sent from: the recording, or its tests file
};

// The folder's recordings and tests files that have an outbox position, oldest first.
std::vector<OutboxSource> ListOutboxSources(const std::string& folder);

// The header line of a recording, without its line end, and the offset behind it;
// nullopt while the recording has no complete first line.
struct RecordingHeader {
    std::string text;
    std::uint64_t end = 0;
};
std::optional<RecordingHeader> ReadRecordingHeader(int fd);

// Complete lines from `offset` up to the end of the file.
struct LineCount {
    std::int64_t lines = 0;
    std::uint64_t end = 0; // behind the last complete line (offset when there is none)
};
LineCount CountCompleteLines(int fd, std::uint64_t offset);

// Calls `line` with each complete line from `offset` on (without its line end) and the
// offset behind it, reading about maxBytes; false from `line` stops before that line. The
// offset behind the last line taken.
std::uint64_t ReadCompleteLines(int fd, std::uint64_t offset, std::size_t maxBytes,
                                const std::function<bool(std::string_view line, std::uint64_t end)>& line);

} // namespace kantrel
