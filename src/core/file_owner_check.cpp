#include "core/file_owner_check.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_paths.h"
#include "core/trusted_links.h"

namespace kantrel {
namespace {

std::string OwnerName(uid_t owner) {
    if (const passwd* entry = ::getpwuid(owner); entry != nullptr && entry->pw_name != nullptr)
        return entry->pw_name;
    return fmt::format("{}", owner);
}

std::string Mode(const struct stat& info) {
    return fmt::format("{:04o}", info.st_mode & 07777);
}

bool Missing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// `subject` as the message names it; `path` what is looked at. A link is judged by its
// owner alone (its own mode is always 0777), what it names by owner and mode.
std::optional<std::string> EntryProblem(const std::string& path, const std::string& subject,
                                        const FileCalls& calls) {
    struct stat info {};
    if (calls.lstat(path.c_str(), &info) != 0)
        return Missing(errno)
                   ? std::nullopt
                   : std::optional(fmt::format("{} cannot be checked: {}", subject, std::strerror(errno)));
    if (S_ISLNK(info.st_mode)) {
        if (!OwnedByUserOrRoot(info))
            return fmt::format("{} is a symbolic link that belongs to the user {}, not to you or root",
                               subject, OwnerName(info.st_uid));
        if (calls.stat(path.c_str(), &info) != 0)
            return Missing(errno) ? std::nullopt
                                  : std::optional(fmt::format("{} cannot be checked: {}", subject,
                                                              std::strerror(errno)));
    }
    // A device or pipe is no settings file whoever owns it: the reader refuses it as such.
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return std::nullopt;
    if (!OwnedByUserOrRoot(info))
        return fmt::format("{} belongs to the user {} (mode {}), not to you or root", subject,
                           OwnerName(info.st_uid), Mode(info));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fmt::format("{} (owner {}, mode {}) may be written by its group or by others", subject,
                           OwnerName(info.st_uid), Mode(info));
    return std::nullopt;
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

std::string FolderSubject(const std::string& folder, const std::string& path) {
    return fmt::format("the folder \"{}\" that holds \"{}\"", folder, path);
}

} // namespace

std::optional<std::string> ForeignOrSharedProblem(const std::string& path, const FileCalls& calls) {
    const std::string folder = FolderOf(path);
    if (auto problem = EntryProblem(folder, FolderSubject(folder, path), calls))
        return problem;
    if (auto problem = EntryProblem(path, Quoted(path), calls))
        return problem;
    // A link of the user's own may lead into another folder: the file it names must stand
    // where no one else can swap it either.
    const LinkTarget target = FollowTrustedLinks(path, calls);
    if (target.error == EPERM)
        return fmt::format("{} leads through the symbolic link \"{}\" of another user", Quoted(path),
                           target.untrustedLink);
    if (target.error != 0)
        return fmt::format("{} cannot be checked: {}", Quoted(path), std::strerror(target.error));
    if (target.path != path)
        if (const std::string targetFolder = FolderOf(target.path); targetFolder != folder)
            return EntryProblem(targetFolder, FolderSubject(targetFolder, target.path), calls);
    return std::nullopt;
}

} // namespace kantrel
