// The files a run leaves for whoever reads its result, and the exit code when one of
// them cannot be written.

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/file_calls.h"
#include "record/console_report.h"
#include "record/run_files.h"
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

} // namespace
} // namespace kantrel::record
