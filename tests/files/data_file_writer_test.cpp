/*
 * Tests that turn a measurement table into tab-separated data-set lines and save those lines to a
 * file. BuildDataSetLines writes a caption header that ends with an averaging field picked by the
 * rate index, then one line per stored row, oldest first and numbered from 1. SaveDataSetLines
 * ends every line with CRLF and reports failures as a SaveResult. SaveFailureTest passes FileCalls
 * hooks or sets process limits to make the save fail part way. It then checks that the old file is
 * unchanged, that no temporary file is left, and that the error text names the file and the cause.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/data_file_writer.h"
#include "measure/meas_data.h"
#include "support/fake_ports.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Nine captions. DataSetCaptions("N") must return exactly this list, as checked further down.
const ListCaptions kCaptions{"Number",    "[Date]",    "[Time]",        "[Diff] = ms",  "[Value] = N",
                             "[Min] = N", "[Max] = N", "[MinFilt] = N", "[MaxFilt] = N"};

// Row `row` of the table carries its index in every text, so the order shows in the lines.
void FillRow(TMeasData& store, int row) {
    store.SetRowDate(row, "09.12.2025");
    store.SetRowTime(row, "12:00:00");
    store.SetRowMs(row, fmt::format("{:03}", row % 1000));
    store.SetRowMean(row, fmt::format(" {},5", row));
    store.SetRowMin(row, "-1");
    store.SetRowMax(row, " 2");
    store.SetRowMinAvr(row, " 3");
    store.SetRowMaxAvr(row, " 4");
}

class DataFileWriterTest : public testing::Test {
protected:
    test::PortsScope scope;
    TMeasData store{100};
    std::string folder = test::IsolatedEnvironment::Root();
};

TEST_F(DataFileWriterTest, HeaderAndTwoLinesEndingInCrLf) {
    FillRow(store, 0);
    FillRow(store, 1);
    // Row 1 is the newest stored row, so rows 0 and 1 give the data lines numbered 1 and 2.
    store.dataListPos = 1;
    // Rate index 6 produces the "(100ms)" field at the end of the header.
    const auto lines = BuildDataSetLines(kCaptions, store, 6);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t[MinFilt] = N\t"
              "[MaxFilt] = N\t(100ms)");
    EXPECT_EQ(lines[1], "1\t09.12.2025\t12:00:00\t000\t 0,5\t-1\t 2\t 3\t 4");
    EXPECT_EQ(lines[2], "2\t09.12.2025\t12:00:00\t001\t 1,5\t-1\t 2\t 3\t 4");

    const std::string path = folder + "/two.txt";
    ASSERT_TRUE(SaveDataSetLines(path, lines));
    // Every line ends with CRLF, the last one included, and nothing separates the lines beyond
    // that.
    EXPECT_EQ(ReadFileBytes(path), lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n");
}

TEST_F(DataFileWriterTest, CaptionsOfAListedDataSetCarryTheUnit) {
    EXPECT_EQ(DataSetCaptions("N"), kCaptions);
    // A unit given as UTF-8 bytes shows up unchanged after "= " in the ninth caption.
    EXPECT_EQ(DataSetCaptions("\xC2\xB5m")[8], "[MaxFilt] = \xC2\xB5m");
    // The line of a row alone is the line of that row in the table.
    FillRow(store, 7);
    // Formatting a row taken out of the table must give the same text as formatting it by its
    // index.
    EXPECT_EQ(FormatDataSetLine(3, store.Row(7)), FormatDataSetLine(store, 3, 7));
}

TEST_F(DataFileWriterTest, AveragingFieldFollowsTheSampleRateAtSavingTime) {
    struct Case {
        int rateIndex;
        const char* field;
    } cases[] = {{0, "(1ms)"}, {6, "(100ms)"}, {9, "(1000ms)"}, {12, "(10000ms)"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rateIndex);
        const std::string header = BuildDataSetLines(kCaptions, store, k.rateIndex).front();
        EXPECT_TRUE(header.ends_with(std::string("\t") + k.field)) << header;
    }
}

TEST_F(DataFileWriterTest, OldestDataSetComesFirstAlsoAfterWrapAround) {
    for (int row = 0; row < kDataListSize; ++row)
        FillRow(store, row);
    // pos is the newest row and -1 means nothing is stored. Once the table has wrapped, the oldest
    // row is pos+1; pos 4 runs from row 5 round to row 4.
    struct Case {
        int pos;
        bool wrapped;
        std::size_t dataLines;
        int firstRow, lastRow;
    } cases[] = {
        {-1, false, 0, -1, -1},
        {0, false, 1, 0, 0},
        {4, false, 5, 0, 4},
        {4, true, kDataListSize, 5, 4},
        {kDataListSize - 1, true, kDataListSize, 0, kDataListSize - 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(fmt::format("pos {} wrapped {}", k.pos, k.wrapped));
        store.dataListPos = k.pos;
        store.dataListWrapped = k.wrapped;
        const auto lines = BuildDataSetLines(kCaptions, store, 6);
        ASSERT_EQ(lines.size(), k.dataLines + 1);
        // An empty table still produces its header line.
        if (k.dataLines == 0)
            continue;
        EXPECT_EQ(lines[1], FormatDataSetLine(store, 1, k.firstRow));
        EXPECT_EQ(lines.back(), FormatDataSetLine(store, static_cast<int>(k.dataLines), k.lastRow));
        // Numbers run from 1 without gaps.
        for (std::size_t i = 1; i < lines.size(); ++i)
            ASSERT_TRUE(lines[i].starts_with(fmt::format("{}\t", i))) << lines[i];
    }
}

TEST_F(DataFileWriterTest, WrittenAsUtf8WithoutByteOrderMark) {
    ListCaptions captions = kCaptions;
    captions[4] = "[Value] = \u00b5m";
    const std::string path = folder + "/micro.txt";
    ASSERT_TRUE(SaveDataSetLines(path, BuildDataSetLines(captions, store, 6)));
    const std::string bytes = ReadFileBytes(path);
    // The file starts directly with the first caption, so no byte order mark comes before it.
    EXPECT_TRUE(bytes.starts_with("Number\t"));
    EXPECT_NE(bytes.find("[Value] = \xC2\xB5m"), std::string::npos);
}

class SaveFailureTest : public DataFileWriterTest {
protected:
    void SetUp() override {
        FillRow(store, 0);
        store.dataListPos = 0;
        // Rate index 6 gives one header line and one data line; the loop below appends 2000 copies
        // of that data line.
        lines = BuildDataSetLines(kCaptions, store, 6);
        // Big enough to need more than one write when a write is cut short.
        for (int i = 0; i < 2000; ++i)
            lines.push_back(lines[1]);
        // The old file is written before every test, so each check can compare against it.
        WriteFileBytes(path, oldContent);
    }

    // Only the old file is left in the folder: no temporary file stays behind.
    void ExpectOldFileIntact() {
        EXPECT_EQ(ReadFileBytes(path), oldContent);
        // Every entry in the folder is counted, so a total of one means only data.txt is there.
        int files = 0;
        for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 1);
    }

    void ExpectErrorNamesFileAndCause(const SaveResult& result, std::string_view cause) {
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(path), std::string::npos) << result.error;
        EXPECT_NE(result.error.find(cause), std::string::npos) << result.error;
    }

    // The folder is created each time a fixture is built. create_directory does not fail when the
    // folder already exists.
    std::string dir = [] {
        const std::string d = test::IsolatedEnvironment::Root() + "/saves";
        fs::create_directory(d);
        return d;
    }();
    std::string path = dir + "/data.txt";
    std::string oldContent = "Number\told file\r\n";
    std::vector<std::string> lines;
};

TEST_F(SaveFailureTest, DiskFullPartWayLeavesTheOldFile) {
    FileCalls calls = FileCalls::System();
    std::size_t written = 0;
    // Each write is cut to at most 1024 bytes. After four writes, 1024+1024+1024+1024 = 4096
    // bytes, the next call fails with ENOSPC. The save therefore fails after part of the file has
    // already been written.
    calls.write = [&](int fd, const void* data, std::size_t size) -> ssize_t {
        if (written >= 4096) {
            errno = ENOSPC;
            return -1;
        }
        // Short writes make the saver loop, as a real write may do.
        const std::size_t part = std::min<std::size_t>(size, 1024);
        written += part;
        return ::write(fd, data, part);
    };
    ExpectErrorNamesFileAndCause(SaveDataSetLines(path, lines, calls), "No space left on device");
    ExpectOldFileIntact();
}

TEST_F(SaveFailureTest, FileSizeLimitLeavesTheOldFile) {
    // The write then fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit is lowered, to 1000 bytes, which is far below the size of 2001 lines.
    // The hard limit stays so the soft limit can be raised back.
    limit.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const SaveResult result = SaveDataSetLines(path, lines);
    // The limit is restored before any checks so that later file writes are not cut off.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_FSIZE, &limit);
    ExpectErrorNamesFileAndCause(result, "File too large");
    ExpectOldFileIntact();
}

TEST_F(SaveFailureTest, MissingFolderIsReportedWithTheFile) {
    // The folder "gone" is never created, so nothing is replaced and there is no old file to
    // check.
    path = dir + "/gone/data.txt";
    ExpectErrorNamesFileAndCause(SaveDataSetLines(path, lines), "No such file or directory");
}

TEST_F(SaveFailureTest, WriteProtectedFileIsNotReplaced) {
    // All write bits are cleared on the old file.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // Root may write any file: the permission check answers as it does for other users.
    FileCalls calls = FileCalls::System();
    calls.access = [](const char* name, int mode) {
        struct stat info {};
        // Writing is refused with EACCES only when write access is asked for and the file has no
        // write bit. Every other query goes to the real access.
        if ((mode & W_OK) != 0 && ::stat(name, &info) == 0 && (info.st_mode & 0222) == 0) {
            errno = EACCES;
            return -1;
        }
        return ::access(name, mode);
    };
    ExpectErrorNamesFileAndCause(SaveDataSetLines(path, lines, calls), "Permission denied");
    ExpectOldFileIntact();
}

TEST_F(SaveFailureTest, ReplacingKeepsThePermissionsOfTheOldFile) {
    // An unusual mode, so the check below can tell whether the new file really took over the old
    // file's mode.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(SaveDataSetLines(path, lines));
    EXPECT_EQ(ReadFileBytes(path), JoinLinesCrLf(lines));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(SaveFailureTest, FolderWithoutRoomForATemporaryFileIsWrittenInPlace) {
    FileCalls calls = FileCalls::System();
    std::vector<std::string> opened;
    // The temporary file and the file itself are opened in their folder, never through a link.
    calls.openat = [&](int folder, const char* name, int flags, mode_t mode) {
        // Opens of a folder are left out, so only names of files are recorded.
        if ((flags & O_DIRECTORY) == 0)
            opened.emplace_back(name);
        // Opens with O_EXCL are refused; the test expects the first one to have ".tmp" in its
        // name. Refusing it forces the file to be written in place under its own name, which must
        // be the last open recorded.
        if ((flags & O_EXCL) != 0) {
            errno = EACCES;
            return -1;
        }
        return ::openat(folder, name, flags | O_NOFOLLOW, mode);
    };
    ASSERT_TRUE(SaveDataSetLines(path, lines, calls));
    EXPECT_EQ(ReadFileBytes(path), JoinLinesCrLf(lines));
    ASSERT_GE(opened.size(), 2u);
    EXPECT_NE(opened.front().find(".tmp"), std::string::npos) << opened.front();
    EXPECT_EQ(opened.back(), std::filesystem::path(path).filename().string());
}

// A name as long as the file system allows still saves: the temporary file beside it
// must not need a longer one.
TEST_F(SaveFailureTest, LongestFileNamesStillSave) {
    const std::string umlaut = "\xC3\xBC";
    // The umlaut takes two bytes, so 253+2 and 252+2+1 both come to 255 bytes, the same as the
    // plain 255-character name.
    for (const std::string& name : {std::string(241, 'n'), std::string(248, 'n'), std::string(255, 'n'),
                                    std::string(253, 'n') + umlaut, std::string(252, 'n') + umlaut + "x"}) {
        SCOPED_TRACE(name.size());
        // The folder is emptied for each name, so the count at the end sees only that name's file.
        fs::remove_all(dir);
        fs::create_directory(dir);
        const std::string longPath = dir + "/" + name;
        ASSERT_TRUE(SaveDataSetLines(longPath, lines));
        // Old content is put back, so the second save has to replace an existing file that has the
        // longest name.
        WriteFileBytes(longPath, oldContent);
        const SaveResult replaced = SaveDataSetLines(longPath, lines);
        EXPECT_TRUE(replaced) << replaced.error;
        EXPECT_EQ(ReadFileBytes(longPath), JoinLinesCrLf(lines));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }
}

TEST_F(SaveFailureTest, SymbolicLinkKeepsPointingAtTheSavedFile) {
    const std::string link = dir + "/link.txt";
    fs::create_symlink(path, link);
    // Saving through the link writes to the file it points at, and the link itself is left in
    // place.
    ASSERT_TRUE(SaveDataSetLines(link, lines));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(path), JoinLinesCrLf(lines));
}

} // namespace
} // namespace kantrel
