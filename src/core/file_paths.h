#pragma once

// Where a file stands and the files the program keeps beside it: the one place that takes
// a path apart and names a companion or temporary file, and that puts a folder's entries
// (a new or renamed file's name) on the disk.

#include <string>
#include <string_view>

#include "core/file_calls.h"

namespace kantrel {

// The folder that holds `path`: "." for a bare name, "/" for a file in the root.
std::string FolderOf(const std::string& path);
// The last part of `path`, without its folder.
std::string NameOf(const std::string& path);
// A file kept beside `path`: its name with `suffix` added ("a.txt" + ".new" → "a.txt.new").
std::string FileBeside(const std::string& path, std::string_view suffix);

// Flushes the folder's entries to the disk: 0, or the errno of the failure. A file system
// that cannot flush a folder (EINVAL) has nothing more to do, which is no failure.
int SyncFolder(const std::string& folder, const FileCalls& calls = fileCalls());

} // namespace kantrel
