#pragma once

// The broker's password comes from a file, never from the command line, where every user
// of the computer could read it (ps, /proc).

#include <string>

namespace kantrel {

// The password: the first line of the file, without its line end. False, with the reason
// in `error`, when the file cannot be read or is longer than any password.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

} // namespace kantrel
