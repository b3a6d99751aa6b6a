#pragma once

// How far a recording has been published: the outbox position, kept beside the recording
// in a file of the same name with the ending ".published":
//
//   recording-2025-12-09_11-00-01-000Z.txt         the recording (recording_file.h)
//   recording-2025-12-09_11-00-01-000Z.published   its outbox position:
//       [Published]
//       Serial      = D731-0001     the instrument that measured the recording's data sets
//       Lines       = 1200          data lines the broker has acknowledged, from line 1 on
//       Bytes       = 103456        the recording's bytes up to the end of the last of them
//       Destination = mqtts://broker.lab:8883 topic lab/bench-3 user bench3
//                                   where its lines go (a run for another broker, prefix or
//                                   user leaves them waiting for this one)
//       RunId       = 9f3c2a71d04be865   in the ids of its lines (recording_state.h)
//       Confirmed   = stored        Lines and Bytes are the lab's stored mark: the lines the
//                                   collector said are in its database; without it they are
//                                   what the broker acknowledged
//
// The finished tests of a program that publishes have an outbox of their own: a tests
// file named like a recording (tests_file.h), with its position beside it:
//
//   recording-2025-12-09_11-00-05-000Z.tests             one JSON object per test
//   recording-2025-12-09_11-00-05-000Z.tests.published   the same position for its lines
//
// A recording gets its position file when it is started by a program that publishes;
// one without it is never published. The file is replaced whole through a rename, so a
// crash leaves the old or the new position, never a torn one: a data set may be sent
// twice, never skipped. A position file that cannot be read (too long, a link, unreadable,
// damaged) starts its file over from the first line, for the same reason.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_calls.h"
#include "recording/recordings_folder.h"

namespace kantrel {

inline constexpr std::string_view kOutboxExtension = ".published";
inline constexpr std::string_view kTestsExtension = ".tests";
inline constexpr std::string_view kTestsOutboxExtension = ".tests.published";

// What an outbox sends: the data lines of a recording, or the lines of its tests file.
enum class OutboxKind { DataSets, Tests };

struct OutboxPosition {
    std::string serial;
    std::int64_t lines = 0;
    std::int64_t bytes = 0;  // 0: the header has not been read yet
    std::string destination; // DestinationKey (publish/outbox_sender.h); empty: not known yet
    std::string runId;       // in the ids of the lines; empty: not made yet
    bool startOver = false;  // read from a position file that could not be read: from line 1
    bool stored = false;     // lines and bytes are the collector's stored mark (Confirmed = stored)
    bool operator==(const OutboxPosition&) const = default;
};

// The file whose lines are sent: the recording itself, or its tests file.
std::string OutboxSourceName(std::string_view recordingName, OutboxKind kind);
// The position file.
std::string OutboxFileName(std::string_view recordingName, OutboxKind kind = OutboxKind::DataSets);
std::string SerializeOutboxPosition(const OutboxPosition& position);
// nullopt when the bytes are no position.
std::optional<OutboxPosition> ParseOutboxPosition(std::string_view bytes);

// nullopt when there is no position file; a position from line 1 (startOver) when there
// is one that cannot be read, with what of it could still be read (serial, destination,
// run id).
std::optional<OutboxPosition> ReadOutboxPosition(const RecordingsFolder& folder, std::string_view recordingName,
                                                 OutboxKind kind = OutboxKind::DataSets);
std::optional<OutboxPosition> ReadOutboxPosition(const std::string& folder, std::string_view recordingName,
                                                 OutboxKind kind = OutboxKind::DataSets);
// Replaces the position file whole, its folder entry synced (replace_file.h), so that it is
// there after a power cut: 0 or an errno. A link, pipe or another user's file of that name
// is refused (EPERM); `replaceOther` removes a link or pipe first (the folder is the
// user's alone, so only the user put it there).
int WriteOutboxPosition(const RecordingsFolder& folder, std::string_view recordingName,
                        const OutboxPosition& position, OutboxKind kind = OutboxKind::DataSets,
                        bool replaceOther = false);
int WriteOutboxPosition(const std::string& folder, std::string_view recordingName,
                        const OutboxPosition& position, const FileCalls& calls = fileCalls(),
                        OutboxKind kind = OutboxKind::DataSets, bool replaceOther = false);

// The file (of `bytes` bytes) has a position file and holds bytes past it (or the position
// lies beyond its end, and it is sent again): lines the broker has not acknowledged yet.
bool HoldsUnpublishedData(const RecordingsFolder& folder, std::string_view recordingName, std::uint64_t bytes,
                          OutboxKind kind = OutboxKind::DataSets);
bool HoldsUnpublishedData(const std::string& folder, std::string_view recordingName, std::uint64_t bytes,
                          OutboxKind kind = OutboxKind::DataSets);

} // namespace kantrel
