#pragma once

// Following symbolic links only where the user running the program put them. A link of
// our own (or of root) is followed, so that a user may link their settings file to
// wherever they keep it. A link that another user owns is not followed: in a folder that
// others may write to, it would make us read or replace a file of theirs choosing (the
// rule the kernel applies in sticky folders, for every folder we are given).

#include <string>
#include <sys/stat.h>

#include "core/file_calls.h"

namespace kantrel {

struct LinkTarget {
    std::string path;          // the file at the end of the links; `path` itself when it is no link
    int error = 0;             // ELOOP for a loop of links; EPERM for a link of another user
    std::string untrustedLink; // for EPERM: the link that was not followed
};

LinkTarget FollowTrustedLinks(const std::string& path, const FileCalls& calls = fileCalls());

// Opens `path`, whose links FollowTrustedLinks has already followed, without following
// any link again: each folder on the way is opened from the one before it without
// following a link, and the last part is opened in its folder with O_NOFOLLOW. A link
// that someone put in place of a part after it was checked makes the open fail (ELOOP,
// ENOTDIR) instead of being followed. `flags` and `mode` as for open; -1 with errno.
int OpenWithoutFollowing(const std::string& path, int flags, mode_t mode,
                         const FileCalls& calls = fileCalls());

// Whether a link, file or folder belongs to the user running the program or to root: whose
// links are followed, and whose settings are obeyed (file_owner_check.h). Linux only.
bool OwnedByUserOrRoot(const struct stat& info);

// "… is a symbolic link that belongs to another user …": the text for a refused link.
std::string UntrustedLinkText(const LinkTarget& target);

} // namespace kantrel
