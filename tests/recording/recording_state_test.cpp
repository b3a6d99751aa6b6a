// What the next start learns about the recordings: which lines a recording's state
// file says are saved, the data sets a recording holds (complete lines only), which
// recordings hold unsaved data sets, and what is read back only when it is a plain
// regular file of the recordings folder.

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/data_file_reader.h"
#include "recording/recording_recovery.h"
#include "recording/recording_state.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;

// The header of a 1 ms recording, as tab-separated column names. The recovery test swaps "(1ms)"
// for "(2ms)" to get a header that differs from this one.
const std::string kHeader = "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t"
                            "[MinFilt] = N\t[MaxFilt] = N\t(1ms)";

// Builds a data line that starts with its number and ends in CR LF. Its value field uses a decimal
// comma, so DataLine(2) starts "2\t09.12.2025" and holds the value " 2,5".
std::string DataLine(int number) {
    return std::to_string(number) + "\t09.12.2025\t12:00:01\t250\t " + std::to_string(number) +
           ",5\t 1,0\t 2,0\t 1,2\t 1,8\r\n";
}

// The header followed by data lines numbered 1 to dataSets; with 0 it is the header line alone.
std::string RecordingBytes(int dataSets) {
    std::string bytes = kHeader + "\r\n";
    for (int i = 1; i <= dataSets; ++i)
        bytes += DataLine(i);
    return bytes;
}

TEST(LineRangesTest, AddingMergesAndWhatIsLeftIsTheRest) {
    const struct Case {
        const char* name;
        std::vector<LineRange> added;
        LineRanges merged;
        std::int64_t lines;
        LineRanges left;
    } cases[] = {
        {"nothing saved", {}, {}, 5, {{1, 5}}},
        {"all saved", {{1, 5}}, {{1, 5}}, 5, {}},
        {"touching ranges join", {{1, 3}, {4, 6}}, {{1, 6}}, 8, {{7, 8}}},
        {"out of order, overlapping", {{10, 12}, {2, 4}, {3, 11}}, {{2, 12}}, 12, {{1, 1}}},
        {"a gap stays", {{1, 2}, {5, 6}}, {{1, 2}, {5, 6}}, 7, {{3, 4}, {7, 7}}},
        {"saved beyond the file's end", {{3, 100}}, {{3, 100}}, 4, {{1, 2}}},
        {"empty and reversed ranges add nothing", {{0, 0}, {5, 4}}, {}, 2, {{1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new, empty set of ranges for each case.
        LineRanges ranges;
        for (const LineRange& r : c.added)
            AddLineRange(ranges, r);
        EXPECT_EQ(ranges, c.merged);
        EXPECT_EQ(LinesNotCovered(ranges, c.lines), c.left);
    }
}

TEST(RecordingStateTest, ReadsBackWhatItWritesAndDamageSavesNothing) {
    // The end of the second range is above the largest 32-bit signed value, so the serialized
    // numbers must survive as 64-bit values.
    const LineRanges saved = {{1, 10240}, {15001, 3'000'000'000}}; // a run of weeks at 1 kHz
    EXPECT_EQ(ParseRecordingState(SerializeRecordingState(saved)), saved);
    EXPECT_EQ(ParseRecordingState(SerializeRecordingState({})), LineRanges{});
    // A missing or foreign section gives nullopt, meaning there is no state. A state whose entries
    // all fail gives an empty set, meaning nothing is saved. From "1-5 x-9 7- -3 0-2 12", entries
    // with a non-number, a missing end, a missing start or a zero start are dropped, and "12"
    // alone becomes the one-line range {12,12}.
    const struct Case {
        const char* name;
        std::string bytes;
        std::optional<LineRanges> parsed;
    } cases[] = {
        {"no state", "", std::nullopt},
        {"other section", "[LastRun]\nSavedLines=1-5\n", std::nullopt},
        {"damaged entries are skipped", "[Recording]\nSavedLines=1-5 x-9 7- -3 0-2 12\n", LineRanges{{1, 5}, {12, 12}}},
        {"numbers beyond 64 bits", "[Recording]\nSavedLines=1-99999999999999999999\n", LineRanges{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseRecordingState(c.bytes), c.parsed);
    }
    // The state file takes the recording's name with ".saved" in place of ".txt".
    EXPECT_EQ(StateFileName("recording-2025-12-09_11-00-00-000Z.txt"), "recording-2025-12-09_11-00-00-000Z.saved");
}

// A new run id passes IsRunId and has 16 characters, and two calls give different ids. A RunId
// entry that is path-like, too short, empty or 33 characters long reads back as "".
TEST(RecordingStateTest, TheRunIdIsKeptWithTheStateAndThroughEverySave) {
    const std::string a = NewRunId();
    EXPECT_TRUE(IsRunId(a) && a.size() == 16) << a;
    EXPECT_NE(a, NewRunId());
    EXPECT_EQ(ParseRunId(SerializeRecordingState({{1, 5}}, 10, 900, a)), a);
    EXPECT_EQ(ParseRunId(SerializeRecordingState({{1, 5}})), "") << "an older version's state has none";
    for (const char* damaged : {"../etc", "9F3C", "", "0123456789abcdef0123456789abcdef0"}) {
        SCOPED_TRACE(damaged);
        EXPECT_EQ(ParseRunId(std::string("[Recording]\nSavedLines=\nRunId=") + damaged + "\n"), "");
    }
    const std::string folder = test::TestFolder();
    const std::string name = "recording-2025-12-09_11-00-00-000Z.txt";
    test::WriteFileBytes(folder + "/" + name, RecordingBytes(5));
    test::WriteFileBytes(folder + "/" + StateFileName(name), SerializeRecordingState({}, 5, 0, a));
    ASSERT_EQ(MarkLinesSaved(folder, {{name, {{2, 3}}}}, fileCalls()), 0);
    EXPECT_EQ(ReadRunId(folder, name), a) << "a recovery save keeps it";
    EXPECT_EQ(ReadRunId(folder, "recording-missing.txt"), "");
}

// Any text a user types as the part, station or operator reads back as it was, also
// through a recovery save; a state of an older version, or a damaged entry, names none.
TEST(RecordingStateTest, TheTraceIsKeptWithTheStateAndThroughEverySave) {
    // The traces cover text with blanks at both ends, a line break, an equals sign, quotes, a
    // non-ASCII letter, brackets and a semicolon, as well as empty text and a partial trace. Each
    // must read back as it was, and must not disturb RunId or SavedLines.
    const RecordingTrace cases[] = {
        {"P-17", "bench-3", "anna"},
        {" blank around ", "line\nbreak = \"quoted\"", "J\u00fcrgen;[x]"},
        {"", "", ""},
        {"only the part", "", ""},
    };
    for (const RecordingTrace& trace : cases) {
        SCOPED_TRACE(trace.part + "|" + trace.station + "|" + trace.operatorName);
        const std::string state = SerializeRecordingState({{1, 5}}, 10, 900, "5eed", trace);
        EXPECT_EQ(ParseRecordingTrace(state), trace);
        EXPECT_EQ(ParseRunId(state), "5eed");
        EXPECT_EQ(ParseRecordingState(state), (LineRanges{{1, 5}}));
    }
    EXPECT_EQ(ParseRecordingTrace(SerializeRecordingState({{1, 5}}, 10, 900, "5eed")), RecordingTrace{})
        << "an older version's state has none";
    // Part is unquoted, Station has no closing quote, and Operator holds an invalid escape. Each
    // of these yields the empty trace.
    EXPECT_EQ(ParseRecordingTrace("[Recording]\nPart = P-17\nStation = \"open\nOperator = \"a\\q\"\n"),
              RecordingTrace{})
        << "entries that are no JSON strings are no trace";

    // As with the run id, a recovery save through MarkLinesSaved must keep the trace in the state
    // file.
    const std::string folder = test::TestFolder();
    const std::string name = "recording-2025-12-09_11-00-00-000Z.txt";
    const RecordingTrace trace{"P-17", "bench-3", "anna"};
    test::WriteFileBytes(folder + "/" + name, RecordingBytes(5));
    test::WriteFileBytes(folder + "/" + StateFileName(name),
                         SerializeRecordingState({}, 5, 0, "5eed", trace));
    ASSERT_EQ(MarkLinesSaved(folder, {{name, {{2, 3}}}}, fileCalls()), 0);
    EXPECT_EQ(ReadRecordingTrace(folder, name), trace) << "a recovery save keeps it";
    EXPECT_EQ(ReadRecordingTrace(folder, "recording-missing.txt"), RecordingTrace{});
}

// Only lines ended by CR LF after the header count as data sets. A line missing its final LF
// counts no more than one cut short. A missing file gives nullopt, while an empty file gives 0.
TEST(RecordedDataSetsTest, OnlyCompleteLinesAfterTheHeaderCount) {
    const std::string header =
        "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t[MinFilt] = "
        "N\t[MaxFilt] = N\t(1ms)\r\n";
    const std::string line = "1\t09.12.2025\t12:00:01\t250\t 1,5\t 1,0\t 2,0\t 1,2\t 1,8\r\n";
    const struct Case {
        const char* name;
        std::string bytes;
        std::int64_t dataSets;
    } cases[] = {
        {"empty file", "", 0},
        {"header only", header, 0},
        {"two lines", header + line + line, 2},
        {"two lines and a torn one", header + line + line + line.substr(0, 20), 2},
        {"a line torn between CR and LF", header + line + line.substr(0, line.size() - 1), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is rewritten for each case.
        const std::string path = test::IsolatedEnvironment::Root() + "/count.txt";
        test::WriteFileBytes(path, c.bytes);
        EXPECT_EQ(CountRecordedDataSets(test::IsolatedEnvironment::Root(), "count.txt"), c.dataSets);
    }
    EXPECT_EQ(CountRecordedDataSets(test::IsolatedEnvironment::Root(), "missing.txt"), std::nullopt);
}

// SetUp removes and recreates the folder, so each test starts with it empty. PutState writes the
// smallest state there is: the section and its SavedLines entry. Found reduces each unsaved
// recording to its name and ranges, in the order FindUnsavedRecordings returns them.
class UnsavedRecordingsTest : public testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void Put(const std::string& name, const std::string& bytes) { test::WriteFileBytes(folder + "/" + name, bytes); }
    void PutState(const std::string& recording, const std::string& savedLines) {
        Put(StateFileName(recording), "[Recording]\nSavedLines=" + savedLines + "\n");
    }
    std::vector<std::pair<std::string, LineRanges>> Found() {
        std::vector<std::pair<std::string, LineRanges>> found;
        for (const UnsavedRecording& r : FindUnsavedRecordings(folder))
            found.emplace_back(r.name, r.unsaved);
        return found;
    }
    std::string folder = test::IsolatedEnvironment::Root() + "/unsaved";
};

// With nothing saved, a offers 1-5. b is fully saved and is not listed. c has 6-15 saved out of 20
// lines and offers {1,5} and {16,20}. A recording with no state, one with no data lines, and a
// state whose recording is gone are all left out.
TEST_F(UnsavedRecordingsTest, EachRecordingOffersTheLinesItsStateLeavesUnsaved) {
    Put("recording-a.txt", RecordingBytes(5));
    PutState("recording-a.txt", "");
    Put("recording-b.txt", RecordingBytes(6));
    PutState("recording-b.txt", "1-6");
    Put("recording-c.txt", RecordingBytes(20));
    PutState("recording-c.txt", "6-15");
    Put("recording-d.txt", RecordingBytes(3)); // no state: an older version's, not offered
    Put("recording-e.txt", RecordingBytes(0));
    PutState("recording-e.txt", "");
    PutState("recording-gone.txt", "");
    const std::vector<std::pair<std::string, LineRanges>> expected = {
        {"recording-a.txt", {{1, 5}}},
        {"recording-c.txt", {{1, 5}, {16, 20}}},
    };
    EXPECT_EQ(Found(), expected);
}

// The state stores a line count and a byte size. a still has that size, so its 6 lines are taken
// as given, with 1-4 saved, leaving {5,6}. b has grown by one line since then, so it is counted
// again, as 7 lines with 1-6 saved, leaving {7,7}. After 5-6 of a are marked saved, its state
// still holds 6 lines and only b remains.
TEST_F(UnsavedRecordingsTest, SizeInTheStateCountsOnlyWhileTheRecordingIsUnchanged) {
    const std::string bytes = RecordingBytes(6);
    Put("recording-a.txt", bytes);
    // Closed with 6 lines, of which 1-4 saved.
    Put(StateFileName("recording-a.txt"), SerializeRecordingState({{1, 4}}, 6, static_cast<std::int64_t>(bytes.size())));
    Put("recording-b.txt", bytes + DataLine(7)); // grew after its state was written
    Put(StateFileName("recording-b.txt"), SerializeRecordingState({{1, 6}}, 6, static_cast<std::int64_t>(bytes.size())));
    const std::vector<std::pair<std::string, LineRanges>> expected = {
        {"recording-a.txt", {{5, 6}}},
        {"recording-b.txt", {{7, 7}}},
    };
    EXPECT_EQ(Found(), expected);
    // Marking lines saved keeps the size.
    ASSERT_EQ(MarkLinesSaved(folder, {{"recording-a.txt", {{5, 6}}}}, FileCalls::System()), 0);
    const auto size = ParseRecordedSize(*ReadOwnFile(folder, StateFileName("recording-a.txt"), 1000));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->lines, 6);
    EXPECT_EQ(Found().size(), 1u);
}

// A link to a file outside the folder, a link to a device, a FIFO, and a state that is a link are
// each skipped, so nothing is offered.
TEST_F(UnsavedRecordingsTest, OnlyPlainRegularFilesOfTheFolderAreRead) {
    const std::string outside = test::IsolatedEnvironment::Root() + "/outside.txt";
    test::WriteFileBytes(outside, RecordingBytes(23));
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/recording-link.txt").c_str()), 0);
    PutState("recording-link.txt", "");
    ASSERT_EQ(::symlink("/dev/zero", (folder + "/recording-zero.txt").c_str()), 0);
    PutState("recording-zero.txt", "");
    // A pipe nobody writes would block a plain open for ever.
    ASSERT_EQ(::mkfifo((folder + "/recording-fifo.txt").c_str(), 0600), 0);
    PutState("recording-fifo.txt", "");
    // A state that is a link to another file is not read either.
    Put("recording-real.txt", RecordingBytes(4));
    test::WriteFileBytes(test::IsolatedEnvironment::Root() + "/outside.saved", "[Recording]\nSavedLines=1-4\n");
    ASSERT_EQ(::symlink((test::IsolatedEnvironment::Root() + "/outside.saved").c_str(),
                        (folder + "/" + StateFileName("recording-real.txt")).c_str()),
              0);
    EXPECT_TRUE(Found().empty());

    // ReadOwnFile also refuses a name that climbs out with "..", a link, and a file over its size
    // limit. The limit includes its own value: 2000 bytes fail against 1000 and read against 2000.
    EXPECT_EQ(ReadOwnFile(folder, "../outside.txt", 1 << 20), std::nullopt);
    EXPECT_EQ(ReadOwnFile(folder, "recording-link.txt", 1 << 20), std::nullopt);
    Put("big.saved", std::string(2000, 'x'));
    EXPECT_EQ(ReadOwnFile(folder, "big.saved", 1000), std::nullopt);
    EXPECT_EQ(ReadOwnFile(folder, "big.saved", 2000), std::string(2000, 'x'));
}

TEST_F(UnsavedRecordingsTest, OwnFilesAreWrittenNeverThroughALink) {
    const std::string victim = test::IsolatedEnvironment::Root() + "/victim";
    test::WriteFileBytes(victim, "keep me");
    // The run record and a state file are both written through WriteOwnFile.
    for (const std::string& name : {std::string(kRunRecordFileName), StateFileName("recording-a.txt")}) {
        SCOPED_TRACE(name);
        fs::remove(folder + "/" + name);
        ASSERT_EQ(::symlink(victim.c_str(), (folder + "/" + name).c_str()), 0);
        // Writing over a link fails with EPERM, and the link's target keeps its bytes. Once the
        // link is removed, the same write succeeds and reads back.
        EXPECT_EQ(WriteOwnFile(folder, name, "new", FileCalls::System()), EPERM);
        EXPECT_EQ(test::ReadFileBytes(victim), "keep me");
        EXPECT_EQ(ReadOwnFile(folder, name, 100), std::nullopt);
        fs::remove(folder + "/" + name);
        EXPECT_EQ(WriteOwnFile(folder, name, "new", FileCalls::System()), 0);
        EXPECT_EQ(ReadOwnFile(folder, name, 100), "new");
    }
    // A name that climbs out of the folder fails with EINVAL, and nothing is written outside.
    EXPECT_EQ(WriteOwnFile(folder, "../escape", "x", FileCalls::System()), EINVAL);
    EXPECT_FALSE(fs::exists(test::IsolatedEnvironment::Root() + "/escape"));
}

// The record lists five files and says recording-b.txt has lines up to 4 saved. Adopting it gives
// b the unsaved lines {5,7}, c its lines {1,2}, and recording-a.txt no offer. The two names with
// "..", File4 and File5, are ignored. The record file is removed afterwards.
TEST_F(UnsavedRecordingsTest, OlderRunRecordBecomesStatesOnceAndUnsafeNamesAreIgnored) {
    Put("recording-a.txt", RecordingBytes(5));
    Put("recording-b.txt", RecordingBytes(7));
    Put("recording-c.txt", RecordingBytes(2));
    Put(std::string(kRunRecordFileName), "[LastRun]\nFiles=5\nFile1=recording-a.txt\nFile2=recording-b.txt\n"
                                         "File3=recording-c.txt\nFile4=../../../../etc/passwd\n"
                                         "File5=recording-/../../x.txt\n"
                                         "SavedFile=recording-b.txt\nSavedLines=4\n");
    AdoptLastRunRecord(folder, FileCalls::System());
    const std::vector<std::pair<std::string, LineRanges>> expected = {
        {"recording-b.txt", {{5, 7}}},
        {"recording-c.txt", {{1, 2}}},
    };
    EXPECT_EQ(Found(), expected);
    EXPECT_FALSE(fs::exists(folder + "/" + std::string(kRunRecordFileName)));

    // Damaged or planted records are read safely or not at all.
    for (const std::string& bytes : {std::string("\xff\xfe[LastRun\nFiles=99999999999\n"), std::string(3 << 20, 'x')}) {
        Put(std::string(kRunRecordFileName), bytes);
        AdoptLastRunRecord(folder, FileCalls::System());
        EXPECT_EQ(Found(), expected);
    }
    fs::remove(folder + "/" + std::string(kRunRecordFileName));
    // A record that is a link is removed as a link, with its target left alone; symlink_status
    // then finds nothing at the path.
    ASSERT_EQ(::symlink("/etc/passwd", (folder + "/" + std::string(kRunRecordFileName)).c_str()), 0);
    AdoptLastRunRecord(folder, FileCalls::System());
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/" + std::string(kRunRecordFileName))));
}

TEST_F(UnsavedRecordingsTest, RecoveredFileHoldsExactlyTheUnsavedLinesAndMarksThemSaved) {
    Put("recording-a.txt", RecordingBytes(6) + "7\t09.12.2025\t12:0"); // torn at the end
    PutState("recording-a.txt", "2-4");
    Put("recording-b.txt", RecordingBytes(3));
    PutState("recording-b.txt", "");
    std::string otherHeader = kHeader;
    otherHeader.replace(otherHeader.find("(1ms)"), 5, "(2ms)");
    Put("recording-c.txt", otherHeader + "\r\n" + DataLine(1));
    PutState("recording-c.txt", "");

    const RecoveryOffer offer{folder, FindUnsavedRecordings(folder)};
    EXPECT_EQ(offer.Count(), 3 + 3 + 1);
    const std::string path = test::IsolatedEnvironment::Root() + "/recovered.txt";
    const RecoverySave saved = SaveRecovered(offer, path);
    ASSERT_TRUE(saved.result) << saved.result.error;
    EXPECT_EQ(saved.dataSets, 7);
    EXPECT_TRUE(saved.stateWritten);
    // Replaces everything before the line's first TAB with the new number.
    const auto renumbered = [](const std::string& line, int number) {
        return std::to_string(number) + line.substr(line.find('\t'));
    };
    EXPECT_EQ(test::ReadFileBytes(path), kHeader + "\r\n" + DataLine(1) + renumbered(DataLine(5), 2) +
                                             renumbered(DataLine(6), 3) + renumbered(DataLine(1), 4) +
                                             renumbered(DataLine(2), 5) + renumbered(DataLine(3), 6));
    EXPECT_EQ(test::ReadFileBytes(test::IsolatedEnvironment::Root() + "/recovered_2.txt"),
              otherHeader + "\r\n" + DataLine(1));
    EXPECT_TRUE(Found().empty()) << "saved data sets are offered again";
}

TEST_F(UnsavedRecordingsTest, TheInstantsKeptBehindTheNumbersAreLeftOutOfTheRecoveredFile) {
    std::string bytes = kHeader + "\r\n";
    for (int i = 1; i <= 3; ++i) {
        std::string line = DataLine(i);
        bytes += line.insert(line.find('\t'), fmt::format(" 2025-12-09T12:00:01.{:03}+01:00", i));
    }
    Put("recording-a.txt", bytes);
    PutState("recording-a.txt", "2");
    const RecoveryOffer offer{folder, FindUnsavedRecordings(folder)};
    EXPECT_EQ(offer.Count(), 2);
    const std::string path = test::IsolatedEnvironment::Root() + "/recovered-instants.txt";
    const RecoverySave saved = SaveRecovered(offer, path);
    ASSERT_TRUE(saved.result) << saved.result.error;
    std::string third = DataLine(3);
    EXPECT_EQ(test::ReadFileBytes(path), kHeader + "\r\n" + DataLine(1) + third.replace(0, 1, "2"));
}

TEST_F(UnsavedRecordingsTest, FailedRecoverySaveKeepsTheOffer) {
    Put("recording-a.txt", RecordingBytes(3));
    PutState("recording-a.txt", "");
    const RecoveryOffer offer{folder, FindUnsavedRecordings(folder)};
    // The target's folder does not exist, so the save fails. No state is marked, and the recording
    // is still offered.
    const RecoverySave saved = SaveRecovered(offer, folder + "/missing/x.txt");
    EXPECT_FALSE(saved.result);
    EXPECT_EQ(Found().size(), 1u);
}

// Read as a recording, with complete lines only, the cut third line is dropped, giving 2 rows.
// Read as a plain data file, it is kept, giving 3 rows.
TEST(TornRecordingTest, LastLineCutInsideItsLastFieldDoesNotLoadFromARecording) {
    // All its TABs are there; the last value is cut short ("10," of "10,5").
    const std::string bytes = kHeader + "\r\n" + DataLine(1) + DataLine(2) +
                              "3\t09.12.2025\t12:00:01\t250\t 3,5\t 1,0\t 2,0\t 1,2\t 1,";
    // LOAD reads a file named as a recording (IsRecordingFileName) as complete lines only.
    const struct Case {
        const char* name;
        bool completeLinesOnly;
        std::int64_t rows;
    } cases[] = {
        {"a recording", true, 2},
        {"a data file may end without line end", false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test::IsolatedEnvironment::Root() + "/torn.txt";
        test::WriteFileBytes(path, bytes);
        DataFileReadOptions options;
        options.completeLinesOnly = c.completeLinesOnly;
        EXPECT_EQ(LoadDataFile(path, options).storedRows, c.rows);
    }
}

TEST(RecoveryMessageTest, SaysHowManyAreUnsavedAndWhere) {
    // The message names the total, with the singular for exactly one, then the folder, then one
    // line per file. a holds {1,10} and {13,14}, that is 10 + 2 = 12 data sets; b holds 5-7, that
    // is 3; together 15.
    EXPECT_EQ(RecoveryMessage({"/data/recordings", {{"recording-a.txt", {{1, 1}}}}}),
              "An earlier run ended with 1 data set not saved.\n"
              "They are kept in /data/recordings\nrecording-a.txt (1 data set)");
    EXPECT_EQ(RecoveryMessage({"/r", {{"recording-a.txt", {{1, 10}, {13, 14}}}, {"recording-b.txt", {{5, 7}}}}}),
              "An earlier run ended with 15 data sets not saved.\n"
              "They are kept in /r\nrecording-a.txt (12 data sets)\nrecording-b.txt (3 data sets)");
}

// One line per recording: from about 60 recordings the box's buttons were below the
// screen, and 25,000 made a box 32,767 pixels high.
TEST(RecoveryMessageTest, NamesTheFirstFewFilesAndCountsTheRest) {
    // The message has two opening lines and then at most five file lines. Six or more recordings
    // add one line, "… and N more", with N the count past the fifth: 25000 gives 24995. Each
    // recording here has one data set, so the total equals the recording count.
    const struct Case {
        int recordings;
        std::size_t lines; // of the message
        const char* last;
    } cases[] = {{5, 2 + 5, "recording-5.txt (1 data set)"},
                 {6, 2 + 5 + 1, "\u2026 and 1 more"},
                 {25000, 2 + 5 + 1, "\u2026 and 24995 more"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recordings);
        RecoveryOffer offer{"/r", {}};
        for (int k = 1; k <= c.recordings; ++k)
            offer.recordings.push_back({"recording-" + std::to_string(k) + ".txt", {{1, 1}}});
        const std::string text = RecoveryMessage(offer);
        // The number of lines is the number of newlines plus one.
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, c.lines);
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.last);
        EXPECT_NE(text.find("ended with " + std::to_string(c.recordings) + " data set"), std::string::npos);
    }
}

} // namespace
} // namespace kantrel
