#include "recording/outbox_position.h"

#include <charconv>

#include "recording/recording_file.h"
#include "recording/recording_state.h"
#include "settings/ini_file.h"

namespace kantrel {

namespace {

constexpr std::string_view kSection = "Published";
constexpr std::size_t kMaxPositionBytes = 4096;

std::optional<std::int64_t> ParseCount(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // No file holds 2^60 bytes: such a count is damage, and sums of it cannot overflow.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0 ||
        value > (std::int64_t{1} << 60))
        return std::nullopt;
    return value;
}

} // namespace

std::string OutboxSourceName(std::string_view recordingName, OutboxKind kind) {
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
    return ini.Serialize();
}

std::optional<OutboxPosition> ParseOutboxPosition(std::string_view bytes) {
    const IniFile ini = IniFile::Parse(bytes);
    const auto lines = ParseCount(ini.ReadString(kSection, "Lines", ""));
    const auto size = ParseCount(ini.ReadString(kSection, "Bytes", ""));
    // A damaged position publishes the recording again from its start: repeats, no gaps.
    if (!lines || !size)
        return std::nullopt;
    return OutboxPosition{ini.ReadString(kSection, "Serial", ""), *lines, *size};
}

std::optional<OutboxPosition> ReadOutboxPosition(const std::string& folder, std::string_view recordingName,
                                                 OutboxKind kind) {
    const auto bytes = ReadOwnFile(folder, OutboxFileName(recordingName, kind), kMaxPositionBytes);
    if (!bytes)
        return std::nullopt;
    if (auto position = ParseOutboxPosition(*bytes))
        return position;
    const IniFile ini = IniFile::Parse(*bytes);
    return OutboxPosition{ini.ReadString(kSection, "Serial", ""), 0, 0};
}

int WriteOutboxPosition(const std::string& folder, std::string_view recordingName,
                        const OutboxPosition& position, const FileCalls& calls, OutboxKind kind) {
    return WriteOwnFile(folder, OutboxFileName(recordingName, kind), SerializeOutboxPosition(position),
                        calls);
}

bool HoldsUnpublishedData(const std::string& folder, std::string_view recordingName, std::uint64_t bytes,
                          OutboxKind kind) {
    const auto position = ReadOutboxPosition(folder, recordingName, kind);
    // A position beyond the file's end is no position of this file: it is sent again.
    return position && static_cast<std::uint64_t>(position->bytes) != bytes;
}

} // namespace kantrel
