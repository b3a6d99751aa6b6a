// The broker's password and certificate authorities files: what is no such file (missing,
// a pipe without a writer, a device, a folder, a huge file) is refused at once with the
// file's name and the cause, never waited on or read without end.

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_paths.h"
#include "publish/password_file.h"
#include "support/file_owners.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;

struct Case {
    const char* name;
    std::string path;
    const char* cause; // empty: the file is taken
};

std::vector<Case> Files(const std::string& folder) {
    test::WriteFileBytes(folder + "/small", "s3cret\n");
    test::WriteFileBytes(folder + "/password-sized", std::string(kMaxPasswordFileBytes, 'x'));
    test::WriteFileBytes(folder + "/8k", std::string(8192, 'x'));
    fs::create_directories(folder + "/folder");
    fs::remove(folder + "/fifo");
    EXPECT_EQ(::mkfifo((folder + "/fifo").c_str(), 0600), 0);
    test::WriteFileBytes(folder + "/sparse", "");
    fs::resize_file(folder + "/sparse", 2ull * 1024 * 1024 * 1024);
    return {
        {"a small file", folder + "/small", ""},
        {"missing", folder + "/missing", "No such file or directory"},
        {"a pipe without a writer", folder + "/fifo", "it is not a regular file"},
        {"/dev/zero", "/dev/zero", "it is not a regular file"},
        {"a folder", folder + "/folder", "it is a folder, not a file"},
        {"a sparse file of 2 GB", folder + "/sparse", "it is larger than"},
    };
}

TEST(PasswordFile, WhatIsNoPasswordFileIsRefusedAtOnce) {
    const std::string folder = test::TestFolder();
    std::vector<Case> cases = Files(folder);
    cases.push_back({"as long as a password may be", folder + "/password-sized", ""});
    cases.push_back({"longer than a password", folder + "/8k", "it is larger than 4096 bytes"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string password, error;
        const bool read = ReadPasswordFile(c.path, password, error);
        EXPECT_EQ(read, *c.cause == '\0') << error;
        if (read)
            continue;
        EXPECT_EQ(error.find("cannot read the password file " + c.path + ": "), 0u) << error;
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        EXPECT_EQ(password, "");
    }
}

TEST(CaFile, WhatIsNoCertificateFileIsRefusedAtOnce) {
    const std::string folder = test::TestFolder();
    std::vector<Case> cases = Files(folder);
    cases.push_back({"larger than a password, as a bundle is", folder + "/8k", ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> problem = CaFileProblem(c.path);
        if (*c.cause == '\0') {
            EXPECT_EQ(problem, std::nullopt);
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->find("cannot read the certificate authorities file " + c.path + ": "), 0u)
            << *problem;
        EXPECT_NE(problem->find(c.cause), std::string::npos) << *problem;
    }
}

// Whoever may write the password file chooses whom the bench logs in as, and whoever may
// write the certificate authorities file whom it trusts: both follow the settings' rule
// (the user's or root's, theirs alone to change, in such a folder), and the refusal names
// the fix.
TEST(TrustedFiles, OnlyFilesOfTheUserOrRootThatNoOneElseMayWriteAreUsed) {
    const std::string folder = test::TestFolder();
    test::FileOwners owners;
    owners.Install();
    const auto make = [&](const std::string& name, mode_t mode, test::Owner owner) {
        const std::string path = folder + "/" + name;
        fs::create_directories(FolderOf(path));
        test::WriteFileBytes(path, "s3cret\n");
        ::chmod(path.c_str(), mode);
        owners.Give(path, owner);
        return path;
    };
    const struct {
        const char* name;
        std::string path;
        const char* cause; // empty: used
    } cases[] = {
        {"the user's own, 0600", make("own", 0600, test::Owner::Self), ""},
        {"the user's own, 0644", make("readable", 0644, test::Owner::Self), ""},
        {"root's, 0644", make("roots", 0644, test::Owner::Root), ""},
        {"its group may write it", make("group", 0660, test::Owner::Self),
         "may be written by its group or by others"},
        {"others may write it", make("others", 0606, test::Owner::Self),
         "may be written by its group or by others"},
        {"another user's", make("foreign", 0600, test::Owner::Other), "belongs to the user"},
        {"in a folder others may write", make("shared/file", 0600, test::Owner::Self), "the folder"},
    };
    ::chmod((folder + "/shared").c_str(), 0777);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string password, error;
        const bool read = ReadPasswordFile(c.path, password, error);
        const std::optional<std::string> problem = CaFileProblem(c.path);
        if (*c.cause == '\0') {
            EXPECT_TRUE(read) << error;
            EXPECT_EQ(password, "s3cret");
            EXPECT_EQ(problem, std::nullopt);
            continue;
        }
        EXPECT_FALSE(read);
        ASSERT_TRUE(problem);
        for (const std::string& message : {error, *problem}) {
            EXPECT_NE(message.find(c.path + " is not used"), std::string::npos) << message;
            EXPECT_NE(message.find(c.cause), std::string::npos) << message;
            EXPECT_NE(message.find("chmod go-w"), std::string::npos) << message;
        }
    }
}

// The connection is handed the file that was checked: what its name stands for later is
// never read in its place.
TEST(TrustedFiles, TheCheckedCertificateFileIsWhatIsUsed) {
    const std::string folder = test::TestFolder();
    const std::string ca = folder + "/ca.crt";
    test::WriteFileBytes(ca, "checked\n");
    std::string problem;
    const int fd = OpenCaFile(ca, problem);
    ASSERT_GE(fd, 0) << problem;
    test::WriteFileBytes(folder + "/other.crt", "swapped in\n");
    fs::rename(folder + "/other.crt", ca);
    EXPECT_EQ(test::ReadFileBytes("/proc/self/fd/" + std::to_string(fd)), "checked\n");
    ::close(fd);
}

} // namespace
} // namespace kantrel
