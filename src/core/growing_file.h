#pragma once

// Opening a file that grows while the program runs (the recorder's output, a recording,
// a tests file): appended to and flushed as it goes, so that what was written survives a
// kill. Like a whole-file save (replace_file.h), it never writes through a link of another
// user, never writes into a file of another user or one that others may change (a new file
// of the user takes its place), and opens a pipe or device the user named only when that
// does not wait (a program reads from the pipe).

#include <string>
#include <sys/types.h>

#include "core/file_calls.h"

namespace kantrel {

struct GrowingFileOptions {
    // Replace: a file already there is replaced by a new, empty one (the recorder's
    // output). Exclusive: a name that is taken fails with EEXIST (a recording's name).
    enum class Existing { Replace, Exclusive } existing = Existing::Replace;
    // The exact permissions of the new file whatever the umask; 0: 0666 narrowed by the umask.
    mode_t mode = 0;
    // A pipe or device in the file's place is written to (a name the user gave); else refused.
    bool allowPipeOrDevice = false;
};

struct GrowingFile {
    int fd = -1;         // open for appending; -1 when it could not be opened
    int error = 0;       // the errno of the failure
    std::string cause;   // for the operator: why, without the file's name
    bool regular = true; // false for a pipe or device (nothing to flush, no size)
    explicit operator bool() const { return fd >= 0; }
};

GrowingFile OpenGrowingFile(const std::string& path, const GrowingFileOptions& options,
                            const FileCalls& calls = fileCalls());

} // namespace kantrel
