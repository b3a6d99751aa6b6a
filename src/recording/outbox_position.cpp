/*
 * Reads and writes the small INI file beside a recording, or beside its tests file, that says how
 * far publishing got: serial, line and byte counts, destination, run id and whether storage was
 * confirmed. WhatCanBeRead takes the text fields even from a damaged file; ParseOutboxPosition
 * also needs both counts to be valid. A missing position file means no position. One that cannot
 * be read or parsed gives a position with startOver set, so publishing begins again from the first
 * line. HoldsUnpublishedData compares the stored byte count with the file's size.
 */
#include "recording/outbox_position.h"

#include <cerrno>
#include <charconv>
#include <sys/stat.h>

#include "recording/recording_file.h"
#include "recording/recording_state.h"
#include "settings/ini_file.h"

namespace kantrel {

namespace {

constexpr std::string_view kSection = "Published";
// A position with the longest destination (topic prefix, host name, user) is far shorter.
constexpr std::size_t kMaxPositionBytes = 16384;

// Only a whole non-negative decimal up to 2^60 is accepted. For example, "4096" gives 4096, while
// "", "-1", "12x" and "2000000000000000000" give no value.
std::optional<std::int64_t> ParseCount(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // No file holds 2^60 bytes: such a count is damage, and sums of it cannot overflow.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0 ||
        value > (std::int64_t{1} << 60))
        return std::nullopt;
    return value;
}

// The serial, destination and run id of a position, also of one whose counts are damaged.
OutboxPosition WhatCanBeRead(std::string_view bytes) {
    const IniFile ini = IniFile::Parse(bytes);
    OutboxPosition position;
    position.serial = ini.ReadString(kSection, "Serial", "");
    position.destination = ini.ReadString(kSection, "Destination", "");
    position.runId = ini.ReadString(kSection, "RunId", "");
    // A run id that IsRunId rejects is dropped, as if none had been written.
    if (!IsRunId(position.runId))
        position.runId.clear();
    return position;
}

} // namespace

std::string OutboxSourceName(std::string_view recordingName, OutboxKind kind) {
    // Tests positions follow the tests companion file; data set positions follow the recording
    // itself.
    return kind == OutboxKind::Tests ? RecordingCompanionName(recordingName, kTestsExtension)
                                     : std::string(recordingName);
}

std::string OutboxFileName(std::string_view recordingName, OutboxKind kind) {
    return RecordingCompanionName(recordingName,
                                  kind == OutboxKind::Tests ? kTestsOutboxExtension : kOutboxExtension);
}

std::string SerializeOutboxPosition(const OutboxPosition& position) {
    IniFile ini;
    ini.Write(kSection, "Serial", position.serial);
    ini.Write(kSection, "Lines", std::to_string(position.lines));
    ini.Write(kSection, "Bytes", std::to_string(position.bytes));
    // Destination and run id are written only when set; reading them back defaults to "", so empty
    // values round-trip.
    if (!position.destination.empty())
        ini.Write(kSection, "Destination", position.destination);
    if (!position.runId.empty())
        ini.Write(kSection, "RunId", position.runId);
    // Only Confirmed=stored counts as confirmed when read; any other value reads as false.
    if (position.stored)
        ini.Write(kSection, "Confirmed", "stored");
    return ini.Serialize();
}

std::optional<OutboxPosition> ParseOutboxPosition(std::string_view bytes) {
    OutboxPosition position = WhatCanBeRead(bytes);
    const IniFile ini = IniFile::Parse(bytes);
    const auto lines = ParseCount(ini.ReadString(kSection, "Lines", ""));
    const auto size = ParseCount(ini.ReadString(kSection, "Bytes", ""));
    // A missing or damaged count invalidates the whole position, and callers then fall back to
    // startOver.
    if (!lines || !size)
        return std::nullopt;
    position.lines = *lines;
    position.bytes = *size;
    position.stored = ini.ReadString(kSection, "Confirmed", "") == "stored";
    return position;
}

std::optional<OutboxPosition> ReadOutboxPosition(const RecordingsFolder& folder,
                                                 std::string_view recordingName, OutboxKind kind) {
    const std::string name = OutboxFileName(recordingName, kind);
    struct stat info {};
    // Only ENOENT means there is no position; any other result of Look still goes on to read the
    // file.
    if (folder.Look(name, info) == ENOENT)
        return std::nullopt;
    const auto bytes = folder.ReadOwnFile(name, kMaxPositionBytes);
    if (bytes)
        if (auto position = ParseOutboxPosition(*bytes))
            return position;
    // Sent again from the first line rather than never: repeats, no gaps.
    OutboxPosition position = bytes ? WhatCanBeRead(*bytes) : OutboxPosition{};
    position.startOver = true;
    return position;
}

std::optional<OutboxPosition> ReadOutboxPosition(const std::string& folder, std::string_view recordingName,
                                                 OutboxKind kind) {
    const RecordingsFolder::Opened opened = RecordingsFolder::Open(folder);
    if (opened.folder)
        return ReadOutboxPosition(*opened.folder, recordingName, kind);
    // A missing folder means no position; any other open failure gives startOver.
    if (opened.error == ENOENT)
        return std::nullopt;
    OutboxPosition position;
    position.startOver = true;
    return position;
}

int WriteOutboxPosition(const RecordingsFolder& folder, std::string_view recordingName,
                        const OutboxPosition& position, OutboxKind kind, bool replaceOther) {
    const std::string name = OutboxFileName(recordingName, kind);
    // With replaceOther, a foreign entry of that name is removed first. EPERM and ENOENT do not
    // stop the write; any other error is returned.
    if (replaceOther)
        if (const int error = folder.RemoveForeignEntry(name);
            error != 0 && error != EPERM && error != ENOENT)
            return error;
    return folder.WriteOwnFile(name, SerializeOutboxPosition(position));
}

int WriteOutboxPosition(const std::string& folder, std::string_view recordingName,
                        const OutboxPosition& position, const FileCalls& calls, OutboxKind kind,
                        bool replaceOther) {
    const RecordingsFolder::Opened opened =
        RecordingsFolder::Open(folder, RecordingsFolder::Missing::Fail, calls);
    // A folder that cannot be opened returns its open error instead of writing.
    return opened.folder ? WriteOutboxPosition(*opened.folder, recordingName, position, kind, replaceOther)
                         : opened.error;
}

bool HoldsUnpublishedData(const RecordingsFolder& folder, std::string_view recordingName, std::uint64_t bytes,
                          OutboxKind kind) {
    const auto position = ReadOutboxPosition(folder, recordingName, kind);
    // A position beyond the file's end is no position of this file: it is sent again.
    return position && static_cast<std::uint64_t>(position->bytes) != bytes;
}

bool HoldsUnpublishedData(const std::string& folder, std::string_view recordingName, std::uint64_t bytes,
                          OutboxKind kind) {
    // Same rule as above, for a folder given by path.
    const auto position = ReadOutboxPosition(folder, recordingName, kind);
    return position && static_cast<std::uint64_t>(position->bytes) != bytes;
}

} // namespace kantrel
