// The broker's password and certificate authorities files: what is no such file (missing,
// a pipe without a writer, a device, a folder, a huge file) is refused at once with the
// file's name and the cause, never waited on or read without end.

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "publish/password_file.h"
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
        EXPECT_EQ(problem->find("cannot read the certificate authorities file " + c.path + ": "), 0u) << *problem;
        EXPECT_NE(problem->find(c.cause), std::string::npos) << *problem;
    }
}

} // namespace
} // namespace kantrel
