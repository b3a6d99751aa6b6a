// The output file's write error names the cause as a user understands it, on Linux and on
// Windows (where the program's file calls turn the system's errors into errno values).

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/file_calls.h"
#include "record/output_file.h"
#include "support/file_writers.h"
#include "support/test_environment.h"

namespace kantrel::record {
namespace {

TEST(OutputFileCause, AFailedWriteSaysWhy) {
    const struct {
        const char* name;
        int error;
        const char* cause;
    } cases[] = {
        {"a full disk", ENOSPC, "No space left on device"},
        {"a reader that stopped reading", EPIPE, "the program reading from it stopped reading"},
#ifdef _WIN32
        // ERROR_LOCK_VIOLATION: another program locked the part of the file being written.
        {"a range locked by another program", EBUSY, "another program has it open"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileCalls system = FileCalls::System();
        FileCalls calls = system;
        calls.write = [&c](int, const void*, std::size_t) -> ssize_t {
            errno = c.error;
            return -1;
        };
        const std::string path = test::TestFolder() + "/out.csv";
        test::InstalledFileCalls installed(calls);
        OutputFile output;
        ASSERT_TRUE(output.Open(path));
        output.AppendDataSet("1;2\n");
        EXPECT_FALSE(output.Flush());
        EXPECT_TRUE(output.Error().starts_with("cannot write to \"" + path + "\": " + c.cause))
            << output.Error();
        output.Close();
    }
}

} // namespace
} // namespace kantrel::record
