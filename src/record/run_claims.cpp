#include "record/run_claims.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/file_calls.h"
#include "core/file_paths.h"
#include "core/text_encoding.h"
#include "core/trusted_links.h"

namespace kantrel::record {

namespace {

constexpr std::string_view kLockSuffix = ".kantrel731-record-lock";
constexpr std::size_t kMaxNameBytes = 255;

// Where a named file is: the file itself when it exists, and its folder and name.
struct Place {
    bool known = false; // false: nothing to compare or lock (a device, a path that cannot be used)
    std::string target; // at the end of our own links
    bool exists = false;
    struct stat file {};
    bool inFolder = false;
    struct stat folder {};
    std::string name;
};

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

Place PlaceOf(const NamedFile& named) {
    Place place;
    if (named.path.empty()) {
        // Standard output: one file with another output only when it is redirected to one.
        place.exists = ::fstat(STDOUT_FILENO, &place.file) == 0 && S_ISREG(place.file.st_mode);
        place.known = place.exists;
        return place;
    }
    const LinkTarget link = FollowTrustedLinks(WithoutTrailingSlashes(named.path));
    if (link.error != 0)
        return place; // opening it says why
    place.target = link.path;
    place.exists = fileCalls().stat(place.target.c_str(), &place.file) == 0;
    // A device (/dev/null) takes any number of writers.
    if (place.exists && S_ISCHR(place.file.st_mode))
        return place;
    place.name = place.target.substr(place.target.rfind('/') + 1);
    place.inFolder = !place.name.empty() && place.name != "." && place.name != ".." &&
                     fileCalls().stat(FolderOf(place.target).c_str(), &place.folder) == 0;
    place.known = place.exists || place.inFolder;
    return place;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SamePlace(const Place& a, const Place& b) {
    if (!a.known || !b.known)
        return false;
    if (a.exists && b.exists)
        return SameFile(a.file, b.file);
    return a.inFolder && b.inFolder && SameFile(a.folder, b.folder) && a.name == b.name;
}

std::string Shown(const NamedFile& named) {
    return named.path.empty() ? named.option : named.option + " \"" + named.path + "\"";
}

// ".<name>.kantrel731-record-lock" beside the file; a long name is shortened (at a
// character boundary) to fit.
std::string LockFileOf(const Place& place) {
    const std::string_view name = Utf8Prefix(place.name, kMaxNameBytes - 1 - kLockSuffix.size());
    const std::string folder = FolderOf(place.target);
    return (folder == "/" ? folder : folder + "/") + "." + std::string(name) + std::string(kLockSuffix);
}

// A lock file of ours or of a run before: never through a link, never a pipe. -1 where
// the folder lets no file be made (read-only, no room): the lock on the file itself holds.
int OpenLockFile(const std::string& path) {
    const int fd =
        fileCalls().open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    const int readOnly =
        fd >= 0 || errno != EACCES
            ? fd
            : fileCalls().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    struct stat info {};
    if (readOnly >= 0 && (::fstat(readOnly, &info) != 0 || !S_ISREG(info.st_mode))) {
        fileCalls().close(readOnly);
        return -1;
    }
    return readOnly;
}

// The file itself (a regular file or a folder), read-only: only its lock is wanted.
int OpenNamedFile(const Place& place) {
    if (!place.exists || place.target.empty() ||
        !(S_ISREG(place.file.st_mode) || S_ISDIR(place.file.st_mode)))
        return -1;
    const int flags =
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (S_ISDIR(place.file.st_mode) ? O_DIRECTORY : 0);
    const int fd = fileCalls().open(place.target.c_str(), flags, 0);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !SameFile(info, place.file))) {
        fileCalls().close(fd);
        return -1;
    }
    return fd;
}

std::optional<long> ParsePid(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    long pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

// The process that holds the lock, as the kernel's list of locks names it ("1: FLOCK
// ADVISORY  WRITE 4679 fe:00:10952913 0 EOF"); else as its lock file says, which a run that
// has just taken it may not have written yet.
std::optional<long> HolderOf(int fd, const std::string& lockFile) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    const std::string file =
        fmt::format("{:02x}:{:02x}:{}", major(info.st_dev), minor(info.st_dev), info.st_ino);
    std::ifstream locks("/proc/locks");
    std::string number, kind, advisory, mode, pid, where;
    std::string rest;
    while (locks >> number >> kind >> advisory >> mode >> pid >> where) {
        std::getline(locks, rest);
        if (kind == "FLOCK" && where == file)
            return ParsePid(pid);
    }
    if (lockFile.empty())
        return std::nullopt;
    char text[32];
    const ssize_t got = ::pread(fd, text, sizeof text, 0);
    return got > 0 ? ParsePid({text, static_cast<std::size_t>(got)}) : std::nullopt;
}

struct Candidate {
    int fd = -1;
    std::string lockFile;
    std::size_t named = 0; // which file of the list it stands for
    struct stat info {};
};

// A lock file this run opened but did not lock (it gave up first): removed when nobody
// holds it, so that a refused run leaves none behind.
void LetGo(const Candidate& c) {
    if (c.fd < 0)
        return;
    struct stat now {};
    if (!c.lockFile.empty() && ::flock(c.fd, LOCK_EX | LOCK_NB) == 0 &&
        fileCalls().lstat(c.lockFile.c_str(), &now) == 0 && SameFile(now, c.info))
        fileCalls().unlink(c.lockFile.c_str());
    fileCalls().close(c.fd);
}

} // namespace

RunClaims::~RunClaims() {
    Release();
}

void RunClaims::Release() {
    // Removed while still locked: a run that opened it meanwhile sees that its lock file
    // is gone once it has the lock, and takes a new one.
    for (const Lock& lock : held_) {
        if (!lock.lockFile.empty())
            fileCalls().unlink(lock.lockFile.c_str());
        fileCalls().close(lock.fd);
    }
    held_.clear();
}

ClaimResult RunClaims::Claim(const std::vector<NamedFile>& files) {
    ClaimResult result;
    std::vector<Place> places;
    for (const NamedFile& named : files)
        places.push_back(PlaceOf(named));
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto earlier = std::find_if(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(i),
                                          [&](const Place& p) { return SamePlace(p, places[i]); });
        if (earlier != places.begin() + static_cast<std::ptrdiff_t>(i)) {
            const NamedFile& first = files[static_cast<std::size_t>(earlier - places.begin())];
            if (result.repeated.empty())
                result.message = fmt::format("{} and {} are the same file: each needs a file of its own",
                                             Shown(first), Shown(files[i]));
            result.repeated.push_back(i);
            continue;
        }
        const Place& place = places[i];
        if (!place.known || files[i].path.empty())
            continue;
        if (place.inFolder)
            if (const int fd = OpenLockFile(LockFileOf(place)); fd >= 0)
                candidates.push_back({fd, LockFileOf(place), i, {}});
        if (const int fd = OpenNamedFile(place); fd >= 0)
            candidates.push_back({fd, {}, i, {}});
    }
    if (!result.repeated.empty())
        result.outcome = ClaimResult::Outcome::SameFileTwice;
    for (Candidate& c : candidates)
        ::fstat(c.fd, &c.info);
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return std::pair(a.info.st_dev, a.info.st_ino) < std::pair(b.info.st_dev, b.info.st_ino);
    });

    for (std::size_t k = 0; k < candidates.size(); ++k) {
        Candidate& c = candidates[k];
        if (k > 0 && SameFile(candidates[k - 1].info, c.info)) {
            fileCalls().close(c.fd);
            c.fd = -1;
            continue;
        }
        bool locked = false;
        for (int attempt = 0; attempt < 10 && c.fd >= 0; ++attempt) {
            if (::flock(c.fd, LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK && errno != EINTR) {
                    fileCalls().close(c.fd); // a file system without locks: nothing to hold
                    c.fd = -1;
                    break;
                }
                const std::optional<long> holder = HolderOf(c.fd, c.lockFile);
                result.outcome = ClaimResult::Outcome::Taken;
                result.message =
                    fmt::format("{} is in use by another run{}: this run leaves it alone",
                                Shown(files[c.named]), holder ? fmt::format(" (process {})", *holder) : "");
                for (std::size_t rest = k; rest < candidates.size(); ++rest)
                    LetGo(candidates[rest]);
                Release();
                return result;
            }
            struct stat now {};
            if (c.lockFile.empty() ||
                (fileCalls().lstat(c.lockFile.c_str(), &now) == 0 && SameFile(now, c.info))) {
                locked = true;
                break;
            }
            // The run that held it ended and removed it: a new lock file takes its place.
            fileCalls().close(c.fd);
            c.fd = OpenLockFile(c.lockFile);
            if (c.fd >= 0)
                ::fstat(c.fd, &c.info);
        }
        if (!locked) {
            if (c.fd >= 0)
                fileCalls().close(c.fd);
            c.fd = -1;
            continue;
        }
        if (!c.lockFile.empty()) {
            const std::string pid = fmt::format("{}\n", ::getpid());
            if (fileCalls().ftruncate(c.fd, 0) == 0)
                WriteAllBytes(c.fd, pid, fileCalls());
        }
        held_.push_back({c.fd, c.lockFile});
    }
    return result;
}

} // namespace kantrel::record
