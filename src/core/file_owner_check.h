#pragma once

// Whether a file that tells the program what to do (its settings, its language file) may
// be obeyed: only when it is the user's own or root's and no one else may change it. The
// rule ssh applies to its own files: a file, or the folder that holds it, that belongs to
// another user or that its group or others may write could hold anyone's choice of
// program to run or values to use, so it is refused with what makes it foreign.

#include <optional>
#include <string>

#include "core/file_calls.h"

namespace kantrel {

// Empty when `path` and the folder that holds it (each one followed through its links,
// whose owners count as well) belong to the user running the program or to root and
// neither group nor others may write them; a missing file or folder has nothing against
// it, and a device or pipe is left to the reader, which reads regular files only.
// Otherwise the problem, naming the file or folder, its owner and its mode:
//   "the folder "/srv/lab" that holds "/srv/lab/731config.ini" (owner alice, mode 0777)
//    may be written by its group or by others"
std::optional<std::string> ForeignOrSharedProblem(const std::string& path, const FileCalls& calls = fileCalls());

} // namespace kantrel
