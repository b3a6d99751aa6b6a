#pragma once

// Reading a file line by line from a byte offset, in bounded memory: the one line reader
// for files that grow (recordings, tests files) and files others may have planted. A line
// ends with '\n' (a '\r' before it is dropped); bytes after the last line end are a line
// still being written (or torn) and are not handed over.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace kantrel {

struct LineReading {
    enum class Stop {
        End,     // every complete line up to the end (or up to `maxTotalBytes`) was read
        Stopped, // the callback stopped the reading
        TooLong, // a line longer than `maxLineBytes`: the reading stops before it (`end` is its start)
        Failed,  // a read failed (`error`)
    } stop = Stop::End;
    std::uint64_t end = 0; // the offset after the last line handed over
    std::int64_t lines = 0;
    int error = 0;
};

struct LineLimits {
    std::size_t maxLineBytes = 1u << 20;
    // No byte at or beyond offset + maxTotalBytes is read: a sparse or giant file costs no
    // more than this bound.
    std::uint64_t maxTotalBytes = UINT64_MAX;
};

// Hands each complete line from `offset` to `line` (its text, and the offset after its
// line end), which returns false to stop.
LineReading ReadLinesAt(int fd, std::uint64_t offset, const LineLimits& limits,
                        const std::function<bool(std::string_view line, std::uint64_t end)>& line);

// Counts the complete lines from `offset`, without holding them: lines of any length.
LineReading CountLinesAt(int fd, std::uint64_t offset, std::uint64_t maxTotalBytes = UINT64_MAX);

} // namespace kantrel
