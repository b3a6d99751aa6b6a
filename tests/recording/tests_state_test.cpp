// Tests kept like data sets: a tests file the window writes has a state of which tests
// are saved; the tests an ended run left unsaved are read back from their lines, offered
// with the data sets, saved beside them and then not offered again.

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

#include "core/date_time.h"
#include "core/json_text.h"
#include "files/test_results_text.h"
#include "recording/outbox_position.h"
#include "recording/recording_recovery.h"
#include "recording/recording_retention.h"
#include "recording/tests_file.h"
#include "recording/tests_state.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;

// A test with every field set. Its start second equals number and its milliseconds are 250, so the
// start of a read-back test shows which test it was.
TestResult PullTest(int number) {
    TestResult r;
    r.number = number;
    r.start = EncodeDateTime({2025, 12, 9, 12, 0, number, 250});
    r.peak = 812.5;
    r.timeToPeakMs = 1200;
    r.breakValue = 390.0;
    r.drop = 52.0;
    r.durationMs = 1201;
    r.mean = 405.2;
    r.verdict = Verdict::Pass;
    r.end = TestEnd::Break;
    r.evaluation.average = 401.3;
    r.evaluation.minimum = 380.2;
    r.evaluation.maximum = 420.9;
    r.evaluation.peaksCount = 12;
    r.evaluation.peaksMedian = 415.0;
    r.evaluation.peaksMean = 414.2;
    return r;
}

// Writes a test line in the given unit, N by default, with the fixed options the tests here use.
std::string Line(const TestResult& r, std::string_view unit = "N") {
    return TestResultJson(r, {unit, ",", true, 3600});
}

// The figures a Tests Save writes: what the line gives back must write the same table.
std::string ResultCells(const TestResult& r) {
    std::string cells;
    for (const std::string& cell : TestResultCells(r, ",", TestColumns{true, true, true}))
        cells += cell + "|";
    return cells;
}

TEST(TestResultJsonTest, ALineGivesBackTheTestItWasWrittenFromWithoutItsCurve) {
    TestResult interrupted = PullTest(2);
    // Resetting break, drop and verdict and emptying the evaluation gives a line whose optional
    // fields are absent. They must come back absent, not as zeros.
    interrupted.breakValue.reset();
    interrupted.drop.reset();
    interrupted.verdict.reset();
    interrupted.end = TestEnd::Interrupted;
    interrupted.evaluation = {};
    interrupted.evaluation.peaksCount = 0;
    TestResult named = PullTest(3);
    // Quotes, a TAB and a non-ASCII letter must pass through the line's escaping unchanged.
    named.part = "A-17 \"left\"\tÖse";
    named.evaluation.peakPerWidth = 54.17;
    named.evaluation.averagePerWidth = 26.75;
    named.verdict = Verdict::Low;
    const struct Case {
        const char* name;
        TestResult test;
        std::string unit;
    } cases[] = {{"broken, judged", PullTest(1), "N"},
                 {"interrupted: no break, no verdict, no figures", interrupted, "kN"},
                 {"a part with quotes, a TAB and an umlaut, figures per width", named, "lbf"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestResult withCurve = c.test;
        // The curve is added before writing and must not come back, because the line carries no
        // curve.
        withCurve.curve = {1.0f, 2.0f};
        const std::optional<ParsedTestJson> parsed = ParseTestResultJson(Line(withCurve, c.unit));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->unit, c.unit);
        EXPECT_EQ(ResultCells(parsed->result), ResultCells(c.test));
        EXPECT_EQ(parsed->result.part, c.test.part);
        EXPECT_EQ(parsed->result.verdict, c.test.verdict);
        EXPECT_EQ(parsed->result.end, c.test.end);
        EXPECT_TRUE(parsed->result.curve.empty());
        // Writing the parsed test again gives the same line, so nothing is lost or changed on the
        // way.
        EXPECT_EQ(Line(parsed->result, c.unit), Line(c.test, c.unit)) << "the same line again";
    }
}

// A test ended by hand that an earlier version wrote with a verdict reads back without it:
// a cut test never passes, also when it is offered again.
TEST(TestResultJsonTest, ACutTestReadsBackWithoutAVerdict) {
    TestResult byHand = PullTest(4);
    byHand.breakValue.reset();
    byHand.drop.reset();
    byHand.end = TestEnd::ByHand;
    // A verdict is set on a test ended by hand, and the parser is expected to drop it.
    byHand.verdict = Verdict::Pass;
    const std::optional<ParsedTestJson> parsed = ParseTestResultJson(Line(byHand));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->result.end, TestEnd::ByHand);
    EXPECT_FALSE(parsed->result.verdict);
}

TEST(TestResultJsonTest, ALineThatIsNoWholeTestGivesNone) {
    const std::string good = Line(PullTest(1));
    // Each line differs from a good one in one way. The variants are a cut-short line, extra
    // bytes, another type, an end the parser does not know ("break" made "fell"), month 13, a
    // value that opens a string, and a line with only its type.
    const std::string cases[] = {
        "",
        good.substr(0, good.size() - 10),                                     // torn
        good + "x",                                                           // trailing bytes
        "{\"type\":\"dataset\"" + good.substr(good.find(',')),                // another type
        std::string(good).replace(good.find("break\",\"unit"), 5, "fell"),    // no known end
        std::string(good).replace(good.find("2025-12-09"), 10, "2025-13-09"), // no date
        std::string(good).replace(good.find("\"peak\":"), 7, "\"peak\":\""),  // an open string
        "{\"type\":\"test\"}",
    };
    for (const std::string& line : cases) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(ParseTestResultJson(line));
    }
}

class KeptTestsTest : public testing::Test {
protected:
    // Each test makes the folder under the isolated root and removes it afterwards.
    KeptTestsTest() { fs::create_directories(folder); }
    ~KeptTestsTest() override { fs::remove_all(folder); }

    // A tests file of an ended run with its state: `saved` as the state keeps it (nullopt: no state).
    void PutTests(const std::string& name, const std::vector<std::string>& lines,
                  std::optional<std::string> saved = std::string()) {
        std::string bytes;
        for (const std::string& line : lines)
            bytes += line + "\n";
        test::WriteFileBytes(folder + "/" + name, bytes);
        if (saved)
            test::WriteFileBytes(folder + "/" + TestsStateFileName(name),
                                 "[Recording]\nSavedLines=" + *saved + "\n");
    }
    // Keeps only the lines of the named file, in the order FindUnsavedTests gives them.
    std::vector<std::int64_t> OfferedLines(const std::string& name) const {
        std::vector<std::int64_t> lines;
        for (const UnsavedTest& test : FindUnsavedTests(folder))
            if (test.where.file == name)
                lines.push_back(test.where.line);
        return lines;
    }

    std::string folder = test::IsolatedEnvironment::Root() + "/recordings";
    // By their names, kOlder starts earlier than kTests, and the ordering test relies on that.
    const std::string kTests = "recording-2025-12-09_11-00-05-000Z.tests";
    const std::string kOlder = "recording-2025-12-09_10-00-00-000Z.tests";
};

TEST_F(KeptTestsTest, WhatAnEndedRunLeftUnsavedIsOffered) {
    const std::string a = Line(PullTest(1)), b = Line(PullTest(2)), c = Line(PullTest(3));
    const struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::optional<std::string> saved;
        std::vector<std::int64_t> offered;
    } cases[] = {
        {"a crashed run's tests", {a, b, c}, "", {1, 2, 3}},
        {"those a save wrote are not", {a, b, c}, "1-2", {3}},
        {"all saved", {a, b, c}, "1-3", {}},
        {"a damaged line is skipped, the others offered", {a, "{\"type\":\"test\",\"numb", c}, "", {1, 3}},
        {"a state claiming lines the file has not counts nothing", {a, b}, "1-5", {1, 2}},
        {"a tests file without a state is never offered", {a, b}, std::nullopt, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        PutTests(kTests, test.lines, test.saved);
        EXPECT_EQ(OfferedLines(kTests), test.offered);
    }
}

TEST_F(KeptTestsTest, TheTestsComeBackOldestFirstWithTheirFigures) {
    PutTests(kTests, {Line(PullTest(7), "kN")});
    PutTests(kOlder, {Line(PullTest(1)), Line(PullTest(2))}, "1");
    const std::vector<UnsavedTest> offered = FindUnsavedTests(folder);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].where, (TestLine{folder, kOlder, 2}));
    EXPECT_EQ(offered[0].result.number, 2);
    // Each test carries the unit of its own line: N from the default, and kN for test 7.
    EXPECT_EQ(offered[0].unit, "N");
    EXPECT_EQ(offered[1].where, (TestLine{folder, kTests, 1}));
    EXPECT_EQ(offered[1].result.number, 7);
    EXPECT_EQ(offered[1].unit, "kN");
    // PullTest(7) starts at second 7, so this checks that the start survived the file.
    EXPECT_EQ(DecodeDateTime(offered[1].result.start).second, 7);
}

// Each case makes the one tests file unfit after a first look has offered it, so its absence
// afterwards is due to the case.
TEST_F(KeptTestsTest, FilesThatAreNoLeftoverOfOursAreNotOffered) {
    // Each makes the case in the folder; a descriptor it returns is held during the look.
    using Make = std::function<int(const std::string& tests, const std::string& state)>;
    const struct Case {
        const char* name;
        Make make;
    } cases[] = {
        {"still locked by a running program",
         [](const std::string& tests, const std::string&) {
             // A second open that takes an exclusive lock and holds it through the look, as a
             // program still writing would.
             const int writer = ::open(tests.c_str(), O_WRONLY | O_CLOEXEC);
             EXPECT_EQ(::flock(writer, LOCK_EX), 0);
             return writer;
         }},
        {"the tests file is a link",
         [](const std::string& tests, const std::string&) {
             // The tests file is moved aside and a link put at its name. Its content is unchanged,
             // but a link is not taken for a leftover.
             fs::rename(tests, tests + ".elsewhere");
             fs::create_symlink(tests + ".elsewhere", tests);
             return -1;
         }},
        {"the state is a link",
         [](const std::string&, const std::string& state) {
             fs::rename(state, state + ".elsewhere");
             fs::create_symlink(state + ".elsewhere", state);
             return -1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        PutTests(kTests, {Line(PullTest(1))});
        // The baseline: the plain file is offered before the case changes it.
        ASSERT_EQ(FindUnsavedTests(folder).size(), 1u);
        const int held = c.make(folder + "/" + kTests, folder + "/" + TestsStateFileName(kTests));
        EXPECT_TRUE(FindUnsavedTests(folder).empty());
        // The writer's descriptor is closed only after the look, which releases its lock.
        if (held >= 0)
            ::close(held);
    }
}

// The window's tests file is made with its state before its first line; a recorder's is not.
TEST_F(KeptTestsTest, TheWindowsTestsFileIsMadeWithItsStateAndItsLinesCount) {
    // A Tracked record keeps a state for its tests file, while a record with State::None makes
    // none.
    for (const TestsRecord::State state : {TestsRecord::State::Tracked, TestsRecord::State::None}) {
        const bool tracked = state == TestsRecord::State::Tracked;
        SCOPED_TRACE(tracked ? "tracked" : "not tracked");
        fs::remove_all(folder);
        std::string stateThere = "not asked";
        TestsRecord record(folder,
                           {.started =
                                [&](const std::string& recordingName) {
                                    const std::string name =
                                        OutboxSourceName(recordingName, OutboxKind::Tests);
                                    stateThere =
                                        fs::exists(folder + "/" + TestsStateFileName(name)) ? "yes" : "no";
                                }},
                           state);
        ASSERT_TRUE(record.Add(Line(PullTest(1))));
        ASSERT_TRUE(record.Add(Line(PullTest(2))));
        EXPECT_EQ(stateThere, tracked ? "yes" : "no");
        EXPECT_EQ(record.Lines(), 2);
        const std::string name = record.FileName();
        // While the record holds its file open, its tests are not offered.
        EXPECT_TRUE(FindUnsavedTests(folder).empty()) << "still written";
        record.Close();
        // After Close the tracked file's two lines are offered. Without a state, nothing is
        // offered.
        EXPECT_EQ(FindUnsavedTests(folder).size(), tracked ? 2u : 0u);
        if (!tracked)
            continue;
        ASSERT_EQ(MarkTestsSaved(std::vector<TestLine>{{folder, name, 2}, {}}), 0);
        EXPECT_EQ(OfferedLines(name), (std::vector<std::int64_t>{1}));
    }
}

TEST_F(KeptTestsTest, TheMessageCountsDataSetsAndTests) {
    PutTests(kTests, {Line(PullTest(1)), Line(PullTest(2))});
    const std::vector<UnsavedTest> two = FindUnsavedTests(folder);
    // A list holding only the first test, for the singular wording.
    const std::vector<UnsavedTest> one(two.begin(), two.begin() + 1);
    const std::vector<UnsavedRecording> sixDataSets{{"recording-2025-12-09_11-00-00-000Z.txt", {{1, 6}}}};
    const struct Case {
        const char* name;
        RecoveryOffer offer;
        std::string first;
        std::string last;
    } cases[] = {
        {"data sets only",
         {folder, sixDataSets},
         "An earlier run ended with 6 data sets not saved.",
         "recording-2025-12-09_11-00-00-000Z.txt (6 data sets)"},
        {"both",
         {folder, sixDataSets, kUnlimitedRecordingReadBytes, two},
         "An earlier run ended with 6 data sets and 2 tests not saved.",
         kTests + " (2 tests)"},
        {"one test only",
         {folder, {}, kUnlimitedRecordingReadBytes, one},
         "An earlier run ended with 1 test not saved.",
         kTests + " (1 test)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the message's first line (the totals) and its last line (the last file listed, with
        // its count) are checked.
        const std::string text = RecoveryMessage(c.offer);
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first);
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.last);
    }
}

TEST_F(KeptTestsTest, SaveWritesTheTestsBesideTheDataSetsOrAloneAndTheyAreNotOfferedAgain) {
    const std::string recording = "recording-2025-12-09_11-00-00-000Z.txt";
    const std::string header = "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N";
    const struct Case {
        const char* name;
        bool withDataSets;
        std::string testsFile; // where the tests go
    } cases[] = {{"with data sets: beside the data file", true, "kept-tests.txt"},
                 {"tests alone: the chosen file", false, "kept.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Three lines, the middle one damaged and the third in kN, with a state that has nothing
        // saved. This gives two tests to save, in two units.
        PutTests(kTests, {Line(PullTest(1)), "damaged", Line(PullTest(3), "kN")}, "");
        if (c.withDataSets) {
            // A recording with one data line and a state with nothing saved adds one data set to
            // the offer.
            test::WriteFileBytes(folder + "/" + recording,
                                 header + "\r\n1\t09.12.2025\t12:00:00\t001\t5,0\r\n");
            test::WriteFileBytes(folder + "/" + StateFileName(recording), "[Recording]\nSavedLines=\n");
        }
        const RecoveryOffer offer{folder, FindUnsavedRecordings(folder), kUnlimitedRecordingReadBytes,
                                  FindUnsavedTests(folder)};
        // With data sets, the tests go beside the data file as kept-tests.txt. Without them, the
        // tests go into kept.txt itself.
        const RecoverySave saved = SaveRecovered(offer, folder + "/kept.txt");
        ASSERT_TRUE(saved.result) << saved.result.error;
        EXPECT_TRUE(saved.stateWritten);
        EXPECT_EQ(saved.tests, 2);
        EXPECT_EQ(saved.dataSets, c.withDataSets ? 1 : 0);
        // A table for each unit, as Tests Save writes it.
        const std::string testsPath = folder + "/" + c.testsFile;
        // The kN table goes to a second file, named by swapping the ".txt" at the end of the tests
        // path for "_2.txt". For example, kept-tests.txt gives kept-tests_2.txt.
        const std::string second = testsPath.substr(0, testsPath.size() - 4) + "_2.txt";
        EXPECT_EQ(saved.paths.back(), second);
        const std::string table = test::ReadFileBytes(testsPath);
        // The table's first line is the header that TestResultLines writes for N.
        EXPECT_EQ(table.substr(0, table.find("\r\n")),
                  TestResultLines({}, "N", ",", TestColumns{false, true})[0]);
        EXPECT_NE(table.find("\r\n1\t"), std::string::npos) << table;
        EXPECT_NE(test::ReadFileBytes(second).find("[kN]"), std::string::npos);
        // No curves folder appears, since the tests came from lines that carry no curves.
        EXPECT_FALSE(fs::exists(folder + "/kept-tests-curves")) << "no curves to save";
        // Once saved, neither the tests nor the data set are offered again.
        EXPECT_TRUE(FindUnsavedTests(folder).empty());
        EXPECT_TRUE(FindUnsavedRecordings(folder).empty()) << "the tests' state is no recording's";
    }
}

TEST_F(KeptTestsTest, TheStateGoesWithItsTestsFile) {
    PutTests(kTests, {Line(PullTest(1))});
    // The file is set back 40 days, beyond the keepDays of 1 in the limits below, where maxBytes
    // is 0.
    fs::last_write_time(folder + "/" + kTests,
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));
    // The expected count is 1, while both the tests file and its state are expected to be gone.
    EXPECT_EQ(TrimRecordings(folder, RetentionLimits{0, 1, false}, {}), 1);
    EXPECT_FALSE(fs::exists(folder + "/" + kTests));
    EXPECT_FALSE(fs::exists(folder + "/" + TestsStateFileName(kTests)));
}

} // namespace
} // namespace kantrel
