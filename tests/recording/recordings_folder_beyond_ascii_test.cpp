// The recordings folder of a user whose name is beyond ASCII (on Windows the profile folder
// "C:\Users\Jürgen Müller", which the ANSI code page cannot name whole): every file call
// must reach the files, or the folder's limits are never kept and it grows until the disk
// is full.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/file_paths.h"
#include "recording/recording_retention.h"
#include "recording/recording_state.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;

fs::path Utf8Path(const std::string& path) {
    return fs::path(std::u8string(path.begin(), path.end()));
}

TEST(RecordingsFolderBeyondAscii, OldRecordingsAndTheirStatesAreRemoved) {
    for (const std::string user : {"J\xC3\xBCrgen M\xC3\xBCller", "\xE5\xB1\xB1\xE7\x94\xB0 \xCE\xBB"}) {
        SCOPED_TRACE(user);
        const std::string folder = test::TestFolder() + "/" + user + "/recordings";
        ASSERT_EQ(MakeFolderForFiles(folder), "");
        const std::string old = "recording-2025-01-01_00-00-00-000.txt";
        const std::string recent = "recording-2025-02-01_00-00-00-000.txt";
        for (const std::string& name : {old, StateFileName(old), recent}) {
            test::WriteFileBytes(folder + "/" + name, std::string(100, 'x'));
            fs::last_write_time(Utf8Path(folder + "/" + name),
                                fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));
        }
        test::WriteFileBytes(folder + "/" + recent, std::string(100, 'x')); // changed now

        EXPECT_EQ(TrimRecordings(folder, {0, 30}, {}), 1);
        EXPECT_FALSE(fs::exists(Utf8Path(folder + "/" + old)));
        EXPECT_FALSE(fs::exists(Utf8Path(folder + "/" + StateFileName(old))));
        EXPECT_TRUE(fs::exists(Utf8Path(folder + "/" + recent)));
    }
}

} // namespace
} // namespace kantrel
