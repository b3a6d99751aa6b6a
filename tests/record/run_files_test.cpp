// The files a run leaves for whoever reads its result, and the exit code when one of
// them cannot be written.

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <set>
#include <unistd.h>

#include "core/file_calls.h"
#include "record/console_report.h"
#include "record/run_files.h"
#include "support/file_writers.h"
#include "support/test_environment.h"

namespace kantrel::record {
namespace {

// A JUnit report whose cases could not be written is a failed output, however the run
// went: its file still says that the run did not finish, so the exit code must not pass.
TEST(RunFiles, JunitReportThatCouldNotBeWrittenFailsTheRun) {
    const std::string folder = test::TestFolder();
    bool full = false;
    FileCalls calls = FileCalls::System();
    calls.write = [&full](int fd, const void* data, std::size_t size) -> ssize_t {
        if (full) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    SetFileCalls(&calls);
    {
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        Console console(devNull, false, true, false);
        RecordOptions options;
        options.outPath = folder + "/out.txt";
        options.junitPath = folder + "/report.xml";
        RunFiles files;
        ASSERT_FALSE(files.Open(options, "bench-1", false, console).failed);
        // The run takes the report once, at its start.
        JunitReport* junit = files.Junit();
        ASSERT_NE(junit, nullptr);
        full = true;
        for (int i = 1; i <= 2000; ++i)
            junit->Add({fmt::format("data set {}", i), 0.0, JunitOutcome::Pass, "", "", "1.0 N"});
        full = false; // room again by the end of the run: the lost cases stay lost
        RunOutcome outcome;
        outcome.mode = RecordMode::Auto;
        outcome.recorded = 2000;
        EXPECT_EQ(files.Finish(outcome, RunSummary{}, RunInfo{}, 2.0, "", console), kExitOutputFailed);
        ::close(devNull);
    }
    SetFileCalls(nullptr);
}

// The files of a run that passed, as the next run finds them.
struct EarlierPass {
    std::string folder = test::TestFolder();
    std::string out = folder + "/out.jsonl", summary = folder + "/summary.json",
                junit = folder + "/report.xml";
    EarlierPass() {
        test::WriteFileBytes(out, "{\"type\":\"summary\",\"exit_code\":0}\n");
        test::WriteFileBytes(summary, "{\"type\":\"summary\",\"exit_code\":0}\n");
        test::WriteFileBytes(junit, "<property name=\"exit_code\" value=\"0\"/>\n");
    }
    RecordOptions Options() const {
        RecordOptions options;
        options.format = OutputFormat::Jsonl;
        options.outPath = out;
        options.summaryPath = summary;
        options.junitPath = junit;
        return options;
    }
};

RunOutcome Passed() {
    RunOutcome outcome;
    outcome.mode = RecordMode::Auto;
    outcome.recorded = 3;
    return outcome;
}

// No free inode, a quota: no new file can take an old one's place. The old results are
// emptied or removed; none keeps the last part's PASS.
TEST(RunFiles, FolderWhereNoNewFileCanBeMadeKeepsNoEarlierPass) {
    const EarlierPass earlier;
    const FileCalls system = FileCalls::System();
    FileCalls calls = system;
    calls.open = [&system](const char* path, int flags, mode_t mode) {
        if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
            errno = ENOSPC;
            return -1;
        }
        return system.open(path, flags, mode);
    };
    calls.openat = [&system](int folder, const char* name, int flags, mode_t mode) {
        if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
            errno = ENOSPC;
            return -1;
        }
        return system.openat(folder, name, flags, mode);
    };
    test::InstalledFileCalls installed(calls);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    Console console(devNull, false, true, false);
    {
        RunFiles files;
        EXPECT_TRUE(files.Open(earlier.Options(), "bench-1", false, console).failed);
        EXPECT_EQ(files.Finish(Passed(), RunSummary{}, RunInfo{}, 1.0, "", console), kExitOutputFailed);
    }
    EXPECT_EQ(test::ReadFileBytes(earlier.out), "");
    EXPECT_NE(test::ReadFileBytes(earlier.summary).find("\"exit_code\":5"), std::string::npos)
        << test::ReadFileBytes(earlier.summary);
    EXPECT_FALSE(std::filesystem::exists(earlier.junit) &&
                 test::ReadFileBytes(earlier.junit).find("value=\"0\"") != std::string::npos);
    ::close(devNull);
}

// A file that fails after another one was written with the run's code: the code becomes
// that of a failed output, and the file written before says so or is gone.
TEST(RunFiles, FileWrittenBeforeALaterFailureIsCorrectedOrRemoved) {
    const struct {
        const char* name;
        bool folderSyncFails; // the folder, after the report's rename
        bool outputEndFails;  // the output's last part (its summary line) did not reach the disk
    } cases[] = {
#ifndef _WIN32 // Windows has no folder to flush: its rename is written through
        {"the report's folder cannot be flushed", true, false},
#endif
        {"the output's end fails", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EarlierPass earlier;
        bool failing = false;
        std::set<int> folders;
        const FileCalls system = FileCalls::System();
        FileCalls calls = system;
        calls.open = [&](const char* path, int flags, mode_t mode) {
            const int fd = system.open(path, flags, mode);
            if (fd >= 0 && (flags & O_DIRECTORY) != 0)
                folders.insert(fd);
            return fd;
        };
        // The folder a file is saved in is held open from its check to the rename.
        calls.openat = [&](int folder, const char* name, int flags, mode_t mode) {
            const int fd = system.openat(folder, name, flags, mode);
            if (fd >= 0 && (flags & O_DIRECTORY) != 0)
                folders.insert(fd);
            return fd;
        };
        calls.close = [&](int fd) {
            folders.erase(fd);
            return system.close(fd);
        };
        calls.fdatasync = [&](int fd) {
            if (failing && c.folderSyncFails && folders.count(fd) != 0) {
                errno = EIO;
                return -1;
            }
            return system.fdatasync(fd);
        };
        test::InstalledFileCalls installed(calls);
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        Console console(devNull, false, true, false);
        {
            RunFiles files;
            ASSERT_FALSE(files.Open(earlier.Options(), "bench-1", false, console).failed);
            failing = true;
            const int code = files.Finish(Passed(), RunSummary{}, RunInfo{}, 1.0, "", console,
                                          [&](int) { return !c.outputEndFails; });
            EXPECT_EQ(code, kExitOutputFailed);
            failing = false;
        }
        EXPECT_NE(test::ReadFileBytes(earlier.summary).find("\"exit_code\":5"), std::string::npos)
            << test::ReadFileBytes(earlier.summary);
        if (std::filesystem::exists(earlier.junit)) {
            EXPECT_NE(test::ReadFileBytes(earlier.junit).find("<property name=\"exit_code\" value=\"5\"/>"),
                      std::string::npos)
                << test::ReadFileBytes(earlier.junit);
        }
        ::close(devNull);
    }
}

} // namespace
} // namespace kantrel::record
