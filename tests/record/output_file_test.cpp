// Where the recorded lines go: a file is checked before the run and emptied only when the
// run starts, and a failure says how many data sets reached it.

#include <gtest/gtest.h>

#include <filesystem>

#include "record/output_file.h"
#include "support/test_environment.h"

namespace kantrel::record {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

TEST(OutputFile, ExistingFileKeepsItsContentUntilTheRunStarts) {
    WriteFileBytes("./old.txt", "earlier run\n");
    {
        OutputFile output;
        ASSERT_TRUE(output.Open("old.txt"));
        output.Abandon(); // no instrument: the file is left as it was
    }
    EXPECT_EQ(ReadFileBytes("old.txt"), "earlier run\n");

    OutputFile output;
    ASSERT_TRUE(output.Open("old.txt"));
    ASSERT_TRUE(output.Begin());
    output.AppendDataSet("1\n");
    ASSERT_TRUE(output.Close());
    EXPECT_EQ(ReadFileBytes("old.txt"), "1\n");
    EXPECT_EQ(output.DataSetsWritten(), 1);
}

TEST(OutputFile, FileCreatedForARunThatNeverStartedIsRemoved) {
    OutputFile output;
    ASSERT_TRUE(output.Open("new.txt"));
    EXPECT_TRUE(std::filesystem::exists("new.txt"));
    output.Abandon();
    EXPECT_FALSE(std::filesystem::exists("new.txt"));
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
    ASSERT_TRUE(output.Begin());
    output.Append("header\n");
    output.AppendDataSet("1\n");
    output.AppendDataSet("2\n");
    EXPECT_FALSE(output.Flush());
    EXPECT_EQ(output.DataSetsWritten(), 0);
    EXPECT_NE(output.Error().find("No space left on device"), std::string::npos) << output.Error();
}

} // namespace
} // namespace kantrel::record
