#pragma once

// One run owns the files it names (the output, --summary, --junit, the --curves folder):
// a second run that names any of them, also through another path, a link of ours or a
// hard link, is refused before it touches them, and of two that start at the same instant
// exactly one runs. One run that names the same file for two of them is told so.
//
// A file is known by its place (its folder and name, whatever path leads there) and, when
// it exists, by itself (device and inode: a hard link elsewhere). For its place the run
// holds a lock on a lock file beside it, ".<name>.kantrel731-record-lock", which holds the
// run's process id and is removed when the run ends; for the file itself a lock on the
// file. The locks are flock(2) locks: they go with the process, so a killed run leaves
// none (its lock file is taken over by the next run). The locks are taken in one order
// (by the lock files' and files' device and inode), so that two runs that want the same
// files never both give up.
//
// Windows: one path named twice is found by its text after the links; no locks are taken.

#include <cstddef>
#include <string>
#include <vector>

namespace kantrel::record {

struct NamedFile {
    std::string option; // "--out", "--summary", ...; for the message
    std::string path;   // empty: standard output (named twice only when it is a file)
};

struct ClaimResult {
    enum class Outcome { Claimed, SameFileTwice, Taken } outcome = Outcome::Claimed;
    std::string message; // SameFileTwice and Taken: for the console, without the program's name
    // SameFileTwice: the files (indexes into the list) that name a file named before them.
    std::vector<std::size_t> repeated;
};

class RunClaims {
public:
    RunClaims() = default;
    ~RunClaims();
    RunClaims(const RunClaims&) = delete;
    RunClaims& operator=(const RunClaims&) = delete;

    // Claims every file of the list for this run, or, when one is taken, none. A file named
    // twice is claimed once (SameFileTwice).
    ClaimResult Claim(const std::vector<NamedFile>& files);
    // Lets go of every claim: the lock files are removed first.
    void Release();

private:
    struct Lock {
        int fd = -1;
        std::string lockFile; // empty: the lock is on the named file itself
    };
    std::vector<Lock> held_;
};

} // namespace kantrel::record
