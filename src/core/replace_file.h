#pragma once

// Saving a whole file so that it is always either the old file or the new one, never a
// torn or empty one, whatever stops the save (a full disk, a failed write, the process
// killed, the power cut):
//   1. Symbolic links of our own are followed to the file they name; a link to a file not
//      yet there creates that file. A link that another user owns is not followed
//      (trusted_links.h) and nothing is written. A file the user may not write is not
//      replaced (its folder might let us), and nothing is written.
//   2. The folder is opened once, without following a link on the way (held_folder.h);
//      every later step reaches the file by its name in that folder, never by its path.
//      The bytes go to a new temporary file of a unique name in the same folder (created
//      exclusively, never through a link), with the old file's permissions when the old
//      file is the user's own and only theirs to write, and are flushed to the disk. A
//      file of another user, or one that group or others may write, is replaced by a file
//      of the user with the mode the user's umask gives: nobody else keeps a hold on it.
//   3. The temporary file is renamed over the file, and the folder is flushed so that
//      the rename itself is on the disk.
// Where the folder lets no file be created but the user's own file is writable, the file
// is overwritten in place, its room reserved first so that a full disk leaves it as it was;
// but never a file with more than one name (a hard link of another user's making), and
// only as what is opened then turns out to be, not as its name said before.
// A pipe or device the user named is written as it is, but only when it opens at once (a
// program reads from the pipe); else the save fails at once instead of waiting.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/file_calls.h"
#include "core/held_folder.h"

namespace kantrel {

struct SaveResult {
    bool ok = true;
    std::string error; // for the operator: names the file and the cause
    int errorNumber = 0;
    explicit operator bool() const { return ok; }
};

// How the saved file is made.
struct SaveOptions {
    // The exact permissions of the saved file, whatever the umask and the old file had
    // (0600 for the program's private files); 0: as described above.
    mode_t mode = 0;
    // A file the program names itself (state, recordings) is a regular file or nothing:
    // a pipe or device in its place is refused.
    bool regularOnly = false;
};

SaveResult SaveFileReplacing(const std::string& path, std::string_view bytes,
                             const FileCalls& calls = fileCalls(), const SaveOptions& options = {});

// Puts a file's new content into `fd`: 0, or the errno of the failure.
using ContentWriter = std::function<int(int fd)>;
// The same for content too large to hold in memory: `write` puts its `size` bytes into
// the file (where the file is overwritten in place, that room is reserved first).
SaveResult SaveFileReplacingStreamed(const std::string& path, std::uint64_t size, const ContentWriter& write,
                                     const FileCalls& calls = fileCalls(), const SaveOptions& options = {});

// Whether a file is the user's own and only theirs (and root's) to change: owned by the
// user, and neither group nor others may write it. Another's file is replaced, not written.
bool OwnedAndUnshared(const struct stat& info);

// Why a file opened to be written in place (the user's own, in a folder that lets no new
// file take its place) may not be: empty when it is a regular file of the user, only theirs
// to change, with no other name. Judged on what was opened, never on its name.
std::string InPlaceProblem(const struct stat& opened);

// Opens a pipe or device the user named, `name` in the held folder, for writing without
// ever waiting and without following a link: -1 with errno ENXIO when no program reads
// from the pipe, ELOOP for a link in its place, EINVAL when what was opened is no pipe or
// device. The descriptor blocks again once open.
int OpenNamedPipeOrDevice(const HeldFolder& folder, std::string_view name);

// "no program reads from it": the cause for ENXIO from OpenNamedPipeOrDevice; on Windows
// "another program has it open" for EBUSY, a file that another program holds unshared.
std::string CauseText(int error);

// A new file of a unique name beside the file `name` of the held folder
// (".<name>.<random>.tmp", the pattern IsTemporaryFileName knows), created in that folder
// exclusively and never through a link, open for reading and writing: for content that is
// gathered on the disk before it goes into the target.
struct TemporaryFile {
    int fd = -1; // -1: not created, for the errno `error`
    std::string name; // in the held folder
    int error = 0;
};
// appendFlag: O_APPEND for a file that grows, asked for at the open (on Windows the
// descriptor's flags cannot be changed afterwards).
TemporaryFile CreateTemporaryFile(const HeldFolder& folder, std::string_view name, mode_t mode,
                                  int appendFlag = 0);
// A temporary name for a file named `name` (without its folder), as CreateTemporaryFile
// makes them: ".<name>.<random>.tmp", shortened at a character boundary so that it fits
// where `name` fits; an empty `name` gives ".kantrel.<random>.tmp".
std::string TemporaryFileName(std::string_view name);
// A name CreateTemporaryFile makes (without its folder).
bool IsTemporaryFileName(std::string_view name);

// Removes the temporary files a killed save left in `folder`: names IsTemporaryFileName
// knows, regular files of the user, unchanged for longer than `minimumAgeSeconds` (a save
// under way elsewhere keeps its file). The number removed.
int RemoveLeftoverTemporaryFiles(const std::string& folder, int minimumAgeSeconds = 60,
                                 const FileCalls& calls = fileCalls());

// Why a folder lets no new file be made beside one that is there: no right to, no free
// inode, the quota. Such a folder may still let the file be written in place.
bool NoNewFileInFolder(int error);

// Removes the regular file at `path` (through links of our own only), or where its folder
// lets no name go, empties the user's own file: for a file that would otherwise keep a
// result that is no longer true. True when no such file is left with content.
bool DiscardFile(const std::string& path, const FileCalls& calls = fileCalls());

// A write beyond the process's file size limit (ulimit -f) then fails with EFBIG, and the
// save reports it, instead of the signal that ends the process. Called once at start-up.
void IgnoreFileSizeLimitSignal();

} // namespace kantrel
