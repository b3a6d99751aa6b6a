/*
 * Checks how the spreadsheet program is found on PATH and started. SetUp points PATH at two
 * emptied folders of the test's own, Install puts a shell script there with or without run
 * permission, and the fake launcher of the PortsScope records each start with its program and
 * parameters. The cases show that candidates are tried in their own order, not in PATH's:
 * libreoffice in the second folder wins over localc in the first, and is started with --calc.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "files/spreadsheet.h"
#include "support/fake_ports.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;

class SpreadsheetTest : public testing::Test {
protected:
    // A PATH of two empty folders of our own, so that neither the machine's programs nor
    // those of an earlier test count.
    void SetUp() override {
        for (const std::string& folder : {first, second}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        // The last argument 1 replaces any PATH already set.
        setenv("PATH", (first + ":" + second).c_str(), 1);
    }
    void Install(const std::string& folder, const std::string& name, bool executable = true) {
        test::WriteFileBytes(folder + "/" + name, "#!/bin/sh\n");
        chmod((folder + "/" + name).c_str(), executable ? 0755 : 0644);
    }

    test::PortsScope scope;
    std::string first = test::IsolatedEnvironment::Root() + "/bin1";
    std::string second = test::IsolatedEnvironment::Root() + "/bin2";
};

TEST_F(SpreadsheetTest, FirstCandidateFoundOnPathIsStarted) {
    struct Case {
        std::vector<std::pair<int, std::string>> installed; // folder 0/1, name
        std::string program, parameters;                    // empty program: none
    } cases[] = {
        {{}, "", ""},
        {{{1, "gnumeric"}}, "bin2/gnumeric", ""},
        {{{1, "gnumeric"}, {0, "localc"}}, "bin1/localc", ""},
        {{{1, "libreoffice"}, {0, "localc"}}, "bin2/libreoffice", "--calc"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.program);
        // SetUp runs again for each case and empties both folders, so the scripts of the previous
        // case no longer count.
        SetUp();
        for (const auto& [folder, name] : k.installed)
            Install(folder == 0 ? first : second, name);
        // Cleared here so that the size checked below counts only this case's start.
        scope.launcher.calls.clear();
        StartSpreadsheet();
        if (k.program.empty()) {
            EXPECT_TRUE(scope.launcher.calls.empty());
            continue;
        }
        ASSERT_EQ(scope.launcher.calls.size(), 1u);
        EXPECT_EQ(scope.launcher.calls[0].program, test::IsolatedEnvironment::Root() + "/" + k.program);
        EXPECT_EQ(scope.launcher.calls[0].parameters, k.parameters);
    }
    // No case, not even the one without any program, leaves a message in the window.
    EXPECT_TRUE(scope.window.Messages().empty());
}

TEST_F(SpreadsheetTest, FileThatCannotRunIsNoCandidate) {
    // A script without run permission and a folder bearing a candidate's name are both passed over
    // for the runnable gnumeric in the second folder.
    Install(first, "libreoffice", false);
    fs::create_directory(first + "/localc");
    Install(second, "gnumeric");
    const auto found = FindSpreadsheetProgram();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, second + "/gnumeric");
}

// Only the folders PATH names absolutely are searched: an empty entry, "." or a relative
// folder would make the working directory (a shared folder) choose the program.
TEST_F(SpreadsheetTest, WorkingDirectoryIsNeverSearched) {
    // The same name in the working directory and in its subfolder sub, which a non-absolute PATH
    // entry would reach.
    Install(fs::current_path().string(), "tool");
    Install(fs::current_path().string() + "/sub", "tool");
    Install(second, "other");
    struct Case {
        std::string path;
        std::optional<std::string> found;
    } cases[] = {
        {first + "::" + second, std::nullopt},
        {":" + first, std::nullopt},
        {first + ":", std::nullopt},
        {".:" + first, std::nullopt},
        {"sub", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FindOnPath("tool", c.path), c.found);
    }
    // An absolute folder still counts beside ".", and its trailing slash is not doubled in the
    // result.
    EXPECT_EQ(FindOnPath("other", ".:" + second + "/"), second + "/other");
    EXPECT_EQ(FindOnPath("sub/tool", "/"), std::nullopt); // a name, not a path
    setenv("PATH", ("::.:" + first).c_str(), 1);
    Install(fs::current_path().string(), "gnumeric");
    // Even the whole search for a spreadsheet ignores the gnumeric placed in the working
    // directory.
    EXPECT_EQ(FindSpreadsheetProgram(), std::nullopt);
    // These files sit in the real working directory, outside the test's folders, so they are
    // removed by hand.
    fs::remove(fs::current_path() / "gnumeric");
    fs::remove(fs::current_path() / "tool");
    fs::remove_all(fs::current_path() / "sub");
}

} // namespace
} // namespace kantrel
