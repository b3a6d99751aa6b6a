#include "publish/outbox.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <unistd.h>

#include "recording/recording_file.h"

namespace kantrel {

namespace {

constexpr std::size_t kChunk = 256u << 10;
constexpr std::size_t kMaxHeaderBytes = 64u << 10;
constexpr std::size_t kMaxLineBytes = 1u << 20;

// Reads from `offset`; the bytes read (fewer at the end of the file), -1 on an error.
ssize_t ReadAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace

std::vector<OutboxSource> ListOutboxSources(const std::string& folder) {
    std::vector<OutboxSource> sources;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return sources;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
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
        sources.push_back({std::move(recording), kind, std::move(file)});
    }
    ::closedir(dir);
    std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
    return sources;
}

std::optional<RecordingHeader> ReadRecordingHeader(int fd) {
    std::string bytes(kMaxHeaderBytes, '\0');
    const ssize_t got = ReadAt(fd, bytes.data(), bytes.size(), 0);
    if (got <= 0)
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    const std::size_t end = bytes.find('\n');
    if (end == std::string::npos)
        return std::nullopt;
    std::string text = bytes.substr(0, end);
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return RecordingHeader{std::move(text), end + 1};
}

LineCount CountCompleteLines(int fd, std::uint64_t offset) {
    LineCount count{0, offset};
    std::string buffer(kChunk, '\0');
    for (std::uint64_t at = offset;;) {
        const ssize_t got = ReadAt(fd, buffer.data(), buffer.size(), at);
        if (got <= 0)
            return count;
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
        for (std::size_t end = piece.find('\n'); end != std::string_view::npos; end = piece.find('\n', end + 1)) {
            ++count.lines;
            count.end = at + end + 1;
        }
        at += static_cast<std::uint64_t>(got);
    }
}

std::uint64_t ReadCompleteLines(int fd, std::uint64_t offset, std::size_t maxBytes,
                                const std::function<bool(std::string_view line, std::uint64_t end)>& line) {
    std::string buffer(std::max<std::size_t>(maxBytes, 4096), '\0');
    for (;;) {
        const ssize_t got = ReadAt(fd, buffer.data(), buffer.size(), offset);
        if (got <= 0)
            return offset;
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
        std::size_t at = 0;
        for (std::size_t end; (end = piece.find('\n', at)) != std::string_view::npos; at = end + 1) {
            std::string_view text = piece.substr(at, end - at);
            if (text.ends_with('\r'))
                text.remove_suffix(1);
            if (!line(text, offset + end + 1))
                return offset + at;
        }
        // A line longer than the buffer: read it again whole (data lines are short; a
        // recording is no place for megabytes without a line end).
        if (at == 0 && static_cast<std::size_t>(got) == buffer.size() && buffer.size() < kMaxLineBytes) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return offset + at;
    }
}

} // namespace kantrel
