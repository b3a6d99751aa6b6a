#include "publish/outbox.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording/recording_file.h"
#include "recording/recording_state.h"

namespace kantrel {

std::vector<OutboxSource> ListOutboxSources(const std::string& folder) {
    std::vector<OutboxSource> sources;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return sources;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string positionName = entry->d_name;
        std::string_view name = positionName;
        if (!name.starts_with(kRecordingPrefix) || !name.ends_with(kOutboxExtension))
            continue;
        const OutboxKind kind =
            name.ends_with(kTestsOutboxExtension) ? OutboxKind::Tests : OutboxKind::DataSets;
        name.remove_suffix(kind == OutboxKind::Tests ? kTestsOutboxExtension.size()
                                                     : kOutboxExtension.size());
        std::string recording = std::string(name) + std::string(kRecordingExtension);
        if (!IsRecordingFileName(recording))
            continue;
        std::string file = OutboxSourceName(recording, kind);
        // A position file that cannot be read still marks its file as published: the file
        // is sent again from its start (outbox_position.h).
        if (!IsOwnRegularFile(folder, file))
            continue;
        sources.push_back({std::move(recording), kind, std::move(file)});
    }
    ::closedir(dir);
    std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
    return sources;
}

std::optional<RecordingHeader> ReadRecordingHeader(int fd) {
    std::optional<RecordingHeader> header;
    ReadRecordingLines(fd, 0, kMaxRecordingLineBytes + 2, [&](std::string_view line, std::uint64_t end) {
        header = RecordingHeader{std::string(line), end};
        return false;
    });
    return header;
}

LineReading ReadOutboxLines(int fd, OutboxKind kind, std::uint64_t offset, std::uint64_t readBound,
                            const std::function<bool(std::string_view line, std::uint64_t end)>& line) {
    const std::size_t maxLine = kind == OutboxKind::Tests ? kMaxTestsLineBytes : kMaxRecordingLineBytes;
    return ReadLinesAt(fd, offset, LineLimits{maxLine, readBound > offset ? readBound - offset : 0}, line);
}

LineReading CountOutboxLines(int fd, OutboxKind kind, std::uint64_t offset, std::uint64_t readBound) {
    return ReadOutboxLines(fd, kind, offset, readBound, [](std::string_view, std::uint64_t) { return true; });
}

ResumePoint ResumePointOf(int fd, const OutboxPosition& position, std::uint64_t firstLine) {
    const ResumePoint start{0, firstLine};
    struct stat info {};
    if (position.bytes < 0 || position.lines < 0 || ::fstat(fd, &info) != 0)
        return start;
    const auto end = static_cast<std::uint64_t>(position.bytes);
    if (end <= firstLine || end > static_cast<std::uint64_t>(info.st_size))
        return start;
    // Each line takes a byte at least; and the position ends where a line ends.
    if (static_cast<std::uint64_t>(position.lines) > end - firstLine || position.lines == 0)
        return start;
    char last = 0;
    if (::pread(fd, &last, 1, static_cast<off_t>(end - 1)) != 1 || last != '\n')
        return start;
    return {position.lines, end};
}

} // namespace kantrel
