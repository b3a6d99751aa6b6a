#pragma once

// What someone else may have put where a program writes or reads a file on a shared bench
// PC, for the table tests of planted files. "Another user" is the user nobody, which only
// root can make: those kinds are skipped for other users (NeedsRoot).

#include <string>
#include <sys/types.h>

namespace kantrel::test {

enum class Planted {
    OthersLink,
    PipeWithoutReader,
    DevZero,
    SparseGiant,
    Folder,
    OthersFile,
    SharedFile,
    HardLink
};

const char* PlantedName(Planted kind);
bool NeedsRoot(Planted kind);
// The user nobody: "another user".
uid_t OtherUserId();

// Plants `kind` at `path` (a link or a file of another user pointing at or beside `victim`,
// which is written with `victimBytes`): the path to hand to the program (/dev/zero for
// DevZero).
std::string Plant(Planted kind, const std::string& path, const std::string& victim,
                  const std::string& victimBytes);

// A file the program wrote in place of what was planted is the user's own and theirs alone
// to write.
void ExpectUsersOwnFile(const std::string& path);

} // namespace kantrel::test
