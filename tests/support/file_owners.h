#pragma once

// Files of another user, or of root, for the tests of what the program refuses to obey.
// Root (as the tests run in CI) makes them with lchown to the user "nobody"; any other
// user, who cannot give a file away, gets stat, lstat and fstat calls (file_calls.h) that answer
// for those files as for that owner.

#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>

#include "core/file_calls.h"

namespace kantrel::test {

enum class Owner { Self, Root, Other };

class FileOwners {
public:
    FileOwners() = default;
    FileOwners(const FileOwners&) = delete;
    FileOwners& operator=(const FileOwners&) = delete;
    ~FileOwners(); // restores the system's calls when Install() put these in

    // Gives the file, folder or link itself (not what it names) to `owner`.
    void Give(const std::string& path, Owner owner);
    // The system's calls, stat, lstat and fstat answering for the given files.
    FileCalls Calls() const;
    // The same calls for the whole process, for code that takes fileCalls().
    void Install();

    // "nobody", unless that is who runs the tests.
    static uid_t OtherUid();
    // The user name, else the number.
    static std::string UserName(uid_t uid);

private:
    std::shared_ptr<std::map<std::pair<dev_t, ino_t>, uid_t>> faked_ =
        std::make_shared<std::map<std::pair<dev_t, ino_t>, uid_t>>();
    std::unique_ptr<FileCalls> installed_;
};

} // namespace kantrel::test
