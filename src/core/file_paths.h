#pragma once

// Where a file stands: the one place that takes a path apart, makes a folder for the user's
// files and puts a folder's entries (a new or renamed file's name) on the disk. Temporary
// files beside a file are named by CreateTemporaryFile (replace_file.h).

#include <string>
#include <string_view>

#include "core/file_calls.h"

namespace kantrel {

// Where the file's name begins in `path`: after the last separator or after the path's
// root; 0 for a bare name. On Windows '\' and '/' both separate parts, and a drive
// ("C:\", or "C:" before a name relative to that drive's folder) or a share
// ("\\server\share\") is a root. path.substr(0, NameStart(path)) is the folder with its
// separator, ready for another name.
std::size_t NameStart(std::string_view path);

// How long the path's root is: 1 for "/", 0 for a relative path; on Windows also "C:\" (3),
// "C:" (2), "\\server\share\" and "\\?\C:\" (up to their last separator). The parts of a
// path follow its root.
std::size_t RootLength(std::string_view path);

// The folder that holds `path`: "." for a bare name, "/" for a file in the root (on
// Windows the root itself: "C:\", "\\server\share\").
std::string FolderOf(const std::string& path);

// Makes the folder (and its missing parents) for files, each new one with `mode` narrowed
// by the umask (0777 for files the user asked for, 0700 for the program's private ones):
// empty, or why it cannot hold them ("… is a symbolic link that belongs to another user …",
// "Not a directory", …). A folder reached through another's link is refused.
std::string MakeFolderForFiles(const std::string& path, const FileCalls& calls = fileCalls(),
                               mode_t mode = 0777);
// The folder chain itself, as the system names it (links followed): each missing folder of
// `path` made with `mode`. 0, or the errno of the failure (ENOTDIR where a part is a file).
int MakeFolderChain(const std::string& path, mode_t mode, const FileCalls& calls = fileCalls());

// Flushes the folder's entries to the disk: 0, or the errno of the failure. A file system
// that cannot flush a folder (EINVAL) has nothing more to do, which is no failure.
int SyncFolder(const std::string& folder, const FileCalls& calls = fileCalls());

} // namespace kantrel
