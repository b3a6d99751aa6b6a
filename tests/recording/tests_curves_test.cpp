// The curves kept beside the window's tests file: every reading reads back as it was, a
// line that is not a whole curve is refused, the curve is on the disk before its test,
// and a test is only ever given its own curve; retention counts and removes them with
// their tests file.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <unistd.h>

#include "recording/recording_retention.h"
#include "recording/tests_curves.h"
#include "recording/tests_file.h"
#include "recording/tests_state.h"
#include "support/file_writers.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;

TestResult TestWithCurve(int number, std::vector<float> curve, std::int64_t preTrigger = 1) {
    TestResult result;
    result.number = number;
    result.curve = std::move(curve);
    result.preTriggerPoints = preTrigger;
    return result;
}

bool SameReadings(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
            return false;
    return true;
}

TEST(TestsCurvesText, EveryReadingReadsBackAsItWas) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct Case {
        const char* name;
        std::vector<float> curve;
        std::int64_t preTrigger;
    } cases[] = {
        {"one reading, no pre-trigger", {812.5f}, 0},
        {"fractions no decimal text holds exactly", {0.1f, 1.0f / 3.0f, -2.7182817f, 1e-7f, 3.4e38f}, 2},
        {"a reading that was no number", {0.0f, nan, -0.0f}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = CurveLine(7, TestWithCurve(3, c.curve, c.preTrigger));
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const std::optional<KeptCurve> read = ParseCurveLine(line);
        ASSERT_TRUE(read) << line;
        EXPECT_EQ(read->testLine, 7);
        EXPECT_EQ(read->testNumber, 3);
        EXPECT_EQ(read->preTriggerPoints, c.preTrigger);
        EXPECT_TRUE(SameReadings(read->points, c.curve)) << line;
    }
}

TEST(TestsCurvesText, ALineThatIsNoWholeCurveIsRefused) {
    const struct Case {
        const char* name;
        std::string line;
    } cases[] = {
        {"cut short", "2 2 1 3 0.5 1.5"},
        {"a reading more than counted", "2 2 1 3 0.5 1.5 2.5 3.5"},
        {"a reading that is no number", "2 2 1 3 0.5 x 2.5"},
        {"a trailing blank", "2 2 1 3 0.5 1.5 2.5 "},
        {"two blanks", "2 2 1 3 0.5  1.5 2.5"},
        {"no readings", "2 2 0 0"},
        {"the pre-trigger is the whole curve", "2 2 3 3 0.5 1.5 2.5"},
        {"line 0", "0 2 1 3 0.5 1.5 2.5"},
        {"a count beyond the longest test", "2 2 1 99999999999 0.5"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ParseCurveLine(c.line));
    }
    EXPECT_TRUE(ParseCurveLine("2 2 1 3 0.5 1.5 2.5")) << "the whole line the cases are cut from";
}

class TestsCurvesFileTest : public testing::Test {
protected:
    // The tests of the folder's one tests file as the recovery offers them.
    std::vector<UnsavedTest> Offered() const { return FindUnsavedTests(folder); }
    std::string folder = test::TestFolder() + "/recordings";
    std::vector<std::string> problems;
    TestsRecord record{
        folder,
        {.started = {}, .failed = [this](const std::string& problem) { problems.push_back(problem); }},
        TestsRecord::State::Tracked};
};

std::string TestJson(int number) {
    return "{\"type\":\"test\",\"number\":" + std::to_string(number) +
           ",\"start\":\"2025-12-09T12:00:00.001+01:00\",\"peak\":1.0,\"timeToPeakMs\":1,\"break\":null,"
           "\"drop\":null,\"durationMs\":2,\"mean\":0.5,\"end\":\"stop level\",\"unit\":\"N\"}";
}

TEST_F(TestsCurvesFileTest, EachTestsCurveIsOnTheDiskBeforeItsLineAndComesBackWithIt) {
    const TestResult first = TestWithCurve(1, {0.0f, 1.5f, 2.25f});
    const TestResult second = TestWithCurve(2, {0.0f, 0.125f, 812.5f, 3.0f}, 2);
    ASSERT_TRUE(record.Add(TestJson(1), &first));
    ASSERT_TRUE(record.Add(TestJson(2), &second));
    EXPECT_EQ(problems, std::vector<std::string>{});
    const std::string curves = folder + "/" + TestsCurvesFileName(record.FileName());
    EXPECT_EQ(test::ReadFileBytes(curves), std::string(kTestsCurvesFirstLine) + "\n" + CurveLine(1, first) +
                                               "\n" + CurveLine(2, second) + "\n");
    EXPECT_EQ(fs::status(curves).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    record.Close();

    const std::vector<UnsavedTest> offered = Offered();
    ASSERT_EQ(offered.size(), 2u);
    const std::vector<KeptCurve> kept = ReadKeptCurves(offered);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].points, first.curve);
    EXPECT_EQ(kept[1].points, second.curve);
    EXPECT_EQ(kept[1].preTriggerPoints, 2);
}

// A curve that could not be written is said, and its test is still kept (without it). A
// test line that could not be written leaves its curve behind under the line number the
// next test gets: that test is given its own curve, or none, never the other's.
TEST_F(TestsCurvesFileTest, AFailedWriteNeverGivesATestAnotherTestsCurve) {
    enum class Fail { Nothing, Curve, TestLine } fail = Fail::Nothing;
    test::InstalledFileCalls installed(FileCalls::System());
    installed.calls().write = [&fail](int fd, const void* data, std::size_t size) -> ssize_t {
        const char first = size > 0 ? *static_cast<const char*>(data) : '\0';
        const bool curve = first >= '0' && first <= '9';
        if ((fail == Fail::Curve && curve) || (fail == Fail::TestLine && first == '{')) {
            fail = Fail::Nothing;
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    std::vector<TestResult> tests;
    for (int number = 1; number <= 5; ++number)
        tests.push_back(TestWithCurve(number, {0.0f, static_cast<float>(number)}));
    const struct Step {
        Fail fail;
        bool kept;
    } steps[] = {
        {Fail::Nothing, true},   // line 1
        {Fail::TestLine, false}, // its curve stays, as line 2's
        {Fail::Curve, true},     // line 2 is test 3, whose curve is not written
        {Fail::Nothing, true},   // line 3: writing works again
        {Fail::Curve, true},     // line 4, without its curve
    };
    for (std::size_t k = 0; k < tests.size(); ++k) {
        fail = steps[k].fail;
        EXPECT_EQ(record.Add(TestJson(tests[k].number), &tests[k]), steps[k].kept) << k;
    }
    ASSERT_EQ(problems.size(), 2u) << "once until writing works again";
    EXPECT_NE(problems[0].find("cannot write to " + folder + "/" + record.FileName()), std::string::npos);
    EXPECT_NE(problems[1].find("cannot write to " + folder + "/" + TestsCurvesFileName(record.FileName())),
              std::string::npos)
        << problems[1];
    record.Close();

    const std::vector<UnsavedTest> offered = Offered();
    ASSERT_EQ(offered.size(), 4u);
    const std::vector<KeptCurve> kept = ReadKeptCurves(offered);
    const struct Expected {
        int number;
        std::vector<float> curve;
    } expected[] = {{1, tests[0].curve}, {3, {}}, {4, tests[3].curve}, {5, {}}};
    for (std::size_t k = 0; k < offered.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(offered[k].result.number, expected[k].number);
        EXPECT_EQ(kept[k].points, expected[k].curve);
    }
}

TEST_F(TestsCurvesFileTest, RetentionCountsTheCurvesWithTheirTestsAndRemovesThem) {
    const TestResult big = TestWithCurve(1, std::vector<float>(20000, 123.456f));
    ASSERT_TRUE(record.Add(TestJson(1), &big));
    const std::string tests = folder + "/" + record.FileName();
    const std::string curves = folder + "/" + TestsCurvesFileName(record.FileName());
    record.Close();
    ASSERT_LT(fs::file_size(tests), 1000u);
    ASSERT_GT(fs::file_size(curves), 100000u);

    // Only the curves take the folder over its size.
    EXPECT_EQ(TrimRecordings(folder, {.maxBytes = 50000, .keepDays = 0, .keepUnpublished = false}, {}), 1);
    EXPECT_FALSE(fs::exists(tests));
    EXPECT_FALSE(fs::exists(curves));
    EXPECT_FALSE(fs::exists(folder + "/" + TestsStateFileName(fs::path(tests).filename().string())));
}

} // namespace
} // namespace kantrel
