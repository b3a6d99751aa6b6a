#pragma once

// The files the broker's login takes: the password, which comes from a file, never from
// the command line, where every user of the computer could read it (ps, /proc), and the
// certificate authorities of an mqtts:// broker. Both are read as regular files only
// (regular_file_read.h): a pipe that nobody writes to, a device or a huge file is refused
// at once with the file's name, instead of hanging the start or the connection.

#include <cstddef>
#include <optional>
#include <string>

namespace kantrel {

inline constexpr std::size_t kMaxPasswordFileBytes = 4096;
// Far more than any bundle of certificate authorities (the system's holds a few hundred KB).
inline constexpr std::size_t kMaxCaFileBytes = 4 * 1024 * 1024;

// The password: the first line of the file, without its line end. False, with the reason
// in `error`, when the file cannot be read or is longer than any password.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

// Why the certificate authorities file cannot be handed to the broker connection, which
// opens it itself later, in its own thread: empty when it is a regular file that can be
// read, of at most kMaxCaFileBytes.
std::optional<std::string> CaFileProblem(const std::string& path);

} // namespace kantrel
