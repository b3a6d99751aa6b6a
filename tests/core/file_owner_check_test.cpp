/*
 * Checks which complaint ForeignOrSharedProblem gives about a config path, using a table of owner,
 * mode and link layouts. For each case the test builds a fresh folder tree and hands ownership to
 * the owner the case names through FileOwners. It then passes that helper's Calls() to the check
 * and compares the result with the case's message template, filled in with the real paths and user
 * names. Separate tests cover a folder that does not exist and paths that lead to a pipe or a
 * device.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_owner_check.h"
#include "support/file_owners.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;

using test::FileOwners;
using test::Owner;

// Plain: DIR/731config.ini. FolderLink: DIR is a link to the folder. FileLink: the file is
// a link to real.ini in a second folder, "elsewhere".
enum class Layout { Plain, FolderLink, FileLink };

// One row of the table; a row that gives only its first six fields expects no problem, owns its
// links itself and has an "elsewhere" folder of mode 0755.
struct Case {
    const char* name;
    Layout layout;
    mode_t folderMode;
    Owner folderOwner;
    mode_t fileMode; // 0: no file
    Owner fileOwner;
    Owner linkOwner = Owner::Self;
    mode_t elsewhereMode = 0755;
    // Empty: nothing against it. {dir}: the folder as named, {base}: the test's folder,
    // {me} and {other}: the owners' names.
    const char* problem = "";
};

// Where a FolderLink row has two owners, the folder owner applies to the real folder and the link
// owner to base/link. In a FileLink row, fileMode and fileOwner describe real.ini, and linkOwner
// describes the link named 731config.ini.
const Case kCases[] = {
    {"own file and folder", Layout::Plain, 0755, Owner::Self, 0644, Owner::Self},
    {"private file and folder", Layout::Plain, 0700, Owner::Self, 0600, Owner::Self},
    {"no file yet", Layout::Plain, 0700, Owner::Self, 0, Owner::Self},
    {"root's file in a root folder", Layout::Plain, 0755, Owner::Root, 0644, Owner::Root},
    {"file writable by the group", Layout::Plain, 0755, Owner::Self, 0664, Owner::Self, Owner::Self, 0755,
     "\"{dir}/731config.ini\" (owner {me}, mode 0664) may be written by its group or by others"},
    {"file writable by others", Layout::Plain, 0755, Owner::Self, 0606, Owner::Self, Owner::Self, 0755,
     "\"{dir}/731config.ini\" (owner {me}, mode 0606) may be written by its group or by others"},
    {"folder writable by the group", Layout::Plain, 0775, Owner::Self, 0644, Owner::Self, Owner::Self, 0755,
     "the folder \"{dir}\" that holds \"{dir}/731config.ini\" (owner {me}, mode 0775) may be written by its "
     "group or by others"},
    {"shared folder, even sticky, and no file", Layout::Plain, 01777, Owner::Self, 0, Owner::Self, Owner::Self,
     0755,
     "the folder \"{dir}\" that holds \"{dir}/731config.ini\" (owner {me}, mode 1777) may be written by its "
     "group or by others"},
    {"file of another user", Layout::Plain, 0755, Owner::Self, 0644, Owner::Other, Owner::Self, 0755,
     "\"{dir}/731config.ini\" belongs to the user {other} (mode 0644), not to you or root"},
    {"folder of another user", Layout::Plain, 0755, Owner::Other, 0644, Owner::Self, Owner::Self, 0755,
     "the folder \"{dir}\" that holds \"{dir}/731config.ini\" belongs to the user {other} (mode 0755), not to "
     "you or root"},
    {"own link to a folder of another user", Layout::FolderLink, 0700, Owner::Other, 0600, Owner::Self,
     Owner::Self, 0755,
     "the folder \"{dir}\" that holds \"{dir}/731config.ini\" belongs to the user {other} (mode 0700), not to "
     "you or root"},
    {"link of another user to the own folder", Layout::FolderLink, 0700, Owner::Self, 0600, Owner::Self,
     Owner::Other, 0755,
     "the folder \"{dir}\" that holds \"{dir}/731config.ini\" is a symbolic link that belongs to the user "
     "{other}, not to you or root"},
    {"own link to an own file", Layout::FileLink, 0700, Owner::Self, 0600, Owner::Self},
    {"own link to a file of another user", Layout::FileLink, 0700, Owner::Self, 0644, Owner::Other, Owner::Self,
     0755, "\"{dir}/731config.ini\" belongs to the user {other} (mode 0644), not to you or root"},
    {"own link into a shared folder", Layout::FileLink, 0700, Owner::Self, 0600, Owner::Self, Owner::Self, 0777,
     "the folder \"{base}/elsewhere\" that holds \"{base}/elsewhere/real.ini\" (owner {me}, mode 0777) may be "
     "written by its group or by others"},
    {"link of another user as the file", Layout::FileLink, 0700, Owner::Self, 0600, Owner::Self, Owner::Other,
     0755,
     "\"{dir}/731config.ini\" is a symbolic link that belongs to the user {other}, not to you or root"},
};

void MakeFile(const std::string& path, mode_t mode) {
    test::WriteFileBytes(path, "[Config]\n");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Because create_directories accepts a folder that is already there, calling this a second time on
// the same path only changes its mode.
void MakeFolder(const std::string& path, mode_t mode) {
    fs::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(ForeignOrSharedProblem, NamesWhatIsNotTheUsersOwnWithItsOwnerAndMode) {
    const std::string me = FileOwners::UserName(::geteuid());
    const std::string other = FileOwners::UserName(FileOwners::OtherUid());
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own numbered folder, such as TestFolder()/0 and TestFolder()/1, so
        // links and owners left by one row cannot affect the next.
        const std::string base = test::TestFolder() + "/" + std::to_string(index++);
        const std::string folder = base + "/cfg";
        // For a FolderLink row the checked path runs through base/link, so the messages name the
        // link rather than base/cfg.
        const std::string dir = c.layout == Layout::FolderLink ? base + "/link" : folder;
        // A fresh FileOwners per row, whose Calls() go to the check, so it sees only the owners
        // given for this row.
        FileOwners owners;
        fs::create_directories(base);
        // The folder is made open while its files go in, then given its mode and owner.
        MakeFolder(folder, 0700);
        // The row's mode and owner go to the target real.ini, while the link itself gets
        // linkOwner. This is why the "shared folder" row names {base}/elsewhere instead of {dir}.
        if (c.layout == Layout::FileLink) {
            MakeFolder(base + "/elsewhere", c.elsewhereMode);
            MakeFile(base + "/elsewhere/real.ini", c.fileMode);
            owners.Give(base + "/elsewhere/real.ini", c.fileOwner);
            fs::create_symlink(base + "/elsewhere/real.ini", folder + "/731config.ini");
            owners.Give(folder + "/731config.ini", c.linkOwner);
        } else if (c.fileMode != 0) {
            MakeFile(folder + "/731config.ini", c.fileMode);
            owners.Give(folder + "/731config.ini", c.fileOwner);
        }
        if (c.layout == Layout::FolderLink) {
            fs::create_directory_symlink(folder, dir);
            owners.Give(dir, c.linkOwner);
        }
        // The real folder gets its final mode and owner only here, after everything inside it has
        // been made.
        MakeFolder(folder, c.folderMode);
        owners.Give(folder, c.folderOwner);

        const auto problem = ForeignOrSharedProblem(dir + "/731config.ini", owners.Calls());
        // The template comes from the table at run time, so fmt::runtime is needed; placeholders a
        // message does not use, such as {base} in most rows, are ignored.
        const std::string expected =
            fmt::format(fmt::runtime(c.problem), fmt::arg("dir", dir), fmt::arg("base", base), fmt::arg("me", me),
                        fmt::arg("other", other));
        // A nullopt result becomes "", which matches the empty template of rows that expect no
        // problem.
        EXPECT_EQ(problem.value_or(""), expected);
    }
}

TEST(ForeignOrSharedProblem, MissingFolderHasNothingAgainstIt) {
    EXPECT_EQ(ForeignOrSharedProblem(test::TestFolder() + "/none/731config.ini"), std::nullopt);
}

// What is no file is the reader's to refuse ("not a regular file"), whoever owns it.
TEST(ForeignOrSharedProblem, DeviceOrPipeIsLeftToTheReader) {
    const std::string folder = test::TestFolder();
    // The folder is made private so that it raises nothing itself, leaving the pipe's own mode as
    // the only thing in question.
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);
    // mkfifo's mode is reduced by the umask, so chmod is what actually makes the pipe writable by
    // everyone.
    ASSERT_EQ(::chmod((folder + "/pipe").c_str(), 0666), 0);
    // An own link to a device that the user does not own, which must still raise nothing.
    fs::create_symlink("/dev/zero", folder + "/zero");
    EXPECT_EQ(ForeignOrSharedProblem(folder + "/pipe"), std::nullopt);
    EXPECT_EQ(ForeignOrSharedProblem(folder + "/zero"), std::nullopt);
}

} // namespace
} // namespace kantrel
