#pragma once

// Finding a program by its name as the shell does, in the folders of PATH, but never in
// the working directory: that may be a folder others share, where anyone could put a
// program of the name the user's settings start. An empty PATH entry, "." or any other
// relative folder is passed over.

#include <optional>
#include <string>
#include <string_view>

namespace kantrel {

// The full path of an executable regular file `name` in one of the absolute folders of
// `path` (colon-separated, as $PATH), the first that has one; nullopt when none has.
std::optional<std::string> FindOnPath(std::string_view name, std::string_view path);

// $PATH, or the system's default search path when it is not set.
std::string ProgramSearchPath();

} // namespace kantrel
