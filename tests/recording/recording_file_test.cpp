// One recording: its folder and name, its header, and whole lines also when the disk
// fails part-way through a write.

#include <gtest/gtest.h>

#include <ctime>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>

#include "core/date_time.h"
#include "recording/recording_file.h"
#include "recording/recording_retention.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for the life of the scope.
class EnvironmentScope {
public:
    // Set saves the variable's earlier value, or that it was unset, before changing it, so the
    // destructor can put it back; a null value unsets the variable instead of setting it.
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // Restores in the reverse order of Set, so a name set twice ends with its first saved value:
    // HOME saved as "/root" and then as "/home/op" is restored to "/home/op" and then to "/root".
    ~EnvironmentScope() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
    }

private:
    // Name and earlier value for each Set call, in call order; nullopt means the variable was
    // unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// An absolute XDG_DATA_HOME is used as it is. A relative one counts as unset, so the folder goes
// under HOME/.local/share. An empty data home with no HOME gives no folder at all, as nullopt.
TEST(RecordingsFolderTest, DataHomeElseHomeElseNone) {
#ifdef _WIN32
    GTEST_SKIP() << "the XDG rule of Linux; on Windows the recordings are in %LOCALAPPDATA%";
#endif
    const struct Case {
        const char* dataHome;
        const char* home;
        std::optional<std::string> folder;
    } cases[] = {
        {"/data", "/home/op", "/data/kantrel731/recordings"},
        {"relative/data", "/home/op", "/home/op/.local/share/kantrel731/recordings"},
        {nullptr, "/home/op", "/home/op/.local/share/kantrel731/recordings"},
        {"", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataHome ? c.dataHome : "(unset)");
        // A new scope for each case, so the variables of one case are restored before the next
        // case sets its own.
        EnvironmentScope environment;
        environment.Set("XDG_DATA_HOME", c.dataHome);
        environment.Set("HOME", c.home);
        EXPECT_EQ(RecordingsFolderPath(), c.folder);
    }
}

// The name holds zero-padded UTC fields, with the milliseconds 7 written as "007", and ends in Z.
// A second recording with the same start gets "_02". Plain string order keeps start order:
// "007Z.txt" sorts before "007Z_02.txt" because '.' comes before '_'. "_02" sorts before "_10"
// because both have two digits. One millisecond later gives "008Z", which sorts after any suffix
// of "007Z".
TEST(RecordingFileNameTest, NamesSortByStartTime) {
    const double t = EncodeDateTime({2025, 12, 9, 8, 5, 3, 7});
    EXPECT_EQ(RecordingFileName(t), "recording-2025-12-09_08-05-03-007Z.txt");
    EXPECT_EQ(RecordingFileName(t, 2), "recording-2025-12-09_08-05-03-007Z_02.txt");
    const std::vector<std::string> inOrder = {
        RecordingFileName(t), RecordingFileName(t, 2), RecordingFileName(t, 10),
        RecordingFileName(t + kOneMillisecond), RecordingFileName(EncodeDateTime({2026, 1, 1, 0, 0, 0, 0}))};
    EXPECT_TRUE(std::is_sorted(inOrder.begin(), inOrder.end()));
    for (const std::string& name : inOrder)
        EXPECT_TRUE(IsRecordingFileName(name)) << name;
    // A name without the prefix, one with an empty time part, and one holding path separators are
    // all rejected.
    EXPECT_FALSE(IsRecordingFileName("last-run.ini"));
    EXPECT_FALSE(IsRecordingFileName("recording-.txt"));
    EXPECT_FALSE(IsRecordingFileName("recording-/../../etc/passwd.txt"));
}

TEST(RecordingFileNameTest, NamesComeFromUtcSoAClockChangeKeepsTheirOrder) {
    // 27 October 2024, 01:30 UTC and 02:10 UTC: in Berlin 03:30 CEST, then 03:10 CET, the
    // local clock went back. Named by UTC, the later recording sorts last.
    EXPECT_LT(RecordingFileName(EncodeDateTime({2024, 10, 27, 1, 30, 0, 0})),
              RecordingFileName(EncodeDateTime({2024, 10, 27, 2, 10, 0, 0})));
    // UtcNow must agree with the C library's UTC clock. The hour and minute may differ by one
    // minute, in case a minute ends between the two calls.
    const std::time_t now = std::time(nullptr);
    const std::tm utc = *std::gmtime(&now); // this test's only thread
    const double days = UtcNow();
    const CivilDateTime t = DecodeDateTime(days);
    EXPECT_EQ(t.year, utc.tm_year + 1900);
    EXPECT_EQ(t.day, utc.tm_mday);
    EXPECT_NEAR(t.hour * 60 + t.minute, utc.tm_hour * 60 + utc.tm_min, 1);
}

// Each test gets an empty folder under the isolated root, created in SetUp and removed in
// TearDown. The start time is 2025-12-09 12:00 UTC. The real file calls are held by value, so a
// test can replace one member without touching the others.
class RecordingFileTest : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }

    std::string folder = test::IsolatedEnvironment::Root() + "/recordings";
    double start = EncodeDateTime({2025, 12, 9, 12, 0, 0, 0});
    FileCalls calls = FileCalls::System();
};

// Two recordings with the same start time take the base name and then "_02". Each file holds only
// its header line, ended by CR LF, and the header is not counted as a data line.
TEST_F(RecordingFileTest, NewRecordingHasItsHeaderAndTakesAFreeName) {
    RecordingFile::Created first = RecordingFile::Create(folder, start, "Number\t(1ms)", calls);
    RecordingFile::Created second = RecordingFile::Create(folder, start, "Number\t(2ms)", calls);
    ASSERT_TRUE(first.file && second.file);
    EXPECT_EQ(first.file->name(), "recording-2025-12-09_12-00-00-000Z.txt");
    EXPECT_EQ(second.file->name(), "recording-2025-12-09_12-00-00-000Z_02.txt");
    EXPECT_EQ(test::ReadFileBytes(first.path), "Number\t(1ms)\r\n");
    EXPECT_EQ(test::ReadFileBytes(second.path), "Number\t(2ms)\r\n");
    EXPECT_EQ(first.file->dataLines(), 0);
}

TEST_F(RecordingFileTest, WriteThatStopsPartWayLeavesTheLastWholeLine) {
    RecordingFile::Created created = RecordingFile::Create(folder, start, "H", calls);
    ASSERT_TRUE(created.file);
    // The first append returns 0, which means no error, and the line reaches the file.
    ASSERT_EQ(created.file->Append("1\ta\r\n", 1), 0);
    // The disk fills up after the first few bytes of the next write.
    calls.write = [first = true](int fd, const void* data, std::size_t size) mutable -> ssize_t {
        if (std::exchange(first, false))
            return ::write(fd, data, std::min<std::size_t>(size, 4));
        errno = ENOSPC;
        return -1;
    };
    // A failed append returns the errno of the failing write.
    EXPECT_EQ(created.file->Append("2\tb\r\n3\tc\r\n", 2), ENOSPC);
    EXPECT_EQ(test::ReadFileBytes(created.path), "H\r\n1\ta\r\n");
    EXPECT_EQ(created.file->dataLines(), 1);
}

// Only opens that create a file (O_CREAT) fail, with the errno of the case. Other opens go to the
// system call, so the folder itself can still be opened. Each cause must come back unchanged, with
// no file and nothing left in the folder.
TEST_F(RecordingFileTest, FolderThatCannotBeWrittenGivesTheCauseAndNoFile) {
    const struct Case {
        const char* name;
        int error;
    } cases[] = {{"read-only file system", EROFS}, {"permission denied", EACCES}, {"disk full", ENOSPC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileCalls failing = calls;
        // A new file is made in the folder held open (on Windows by its path).
        failing.openat = [&c, system = calls.openat](int at, const char* name, int flags, mode_t mode) {
            if ((flags & O_CREAT) == 0)
                return system(at, name, flags, mode);
            errno = c.error;
            return -1;
        };
        failing.open = [&c, system = calls.open](const char* path, int flags, mode_t mode) {
            if ((flags & O_CREAT) == 0)
                return system(path, flags, mode);
            errno = c.error;
            return -1;
        };
        const RecordingFile::Created created = RecordingFile::Create(folder, start, "H", failing);
        EXPECT_FALSE(created.file);
        EXPECT_EQ(created.error, c.error);
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

// With Missing::Make, every missing level of a/b/c is created and the error is 0. A regular file
// partway along the path gives ENOTDIR.
TEST_F(RecordingFileTest, FolderBelowAFileCannotBeMade) {
    // A path through a regular file fails for root too.
    test::WriteFileBytes(folder + "/plain", "x");
    EXPECT_EQ(RecordingsFolder::Open(folder + "/plain/kantrel731/recordings", RecordingsFolder::Missing::Make,
                                     calls)
                  .error,
              ENOTDIR);
    EXPECT_EQ(RecordingsFolder::Open(folder + "/a/b/c", RecordingsFolder::Missing::Make, calls).error, 0);
    EXPECT_TRUE(fs::is_directory(folder + "/a/b/c"));
}

} // namespace
} // namespace kantrel
