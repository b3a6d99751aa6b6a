// What the window writes and reads for the user (SAVE, Tests Save with its curves folder,
// LOAD) given a path where someone else planted something: a clear message at once, nothing
// written through, the user's files intact, and a new file of the user's own where a file may
// be replaced. "Another user" is the user nobody, which only root can make.

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "files/data_file_reader.h"
#include "files/data_file_writer.h"
#include "files/test_results_text.h"
#include "support/planted_files.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;

using Kind = test::Planted;

struct Case {
    const char* name;
    Kind kind;
    bool saved; // SAVE writes it (else: refused with `saveCause`)
    const char* saveCause;
    const char* loadCause; // LOAD: refused with this cause; empty: loaded or not a data file
};

const Case kCases[] = {
    {"another user's link", Kind::OthersLink, false, "belongs to another user", "belongs to another user"},
    {"a pipe without a reader", Kind::PipeWithoutReader, false, "no program reads from", "is not a file"},
    {"/dev/zero", Kind::DevZero, true, "", "is not a file"},
    {"a 2 GB sparse file", Kind::SparseGiant, true, "", ""},
    {"a folder", Kind::Folder, false, "folder", "is not a file"},
    {"another user's file", Kind::OthersFile, true, "", ""},
    {"a file others may write", Kind::SharedFile, true, "", ""},
    // Replaced by a new file of the user: the other name keeps the user's file as it was.
    {"a hard link to the user's private file", Kind::HardLink, true, "", ""},
};

class PlantedFilesTest : public ::testing::Test {
public:
    std::string folder = test::TestFolder();
    std::string victim = folder + "/victim.txt";
    const std::string victimBytes = "the user's own\n";

    std::string Plant(Kind kind, const std::string& name) {
        return test::Plant(kind, folder + "/" + name, victim, victimBytes);
    }

    static bool Skipped(Kind kind) { return test::NeedsRoot(kind) && ::geteuid() != 0; }
};

const std::vector<std::string> kLines = {"Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] "
                                         "= N\t[MinFilt] = N\t[MaxFilt] = N\t(100ms)",
                                         "1\t09.12.2025\t12:00:00\t000\t 1.0\t 1.0\t 1.0\t 1.0\t 1.0"};

TEST_F(PlantedFilesTest, SaveAndTestsSave) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (Skipped(c.kind))
            continue;
        for (const bool tests : {false, true}) {
            SCOPED_TRACE(tests ? "Tests Save" : "SAVE");
            const std::string path = Plant(c.kind, "target.txt");
            const SaveResult saved =
                tests ? SaveTestSeries(path, {}, "N", "\t") : SaveDataSetLines(path, kLines);
            EXPECT_EQ(test::ReadFileBytes(victim), victimBytes);
            EXPECT_EQ(saved.ok, c.saved) << saved.error;
            if (!c.saved)
                EXPECT_NE(saved.error.find(c.saveCause), std::string::npos) << saved.error;
            else if (path != "/dev/zero")
                test::ExpectUsersOwnFile(path);
        }
    }
}

// Tests Save puts the curves in a folder beside the results: one planted as another
// user's link is not written into.
TEST_F(PlantedFilesTest, TestsSaveCurvesFolderThroughAnothersLink) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can plant a link of another user";
    fs::create_directory(folder + "/elsewhere");
    const std::string results = folder + "/series.txt";
    const std::string curves = CurvesFolderBeside(results);
    fs::create_symlink(folder + "/elsewhere", curves);
    ASSERT_EQ(::lchown(curves.c_str(), test::OtherUserId(), static_cast<gid_t>(-1)), 0);
    const SaveResult saved = SaveTestSeries(results, {}, "N", "\t");
    EXPECT_FALSE(saved.ok);
    EXPECT_NE(saved.error.find("belongs to another user"), std::string::npos) << saved.error;
    EXPECT_TRUE(fs::is_empty(folder + "/elsewhere"));
}

TEST_F(PlantedFilesTest, Load) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (Skipped(c.kind))
            continue;
        const std::string path = Plant(c.kind, "load.txt");
        const DataFileContent content = LoadDataFile(path, {});
        EXPECT_FALSE(content.HasHeader()); // nothing of it reaches the table
        if (*c.loadCause != '\0')
            EXPECT_NE(content.errorText.find(c.loadCause), std::string::npos) << content.errorText;
    }
}

} // namespace
} // namespace kantrel
