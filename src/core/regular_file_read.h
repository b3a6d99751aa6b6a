#pragma once

// Reading a whole file that the user (or another user) may have named: only a regular
// file is read, and only up to a limit that no real file of its kind reaches. A device
// (/dev/zero), a pipe that nobody writes to, a folder or an endless file is refused at
// once with its cause instead of filling the memory or waiting for ever. Symbolic links
// are followed as trusted_links.h allows.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/file_calls.h"

namespace kantrel {

struct RegularFileBytes {
    enum class Status { Ok, Missing, Failed } status = Status::Ok;
    std::string bytes;
    std::string cause; // for Failed: why, without the file's name ("not a regular file", ...)
};

RegularFileBytes ReadRegularFile(const std::string& path, std::size_t maxBytes,
                                 const FileCalls& calls = fileCalls());

// The same for a file that is open already (its descriptor is left open).
RegularFileBytes ReadOpenedFile(int fd, std::size_t maxBytes, const FileCalls& calls = fileCalls());

// Reads a regular file (opened as OpenRegularFile does) part by part, so that a large file
// never stands whole in memory: `take` gets each part and may stop the reading by returning
// false. Empty, or why the file could not be read; "stopped" when `take` stopped it.
std::string ReadRegularFileInParts(const std::string& path, const std::function<bool(std::string_view)>& take,
                                   const FileCalls& calls = fileCalls());

// "16 MB", "64 MB", "512 bytes": a limit as the messages name it.
std::string SizeText(std::size_t bytes);

// Opens a file for reading only when it is a regular file: never blocks on a pipe, never
// reads a device. The descriptor (blocking again), or -1 with `cause` set ("No such file
// or directory", "not a regular file", ...) and `error` the errno (ENOENT for a missing file).
int OpenRegularFile(const std::string& path, std::string& cause, int& error, const FileCalls& calls = fileCalls());

} // namespace kantrel
