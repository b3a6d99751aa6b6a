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
// in `error`, when the file cannot be read, is longer than any password, or is not the
// user's own (or root's) alone to change (file_owner_check.h): whoever may write it could
// make the bench log in as someone else.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

// The certificate authorities file, open for reading (close-on-exec) once it passed the
// same rule as the settings: a regular file of at most kMaxCaFileBytes that the user or
// root owns and neither group nor others may write, in such a folder, since whoever may
// write it chooses whom the bench trusts. The connection reads the certificates from this
// descriptor, never by the name again. -1 with the reason in `problem`.
int OpenCaFile(const std::string& path, std::string& problem);

// Why the certificate authorities file cannot be used (OpenCaFile), said at the start
// rather than at the first connection, out of sight; empty when it can.
std::optional<std::string> CaFileProblem(const std::string& path);

} // namespace kantrel
