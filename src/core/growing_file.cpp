/*
 * Opens a file for writing from empty. It follows the path's links as trusted_links allows, then
 * acts only through a HeldFolder of the file's folder. A missing file is created exclusively. An
 * existing regular file is replaced by an empty temporary renamed over it, or emptied in place
 * when its folder takes no new file, and a pipe or character device is opened as it is when the
 * options allow.
 */
#include "core/growing_file.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/held_folder.h"
#include "core/replace_file.h"
#include "core/trusted_links.h"

namespace kantrel {
namespace {

GrowingFile Failed(const std::string&, int error, std::string cause) {
    return {-1, error, std::move(cause), true};
}

GrowingFile Failed(const std::string& path, int error) {
    return Failed(path, error, CauseText(error));
}

GrowingFile Opened(int fd, bool regular = true) {
    return {fd, 0, {}, regular};
}

// The user's own file in a folder where no new file can be made (no right, no free inode,
// the quota): emptied in place, when what was opened (not what its name showed before) is
// such a file.
GrowingFile EmptyInPlace(const std::string& path, const HeldFolder& folder, const std::string& name,
                         const FileCalls& calls) {
    // O_NONBLOCK keeps the open from waiting if a pipe now stands under the name, and O_NOCTTY
    // keeps a terminal from becoming the controlling one; fstat then judges what was really
    // opened.
    const int fd = folder.OpenAt(name, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0)
        return Failed(path, errno);
    struct stat opened {};
    if (calls.fstat(fd, &opened) != 0) {
        const int error = errno;
        calls.close(fd);
        return Failed(path, error);
    }
    if (std::string problem = InPlaceProblem(opened); !problem.empty()) {
        calls.close(fd);
        return Failed(path, EPERM, std::move(problem));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Truncating to 0 keeps the file's inode, owner and mode.
    if (calls.ftruncate(fd, 0) != 0) {
        const int error = errno;
        calls.close(fd);
        return Failed(path, error);
    }
    return Opened(fd);
}

// A new, empty file of the user takes the old one's place at once.
GrowingFile ReplaceWithEmpty(const std::string& path, const HeldFolder& folder, const std::string& name,
                             const struct stat& old, const GrowingFileOptions& options,
                             const FileCalls& calls) {
    // The old mode is kept only for the user's own unshared file when the options ask no mode: an
    // old 0640 gives a temporary made with 0640.
    const bool keepOld = OwnedAndUnshared(old) && options.mode == 0;
    const mode_t mode = keepOld ? (old.st_mode & 0777) : options.mode != 0 ? 0600 : 0666;
    const TemporaryFile temporary = CreateTemporaryFile(folder, name, mode, O_APPEND);
    if (temporary.fd < 0) {
        // Emptying in place is tried only for such a file, and only when the folder lets no new
        // file be made.
        if (keepOld && NoNewFileInFolder(temporary.error))
            return EmptyInPlace(path, folder, name, calls);
        if (temporary.error == EACCES || temporary.error == EPERM)
            return Failed(
                path, temporary.error,
                "the file belongs to another user or others may change it, and its folder lets no new "
                "file of ours take its place");
        return Failed(path, temporary.error);
    }
    if (keepOld)
        calls.fchmod(temporary.fd, old.st_mode & 07777);
    else if (options.mode != 0)
        calls.fchmod(temporary.fd, options.mode);
    // The rename puts the empty file under the name in one step; on failure the temporary is
    // closed and removed, so nothing is left beside it.
    if (const int error = folder.RenameAt(temporary.name, name); error != 0) {
        calls.close(temporary.fd);
        folder.UnlinkAt(temporary.name);
        return Failed(path, error);
    }
    folder.Sync();
    return Opened(temporary.fd);
}

GrowingFile CreateNew(const std::string& path, const HeldFolder& folder, const std::string& name,
                      const GrowingFileOptions& options, const FileCalls& calls) {
    // O_EXCL fails with EEXIST when another program made the file since the look; a mode in the
    // options starts the file at 0600 until fchmod sets it.
    const int fd =
        folder.OpenAt(name, O_WRONLY | O_CREAT | O_EXCL | O_APPEND, options.mode != 0 ? 0600 : 0666);
    if (fd < 0)
        return Failed(path, errno);
    if (options.mode != 0)
        calls.fchmod(fd, options.mode);
    folder.Sync();
    return Opened(fd);
}

} // namespace

GrowingFile OpenGrowingFile(const std::string& path, const GrowingFileOptions& options,
                            const FileCalls& calls) {
    const LinkTarget link = FollowTrustedLinks(path, calls);
    if (link.error == EPERM)
        return Failed(path, EPERM, UntrustedLinkText(link));
    if (link.error != 0)
        return Failed(path, link.error);
    // From here on the file is reached in its folder as it was checked, never by its path.
    const HeldFolder folder = HeldFolder::OfFile(link.path, calls);
    if (!folder)
        return Failed(path, folder.error());
    const std::string name = HeldFolder::NameOf(link.path);
    struct stat old {};
    if (const int error = folder.Look(name, old, 0); error != 0) {
        if (error != ENOENT)
            return Failed(path, error);
        // After EEXIST, unless the options ask for an exclusive file, the entry is looked at again
        // and the code below treats it as found.
        GrowingFile created = CreateNew(path, folder, name, options, calls);
        // Taken meanwhile by another program: decided as for a file that was there.
        if (created || created.error != EEXIST ||
            options.existing == GrowingFileOptions::Existing::Exclusive || folder.Look(name, old, 0) != 0)
            return created;
    }
    if (S_ISDIR(old.st_mode))
        return Failed(path, EISDIR, "it is a folder, not a file");
    if (!S_ISREG(old.st_mode)) {
        if (!options.allowPipeOrDevice || (!S_ISFIFO(old.st_mode) && !S_ISCHR(old.st_mode)))
            return Failed(path, EINVAL, "it is not a regular file");
        // A pipe or device is opened as it is and never replaced.
        const int fd = OpenNamedPipeOrDevice(folder, name);
        if (fd < 0 && errno == EINVAL)
            return Failed(path, EINVAL, "it was no longer a pipe or device when it was opened");
        return fd < 0 ? Failed(path, errno) : Opened(fd, false);
    }
    if (options.existing == GrowingFileOptions::Existing::Exclusive)
        return Failed(path, EEXIST);
    // Renaming over the file needs only the folder's write right, so without this check a file the
    // user may not write would still be replaced.
    if (calls.access(link.path.c_str(), W_OK) != 0)
        return Failed(path, errno);
    return ReplaceWithEmpty(path, folder, name, old, options, calls);
}

} // namespace kantrel
