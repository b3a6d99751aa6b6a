/*
 * Checks how parameter lines become program arguments and how PosixProgramLauncher starts
 * programs. Word splitting, quoting and the errno result codes are checked as plain functions. The
 * fixture tests start a helper that writes the arguments it got to a file named by an environment
 * variable, and wait for that file before comparing. Cases cover a PATH search that never looks in
 * the working directory, descriptors the child must not inherit, and collection of ended children.
 * They also cover failure codes, documents handed to xdg-open and the messages
 * LaunchExternalProgram shows, each test in its own folder.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/parameter_words.h"
#include "files/external_program.h"
#include "measure/meas_data.h"
#include "platform/posix_program_launcher.h"
#include "settings/settings.h"
#include "support/fake_ports.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;
using test::IsolatedEnvironment;

// Words split on spaces, tabs and newlines. Quoted pieces join the text beside them into one word,
// and empty quotes make an empty word. A quote left open runs to the end of the line, and nothing
// is expanded.
TEST(SplitShellWordsTest, WordsOfAParameterLine) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"a b\tc\nd", {"a", "b", "c", "d"}},
        {"  1,5   12:00:01 ", {"1,5", "12:00:01"}},
        {"'two words' \"and more\"", {"two words", "and more"}},
        {"pre'fix 'post", {"prefix post"}},
        {"'' \"\"", {"", ""}},
        {"'a \"b\" c'", {"a \"b\" c"}},
        {"\"it's\"", {"it's"}},
        {"$HOME *.txt ~", {"$HOME", "*.txt", "~"}}, // nothing is expanded
        {"'open to the end", {"open to the end"}},
        // Backslashes are characters, as on Windows command lines, except in front of a
        // double quote: 2n of them there give n and a quote, 2n+1 give n and a '"'.
        {"C:\\data\\x.csv \\\\server\\share", {"C:\\data\\x.csv", "\\\\server\\share"}},
        {"\"C:\\Program Files\\x\"", {"C:\\Program Files\\x"}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
        {"\"a\\\\\" b", {"a\\", "b"}},
        {"\"a\\\\\\\" b\"", {"a\\\" b"}},
        {"back\\ slash", {"back\\", "slash"}},
        {"'a\\' b", {"a\\", "b"}},
    };
    // In single quotes a backslash is a plain character, so 'a\' closes after it and b is a word
    // of its own.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(SplitShellWords(k.text), k.words);
    }
}

// Any word, written with QuoteShellWord, comes back from SplitShellWords as it was.
TEST(SplitShellWordsTest, QuotedWordsComeBackUnchanged) {
    // The words cover empty and blank words, both quote kinds, trailing and doubled backslashes,
    // tabs, newlines, text a shell would expand and non-ASCII bytes.
    const std::vector<std::string> words = {"plain",  "",           " ",           "two words",
                                            "it's",   "say \"hi\"", "C:\\dir\\",   "a\\\"b",
                                            "'\"'\"", "tab\there",  "line\nend",   "$HOME",
                                            "\\\\",   "-2.0",       "02:03:04 PM", "\xC3\xBC\xE2\x82\xAC"};
    std::string line;
    // Joined by single spaces, the quoted words must split back into the same list, so each quoted
    // word must end where its separator begins.
    for (const std::string& word : words)
        line += QuoteShellWord(word) + " ";
    EXPECT_EQ(SplitShellWords(line), words);
    // Each word must also come back alone, which includes an empty word that must not vanish as
    // blank input.
    for (const std::string& word : words) {
        SCOPED_TRACE(word);
        EXPECT_EQ(SplitShellWords(QuoteShellWord(word)), std::vector<std::string>{word});
    }
}

// Each listed errno maps to a fixed code, and errno values without one, such as E2BIG and ETXTBSY
// here, give 0.
TEST(LaunchResultTest, ErrnoBecomesTheShellResultCode) {
    struct Case {
        int error, code;
    } cases[] = {{ENOENT, 2},  {ENOTDIR, 3}, {ENOMEM, 8}, {ENOEXEC, 11},
                 {EACCES, 26}, {E2BIG, 0},   {ETXTBSY, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.error);
        EXPECT_EQ(LaunchResultForErrno(k.error), k.code);
    }
}

class ProgramLauncherTest : public testing::Test {
protected:
    static std::string Helper() {
        // The helper is expected beside the test binary, whose path /proc/self/exe gives.
        return (fs::read_symlink("/proc/self/exe").parent_path() / "kantrel_record_args").string();
    }
    // The NUL-separated arguments the helper wrote, once the file is there.
    std::optional<std::vector<std::string>> WaitForRecord(const std::string& file) {
        // Polls every 5 ms for up to 20 s. The helper writes under another name and renames, so an
        // existing file is complete. Arguments are cut at each NUL, and an empty file gives an
        // empty list.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(file)) {
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::string bytes = test::ReadFileBytes(file);
        std::vector<std::string> arguments;
        for (std::size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos;
             start = end + 1)
            arguments.push_back(bytes.substr(start, end - start));
        return arguments;
    }
    // Children of this process; with onlyZombies, those that ended and were not collected.
    static int Children(bool onlyZombies) {
        int children = 0;
        // Every /proc entry is tried; entries without a readable stat file fail getline and are
        // skipped.
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line))
                continue;
            // pid (name) state ppid ...
            const auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            char state = 0;
            long ppid = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == getpid() &&
                (!onlyZombies || state == 'Z'))
                ++children;
        }
        return children;
    }
    void MakeFile(const std::string& path, const std::string& content, mode_t mode) {
        test::WriteFileBytes(path, content);
        // The mode is set after writing, so 0755 makes an executable file and 0644 a plain one.
        chmod(path.c_str(), mode);
    }

    // A folder per test: a record file left by an earlier test in the same process must
    // not stand for this test's.
    test::PortsScope scope;
    PosixProgramLauncher launcher;
    std::string root = test::TestFolder();
};

TEST_F(ProgramLauncherTest, StartsTheProgramWithTheParametersSplitIntoWords) {
    ASSERT_TRUE(fs::exists(Helper())) << Helper();
    const std::string record = root + "/args";
    // The helper writes its record only where this variable points, and exits with 2 without
    // writing when it is unset.
    setenv("KANTREL_RECORD_ARGS_FILE", record.c_str(), 1);
    // Leading, trailing and repeated spaces vanish, commas and points stay inside words, and both
    // quote kinds hold spaces together.
    EXPECT_EQ(launcher.Launch(Helper(), " 1.5  2,5 'a b' \"12:00:01 PM\" "), kLaunchStarted);
    EXPECT_EQ(WaitForRecord(record), (std::vector<std::string>{"1.5", "2,5", "a b", "12:00:01 PM"}));
    // Not waited for by the caller, yet collected: once the program has ended, no zombie
    // stays behind. (It may still be running after writing its record.)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for every child to end; one still alive at the deadline makes the last check fail
    // rather than hang.
    while (Children(false) > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The test never waits for the child itself, yet no child of this process may remain as an
    // uncollected zombie.
    EXPECT_EQ(Children(true), 0);
    EXPECT_EQ(Children(false), 0);
}

// The configured line with its placeholders, as the started program receives it.
TEST_F(ProgramLauncherTest, ExpandedParametersReachTheProgramAsConfigured) {
    ASSERT_TRUE(fs::exists(Helper())) << Helper();
    const std::string record = root + "/args";
    setenv("KANTREL_RECORD_ARGS_FILE", record.c_str(), 1);
    // With the point as separator, _Mean_ becomes 1.5 from the stored text " 1,5", which also
    // loses its leading space.
    settings.DecimalSeparator = ".";
    // The expected words show _Time_ expanded inside quotes, _Mean_ inside a word after --mean=,
    // and ; separating _Date_ from x. The pieces 'it''s' join into "its".
    settings.extParameter = "\"C:\\data\\run 1\" --mean=_Mean_ \"_Time_\" _Date_;x 'it''s'";
    TMeasData store(10);
    store.meanText = " 1,5";
    store.SetRowTime(0, "02:03:04 PM");
    store.SetRowDate(0, "12/09/2025");
    EXPECT_EQ(launcher.Launch(Helper(), ExpandParameters(store, 0)), kLaunchStarted);
    EXPECT_EQ(WaitForRecord(record), (std::vector<std::string>{"C:\\data\\run 1", "--mean=1.5", "02:03:04 PM",
                                                               "12/09/2025", "x", "its"}));
}

TEST_F(ProgramLauncherTest, ProgramIsFoundOnThePath) {
    const std::string bin = root + "/bin";
    fs::create_directory(bin);
    fs::copy_file(Helper(), bin + "/recorder");
    // PATH holds only bin, so recorder can be found there alone.
    setenv("PATH", bin.c_str(), 1);
    const std::string record = root + "/args";
    setenv("KANTREL_RECORD_ARGS_FILE", record.c_str(), 1);
    EXPECT_EQ(launcher.Launch("recorder", "x"), kLaunchStarted);
    EXPECT_EQ(WaitForRecord(record), (std::vector<std::string>{"x"}));
}

// A bare name is looked for on PATH only: a program planted in the working directory (a
// shared folder) is not started, whatever PATH holds; a path names its program.
TEST_F(ProgramLauncherTest, WorkingDirectoryIsNeverSearched) {
    ASSERT_TRUE(fs::exists(Helper())) << Helper();
    const std::string bin = root + "/bin";
    fs::create_directory(bin);
    // overwrite_existing lets this copy replace a planted file already in the working directory.
    fs::copy_file(Helper(), fs::current_path() / "planted", fs::copy_options::overwrite_existing);
    fs::copy_file(Helper(), bin + "/onpath");
    struct Case {
        const char* name;
        std::string path; // PATH
        std::string program;
        bool started;
    } cases[] = {
        {"planted, PATH without it", bin, "planted", false},
        {"planted, empty PATH entry", ":" + bin, "planted", false},
        {"planted, empty entry at the end", bin + ":", "planted", false},
        {"planted, \".\" in PATH", ".:" + bin, "planted", false},
        {"planted, relative folder in PATH", "../" + fs::current_path().filename().string(), "planted",
         false},
        {"on PATH", ":" + bin, "onpath", true},
        {"on PATH with a trailing slash", bin + "/", "onpath", true},
        {"a path to the planted program", bin, "./planted", true},
        {"an absolute path", "", bin + "/onpath", true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case records into its own file, so a record left by an earlier case cannot stand
        // for a later one.
        const std::string record = root + "/args" + std::to_string(index++);
        setenv("KANTREL_RECORD_ARGS_FILE", record.c_str(), 1);
        setenv("PATH", c.path.c_str(), 1);
        const int result = launcher.Launch(c.program, "x");
        if (!c.started) {
            // A refused bare name gives 2, the same code as a program that does not exist.
            EXPECT_EQ(result, 2);
            EXPECT_FALSE(fs::exists(record)); // nothing was spawned to write it
            continue;
        }
        EXPECT_EQ(result, kLaunchStarted);
        EXPECT_EQ(WaitForRecord(record), (std::vector<std::string>{"x"}));
    }
    // The planted copy lies outside the test folder, so it is removed here.
    fs::remove(fs::current_path() / "planted");
}

// Descriptors that libraries opened without FD_CLOEXEC (the broker's connection, a socket
// pair, a file) stay with this process: the program gets its standard input, output and
// error only.
TEST_F(ProgramLauncherTest, ProgramGetsOnlyTheStandardDescriptors) {
    ASSERT_TRUE(fs::exists(Helper())) << Helper();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int file = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    // The socket pair, a folder descriptor and its duplicate at 200 or above are all opened
    // without FD_CLOEXEC. The high one checks that descriptors far above the standard three are
    // kept from the child too.
    const int high = ::fcntl(file, F_DUPFD, 200);
    ASSERT_GE(high, 200);
    const std::string record = root + "/args";
    const std::string fds = root + "/fds";
    setenv("KANTREL_RECORD_ARGS_FILE", record.c_str(), 1);
    setenv("KANTREL_RECORD_FDS_FILE", fds.c_str(), 1);
    EXPECT_EQ(launcher.Launch(Helper(), "x"), kLaunchStarted);
    EXPECT_TRUE(WaitForRecord(record));
    // Unset so that later tests do not make the helper write a descriptor list.
    unsetenv("KANTREL_RECORD_FDS_FILE");
    // The helper writes this list before its argument record, so the list is complete once the
    // record has appeared.
    std::istringstream lines(test::ReadFileBytes(fds));
    for (int fd = 0; lines >> fd;)
        EXPECT_LT(fd, 3) << "descriptor " << fd << " reached the program";
    for (const int fd : {pair[0], pair[1], file, high})
        ::close(fd);
}

TEST_F(ProgramLauncherTest, FailuresGiveTheirResultCodes) {
    MakeFile(root + "/garbage", "no program, no interpreter line\n", 0755);
    MakeFile(root + "/plain.txt", "text", 0644);
    struct Case {
        std::string program;
        int code;
    } cases[] = {
        {root + "/missing", 2},
        {"kantrel-no-such-program", 2},
        {root + "/plain.txt/inner", 3},
        {root + "/garbage", 11},
        {"", 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.program);
        EXPECT_EQ(launcher.Launch(k.program, "a b"), k.code);
    }
}

TEST_F(ProgramLauncherTest, DocumentsOpenWithXdgOpen) {
    const std::string bin = root + "/bin";
    fs::create_directory(bin);
    // PATH holds only the still empty bin, so no xdg-open can be found yet.
    setenv("PATH", bin.c_str(), 1);
    MakeFile(root + "/report.txt", "text", 0644);
    MakeFile(fs::current_path().string() + "/local.txt", "text", 0644);
    // Nothing to open it with.
    EXPECT_EQ(launcher.Launch(root + "/report.txt", ""), kLaunchNoOpener);
    EXPECT_EQ(launcher.Launch("local.txt", ""), 2); // the working directory is not searched

    fs::copy_file(Helper(), bin + "/xdg-open");
    const std::string record = root + "/args";
    setenv("KANTREL_RECORD_ARGS_FILE", record.c_str(), 1);
    // With the helper in bin as xdg-open, a file that is not executable goes to it with its path
    // as the only argument, and the parameters are dropped.
    EXPECT_EQ(launcher.Launch(root + "/report.txt", "ignored"), kLaunchStarted);
    EXPECT_EQ(WaitForRecord(record), (std::vector<std::string>{root + "/report.txt"}));
}

TEST_F(ProgramLauncherTest, ExternalProgramFailureIsShownWithItsMessage) {
    // LaunchExternalProgram reaches the launcher through ports(), so it uses this fixture's
    // launcher and its messages land in scope.window.
    ports().launcher = &launcher;
    struct Case {
        std::string program, message;
    } cases[] = {
        {root + "/missing", "File '" + root + "/missing' not found!"},
        {root + "/missing/inner", "File '" + root + "/missing/inner' not found!"},
        {"planted", "File 'planted' not found!"}, // only in the working directory
    };
    MakeFile(fs::current_path().string() + "/planted", "#!/bin/sh\n", 0755);
    MakeFile(root + "/file", "x", 0644);
    // A missing file and a path under a missing folder both give "File ... not found!". A name
    // present only in the working directory does too.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.program);
        scope.window.messages.clear();
        LaunchExternalProgram(k.program, "");
        EXPECT_EQ(scope.window.Messages(), (std::vector<test::Message>{{k.message, "Error"}}));
    }
    scope.window.messages.clear();
    // A path under a regular file gets the "Path to File" message instead.
    LaunchExternalProgram(root + "/file/inner", "");
    EXPECT_EQ(scope.window.Messages(),
              (std::vector<test::Message>{{"Path to File '" + root + "/file/inner' not found!", "Error"}}));
}

TEST_F(ProgramLauncherTest, FolderWithoutSearchPermissionIsAccessDenied) {
    // root passes permission checks, so the folder would not stop it.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root";
    const std::string locked = root + "/locked";
    fs::create_directory(locked);
    fs::copy_file(Helper(), locked + "/recorder");
    // 0600 takes away the owner's search permission, so starting the program inside gets EACCES,
    // which maps to 26.
    chmod(locked.c_str(), 0600);
    EXPECT_EQ(launcher.Launch(locked + "/recorder", ""), 26);
    // Search permission is restored so the folder and its recorder can be reached again.
    chmod(locked.c_str(), 0700);
}

} // namespace
} // namespace kantrel
