// Where the recorded lines go: a file is replaced by an empty one of the user as soon as the
// run's options are read, never written through another's link or pipe, and a failure says
// how many data sets reached it.

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_calls.h"
#include "record/output_file.h"
#include "support/file_writers.h"
#include "support/test_environment.h"

namespace kantrel::record {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

TEST(OutputFile, ExistingFileIsReplacedByAnEmptyOneAtOpen) {
    WriteFileBytes("./old.txt", "earlier run\n");
    std::filesystem::permissions("old.txt", std::filesystem::perms(0666));
    OutputFile output;
    ASSERT_TRUE(output.Open("old.txt"));
    EXPECT_EQ(ReadFileBytes("old.txt"), ""); // no stale result, whatever happens next
    output.AppendDataSet("1\n");
    ASSERT_TRUE(output.Close());
    EXPECT_EQ(ReadFileBytes("old.txt"), "1\n");
    EXPECT_EQ(output.DataSetsWritten(), 1);
    // A file others could write is the user's alone afterwards.
    EXPECT_EQ(std::filesystem::status("old.txt").permissions() & std::filesystem::perms::others_write,
              std::filesystem::perms::none);
}

TEST(OutputFile, PipeWithoutAReaderFailsAtOnceInsteadOfWaiting) {
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    OutputFile output;
    EXPECT_FALSE(output.Open("pipe"));
    EXPECT_NE(output.Error().find("a pipe that no program reads from"), std::string::npos) << output.Error();
}

TEST(OutputFile, PathThatCannotBeWrittenFailsAtOpen) {
    for (const char* path : {"missing/data.txt", "/proc/foo"}) {
        SCOPED_TRACE(path);
        OutputFile output;
        EXPECT_FALSE(output.Open(path));
        EXPECT_NE(output.Error().find(std::string("cannot write to \"") + path + "\""), std::string::npos)
            << output.Error();
    }
}

TEST(OutputFile, FullDiskCountsOnlyTheDataSetsThatReachedIt) {
    OutputFile output;
    ASSERT_TRUE(output.Open("/dev/full"));
    output.Append("header\n");
    output.AppendDataSet("1\n");
    output.AppendDataSet("2\n");
    EXPECT_FALSE(output.Flush());
    EXPECT_EQ(output.DataSetsWritten(), 0);
    EXPECT_NE(output.Error().find("No space left on device"), std::string::npos) << output.Error();
}

// A file, also standard output redirected to one, holds its data sets only once they are on
// its disk: a failed flush counts none of them as written.
TEST(OutputFile, DataSetsCountOnlyOnceOnTheDisk) {
    FileCalls calls = FileCalls::System();
    calls.fdatasync = [](int) {
        errno = EIO;
        return -1;
    };
    for (const bool standardOutput : {false, true}) {
        SCOPED_TRACE(standardOutput ? "standard output redirected to a file" : "--out FILE");
        const int file = ::open("synced.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        std::fflush(stdout);
        const int savedOutput = ::dup(STDOUT_FILENO);
        if (standardOutput)
            ::dup2(file, STDOUT_FILENO);
        bool closed = false;
        std::int64_t written = -1;
        std::string error;
        {
            OutputFile output;
            test::InstalledFileCalls installed(calls);
            ASSERT_TRUE(standardOutput ? output.OpenStandardOutput(false) : output.Open("synced.txt"));
            output.AppendDataSet("1\n");
            output.AppendDataSet("2\n");
            closed = output.Close();
            written = output.DataSetsWritten();
            error = output.Error();
        }
        ::dup2(savedOutput, STDOUT_FILENO);
        ::close(savedOutput);
        ::close(file);
        EXPECT_FALSE(closed);
        EXPECT_EQ(written, 0);
        EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
    }
}

} // namespace
} // namespace kantrel::record
