// A growing file (the recorder's output) is appended to: after its end was cut back (a
// torn line removed), the next write goes to the new end, not to where the last one ended.
// On Windows the append mode exists only when asked for at the open.

#include <gtest/gtest.h>

#include "core/file_calls.h"
#include "core/growing_file.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

TEST(GrowingFileAppend, WriteAfterACutGoesToTheNewEnd) {
    const std::string folder = test::TestFolder();
    const struct {
        const char* name;
        bool existing; // replaced by a new, empty file, or made
    } cases[] = {{"replaced.csv", true}, {"new.csv", false}};
    const FileCalls& calls = fileCalls();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        if (c.existing)
            test::WriteFileBytes(path, "an older run\n");
        const GrowingFile file = OpenGrowingFile(path, {});
        ASSERT_TRUE(file) << file.cause;
        ASSERT_EQ(WriteAllBytes(file.fd, "1;2.5\n3;torn", calls), 0);
        ASSERT_EQ(calls.ftruncate(file.fd, 6), 0);
        ASSERT_EQ(WriteAllBytes(file.fd, "3;4.5\n", calls), 0);
        calls.close(file.fd);
        EXPECT_EQ(test::ReadFileBytes(path), "1;2.5\n3;4.5\n");
    }
}

} // namespace
} // namespace kantrel
