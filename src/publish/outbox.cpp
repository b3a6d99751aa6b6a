/*
 * Finds a recordings folder's outbox sources and reads their lines from a byte offset.
 * ListOutboxSources works back from each outbox position file to the recording and the kind of
 * file it belongs to. ReadOutboxLines passes lines to a callback and steps over lines too long to
 * hold, reporting them through a second callback. ResumePointOf accepts a stored position only if
 * it still fits the file, and otherwise goes back to the first line after the header.
 */
#include "publish/outbox.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "recording/recording_file.h"
#include "recording/recording_state.h"

namespace kantrel {

std::vector<OutboxSource> ListOutboxSources(const std::string& folder) {
    // A folder that cannot be opened gives an empty list.
    const RecordingsFolder::Opened opened = RecordingsFolder::Open(folder);
    return opened.folder ? ListOutboxSources(*opened.folder) : std::vector<OutboxSource>();
}

std::vector<OutboxSource> ListOutboxSources(const RecordingsFolder& folder) {
    std::vector<OutboxSource> sources;
    for (const std::string& positionName : folder.List()) {
        std::string_view name = positionName;
        if (!name.starts_with(kRecordingPrefix) || !name.ends_with(kOutboxExtension))
            continue;
        // Every position file name here ends in the outbox extension, so the tests extension,
        // which also ends that way, is tried first to tell the two kinds apart.
        const OutboxKind kind =
            name.ends_with(kTestsOutboxExtension) ? OutboxKind::Tests : OutboxKind::DataSets;
        name.remove_suffix(kind == OutboxKind::Tests ? kTestsOutboxExtension.size()
                                                     : kOutboxExtension.size());
        std::string recording = std::string(name) + std::string(kRecordingExtension);
        // The rebuilt recording name must be a recording file name; any other position file is
        // skipped.
        if (!IsRecordingFileName(recording))
            continue;
        std::string file = OutboxSourceName(recording, kind);
        // A position file that cannot be read still marks its file as published: the file
        // is sent again from its start (outbox_position.h).
        if (!folder.HoldsOwnFile(file))
            continue;
        sources.push_back({std::move(recording), kind, std::move(file)});
    }
    // Sorted by file name, so the order does not depend on the order in which the folder lists its
    // files.
    std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
    return sources;
}

std::optional<RecordingHeader> ReadRecordingHeader(int fd) {
    std::optional<RecordingHeader> header;
    // Only the first line is read; the callback returns false to stop after it. With no complete
    // first line the header stays empty. `end` is the offset after the header's line end.
    ReadRecordingLines(fd, 0, kMaxRecordingLineBytes + 2, [&](std::string_view line, std::uint64_t end) {
        header = RecordingHeader{std::string(line), end};
        return false;
    });
    return header;
}

namespace {

// The offset after the next line end from `at` on, before `limit`; none when the file or
// the bound ends first (a line still being written), or a read fails (`error`). The holes
// of a sparse file hold no line end and are passed over without reading them.
std::optional<std::uint64_t> NextLineEnd(int fd, std::uint64_t at, std::uint64_t limit, int& error) {
    char piece[65536];
    while (at < limit) {
#ifdef SEEK_DATA
        // Jumps to the next data at or after `at`. ENXIO means there is none up to the end; any
        // other failure leaves `at` where it was, and the bytes are read normally.
        const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            return std::nullopt; // nothing but a hole up to the end
        if (data >= 0)
            at = static_cast<std::uint64_t>(data);
        if (at >= limit)
            return std::nullopt;
#endif
        // Never reads past `limit`, so a line end beyond the bound is not seen.
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, limit - at));
        const ssize_t got = ::pread(fd, piece, room, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        // Zero bytes means the end of the file: no line end, and no error is set.
        if (got <= 0)
            return std::nullopt;
        // The offset just after the '\n': with `at` 100 and '\n' at piece[5], the result is 106.
        if (const void* end = std::memchr(piece, '\n', static_cast<std::size_t>(got)))
            return at + static_cast<std::uint64_t>(static_cast<const char*>(end) - piece) + 1;
        at += static_cast<std::uint64_t>(got);
    }
    return std::nullopt;
}

} // namespace

std::size_t MaxOutboxLineBytes(OutboxKind kind) {
    return kind == OutboxKind::Tests ? kMaxTestsLineBytes : kMaxRecordingLineBytes;
}

LineReading ReadOutboxLines(int fd, OutboxKind kind, std::uint64_t offset, std::uint64_t readBound,
                            const std::function<bool(std::string_view line, std::uint64_t end)>& line,
                            const std::function<bool(std::uint64_t end)>& tooLong) {
    // Accumulates the lines and the end offset over repeated ReadLinesAt calls, one call after
    // each too-long line.
    LineReading total{LineReading::Stop::End, offset, 0, 0};
    for (;;) {
        const std::uint64_t at = total.end;
        const LineReading part = ReadLinesAt(
            fd, at, LineLimits{MaxOutboxLineBytes(kind), readBound > at ? readBound - at : 0}, line);
        total.lines += part.lines;
        total.end = part.end;
        // Any stop other than a too-long line ends the reading, with ReadLinesAt's own cause and
        // error.
        if (part.stop != LineReading::Stop::TooLong) {
            total.stop = part.stop;
            total.error = part.error;
            return total;
        }
        int error = 0;
        // A too-long line is never held in memory; only its end is looked for.
        const std::optional<std::uint64_t> end = NextLineEnd(fd, part.end, readBound, error);
        if (!end) {
            // Without an end the line is still being written (End) or a read failed (Failed).
            // `total.end` stays at `part.end`, so a later call starts again at that line.
            total.stop = error != 0 ? LineReading::Stop::Failed : LineReading::Stop::End;
            total.error = error;
            return total;
        }
        // The too-long line counts as a line. If `tooLong` returns false, the reading stops after
        // it with Stopped.
        ++total.lines;
        total.end = *end;
        if (!tooLong(*end)) {
            total.stop = LineReading::Stop::Stopped;
            return total;
        }
    }
}

LineReading CountOutboxLines(int fd, OutboxKind kind, std::uint64_t offset, std::uint64_t readBound) {
    // Both callbacks accept everything, so every line is counted up to the bound, too-long ones
    // included.
    const auto any = [](auto&&...) { return true; };
    return ReadOutboxLines(fd, kind, offset, readBound, any, any);
}

ResumePoint ResumePointOf(int fd, const OutboxPosition& position, std::uint64_t firstLine) {
    // The fallback: no line sent yet, resuming right after the header at `firstLine`.
    const ResumePoint start{0, firstLine};
    struct stat info {};
    if (position.bytes < 0 || position.lines < 0 || ::fstat(fd, &info) != 0)
        return start;
    const auto end = static_cast<std::uint64_t>(position.bytes);
    // The position must lie past the header and within the file: in a file that is now shorter
    // than the position, sending starts again from the first line.
    if (end <= firstLine || end > static_cast<std::uint64_t>(info.st_size))
        return start;
    // Each line takes a byte at least; and the position ends where a line ends.
    if (static_cast<std::uint64_t>(position.lines) > end - firstLine || position.lines == 0)
        return start;
    char last = 0;
    // The byte just before the position must be a line end. Position {3 lines, 250 bytes} with
    // `firstLine` 40, a 300-byte file and '\n' at byte 249 gives the resume point {3, 250}.
    if (::pread(fd, &last, 1, static_cast<off_t>(end - 1)) != 1 || last != '\n')
        return start;
    return {position.lines, end};
}

} // namespace kantrel
