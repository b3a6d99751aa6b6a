#pragma once

// Where a file stands: the one place that takes a path apart, makes a folder for the user's
// files and puts a folder's entries (a new or renamed file's name) on the disk. Temporary
// files beside a file are named by CreateTemporaryFile (replace_file.h).

#include <string>
#include <string_view>

#include "core/file_calls.h"

namespace kantrel {

// The folder that holds `path`: "." for a bare name, "/" for a file in the root.
std::string FolderOf(const std::string& path);

// Makes the folder (and its missing parents) for files the user asked for, with the mode
// the umask gives: empty, or why it cannot hold them ("… is a symbolic link that belongs to
// another user …", "Not a directory", …). A folder reached through another's link is refused.
std::string MakeFolderForFiles(const std::string& path, const FileCalls& calls = fileCalls());

// Flushes the folder's entries to the disk: 0, or the errno of the failure. A file system
// that cannot flush a folder (EINVAL) has nothing more to do, which is no failure.
int SyncFolder(const std::string& folder, const FileCalls& calls = fileCalls());

} // namespace kantrel
