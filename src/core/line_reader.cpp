/*
 * Reads lines with pread from absolute offsets, so the descriptor's own position is never used or
 * moved. ReadLinesAt reads a buffer at `end`, hands over each complete line in it and then moves
 * `end` past the last line end. The bytes after that line end are read again at the start of the
 * next buffer. When a buffer holds no line end, the buffer grows, up to maxLineBytes plus two.
 * CountLinesAt only counts line ends, through a fixed buffer.
 */
#include "core/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <unistd.h>

namespace kantrel {
namespace {

constexpr std::size_t kChunk = 256u << 10;

// A read that a signal interrupts (EINTR) is tried again; any other failure is returned with
// errno.
ssize_t ReadAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// How much to read at `at` without passing the bound.
std::size_t Room(std::size_t want, std::uint64_t at, std::uint64_t limit) {
    return at >= limit ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(want, limit - at));
}

std::uint64_t Limit(std::uint64_t offset, std::uint64_t maxTotalBytes) {
    // Clamped instead of wrapping: with the default bound UINT64_MAX and offset 10, the sum would
    // wrap to 9.
    return maxTotalBytes > UINT64_MAX - offset ? UINT64_MAX : offset + maxTotalBytes;
}

} // namespace

LineReading ReadLinesAt(int fd, std::uint64_t offset, const LineLimits& limits,
                        const std::function<bool(std::string_view line, std::uint64_t end)>& line) {
    LineReading result{LineReading::Stop::End, offset, 0, 0};
    const std::uint64_t limit = Limit(offset, limits.maxTotalBytes);
    // One line (with its line end) always fits: a line of the bound is not cut.
    std::string buffer(std::min(kChunk, limits.maxLineBytes + 2), '\0');
    for (;;) {
        const std::size_t room = Room(buffer.size(), result.end, limit);
        // A room of zero means the bound is reached, which ends the reading as the end of the file
        // does.
        const ssize_t got = room == 0 ? 0 : ReadAt(fd, buffer.data(), room, result.end);
        if (got < 0) {
            result.stop = LineReading::Stop::Failed;
            result.error = errno;
            return result;
        }
        if (got == 0)
            return result;
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
        std::size_t at = 0;
        for (std::size_t end; (end = piece.find('\n', at)) != std::string_view::npos; at = end + 1) {
            std::string_view text = piece.substr(at, end - at);
            // The bound counts the text without its '\r': with maxLineBytes 4, "abcd\r" passes and
            // "abcde" is too long.
            if (text.size() > limits.maxLineBytes + (text.ends_with('\r') ? 1 : 0)) {
                result.end += at; // where the line that is too long begins
                result.stop = LineReading::Stop::TooLong;
                return result;
            }
            if (text.ends_with('\r'))
                text.remove_suffix(1);
            ++result.lines;
            // result.end is still the file offset where this buffer begins, so the offset handed
            // over is absolute.
            if (!line(text, result.end + end + 1)) {
                result.end += end + 1;
                result.stop = LineReading::Stop::Stopped;
                return result;
            }
        }
        if (at == 0) {
            // No line end in a whole buffer: the line is longer than the buffer.
            if (static_cast<std::size_t>(got) < room)
                return result; // a line still being written at the end of the file
            // `end` is unchanged and so is the start of the long line. With 1 MiB, the buffer goes
            // 256 KiB, 512 KiB, 1 MiB, then 1 MiB plus two, which stops the reading here.
            if (buffer.size() > limits.maxLineBytes) {
                result.stop = LineReading::Stop::TooLong;
                return result;
            }
            buffer.resize(std::min(buffer.size() * 2, limits.maxLineBytes + 2));
            continue;
        }
        // The torn tail is read again from its start at the next pass.
        result.end += at;
    }
}

LineReading CountLinesAt(int fd, std::uint64_t offset, std::uint64_t maxTotalBytes) {
    LineReading result{LineReading::Stop::End, offset, 0, 0};
    const std::uint64_t limit = Limit(offset, maxTotalBytes);
    std::string buffer(kChunk, '\0');
    for (std::uint64_t at = offset;;) {
        const std::size_t room = Room(buffer.size(), at, limit);
        const ssize_t got = room == 0 ? 0 : ReadAt(fd, buffer.data(), room, at);
        if (got < 0) {
            result.stop = LineReading::Stop::Failed;
            result.error = errno;
            return result;
        }
        if (got == 0)
            return result;
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
        for (std::size_t end = piece.find('\n'); end != std::string_view::npos;
             end = piece.find('\n', end + 1)) {
            ++result.lines;
            // `end` stays after the last line end, so bytes after it are neither counted nor
            // passed.
            result.end = at + end + 1;
        }
        // Unlike ReadLinesAt, every byte read is consumed, so a line of any length costs one
        // buffer.
        at += static_cast<std::uint64_t>(got);
    }
}

} // namespace kantrel
