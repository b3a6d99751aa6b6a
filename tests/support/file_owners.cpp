/*
 * Makes files appear owned by root or by another user. When running as root, Give changes the real
 * owner with lchown. Otherwise it records the file's device and inode in a map that it shares with
 * the stat wrappers from Calls, and those wrappers report the recorded uid. Install puts the
 * wrappers in for the whole process until the destructor clears them.
 */
#include "support/file_owners.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kantrel::test {

FileOwners::~FileOwners() {
    if (installed_)
        SetFileCalls(nullptr);
}

uid_t FileOwners::OtherUid() {
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    // When the chosen uid is the tests' own, the uid one below it is used, so the owner always
    // differs.
    return uid != ::geteuid() ? uid : uid - 1;
}

std::string FileOwners::UserName(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

void FileOwners::Give(const std::string& path, Owner owner) {
    if (owner == Owner::Self)
        return;
    const uid_t uid = owner == Owner::Root ? 0 : OtherUid();
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(path.c_str(), uid, static_cast<gid_t>(-1)), 0) << path;
        return;
    }
    struct stat info {};
    // The key is lstat's device and inode of the entry itself, so any later stat that lands on
    // that inode reports the recorded owner.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
    (*faked_)[{info.st_dev, info.st_ino}] = uid;
}

FileCalls FileOwners::Calls() const {
    FileCalls calls = FileCalls::System();
    // The shared map is captured, so calls to Give made after Calls() still show, and only
    // successful calls are altered.
    const auto answer = [faked = faked_](int got, struct stat* info) {
        if (got == 0)
            if (auto it = faked->find({info->st_dev, info->st_ino}); it != faked->end())
                info->st_uid = it->second;
        return got;
    };
    calls.stat = [answer](const char* path, struct stat* info) { return answer(::stat(path, info), info); };
    calls.lstat = [answer](const char* path, struct stat* info) { return answer(::lstat(path, info), info); };
    calls.fstat = [answer](int fd, struct stat* info) { return answer(::fstat(fd, info), info); };
    calls.fstatat = [answer](int folder, const char* name, struct stat* info, int flags) {
        return answer(::fstatat(folder, name, info, flags), info);
    };
    return calls;
}

void FileOwners::Install() {
    installed_ = std::make_unique<FileCalls>(Calls());
    SetFileCalls(installed_.get());
}

} // namespace kantrel::test
