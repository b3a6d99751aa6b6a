#include <gtest/gtest.h>

#include <filesystem>

#include "core/date_time.h"
#include "files/test_results_text.h"
#include "measure/format_value.h"
#include "support/fake_ports.h"
#include "support/measurement_fixture.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

TestResult MakeResult(int number, std::vector<float> curve, std::int64_t pre) {
    TestResult r;
    r.number = number;
    r.start = EncodeDateTime(CivilDateTime{2026, 12, 13, 10, 5, 7, 42});
    r.peak = 200;
    r.timeToPeakMs = 94;
    r.durationMs = static_cast<std::int64_t>(curve.size()) - pre - 1;
    r.mean = 105.25;
    r.end = TestEnd::StopLevel;
    r.curve = std::move(curve);
    r.preTriggerPoints = pre;
    return r;
}

class TestResultsTextTest : public testing::Test {
protected:
    void SetUp() override { test::UseIdentityParameters(); }
    test::PortsScope scope;
};

TEST_F(TestResultsTextTest, ResultLinesHoldEveryFigureAndLeaveMissingOnesEmpty) {
    TestResult broken = MakeResult(1, {0, 1, 2}, 1);
    broken.breakValue = 20;
    broken.drop = 90;
    broken.end = TestEnd::Break;
    broken.verdict = Verdict::High;
    const TestResult released = MakeResult(2, {0, 1, 2}, 1);
    const std::vector<TestResult> results{broken, released};
    const std::vector<std::string> lines = TestResultLines(results, "N", ",");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "Test\tDate\tTime\tms\tPeak [N]\tTime to peak (ms)\tBreak [N]\tDrop (%)\tDuration (ms)\t"
              "Mean [N]\tEnd\tVerdict");
    const std::string peak = FormatValue(200), mean = FormatValue(105.25);
    EXPECT_EQ(lines[1], "1\t13.12.2026\t10:05:07\t042\t" + peak + "\t94\t" + FormatValue(20) + "\t90,0\t1\t" +
                            mean + "\tbreak\tHIGH");
    // No break and no limits: the cells are there, empty.
    EXPECT_EQ(lines[2], "2\t13.12.2026\t10:05:07\t042\t" + peak + "\t94\t\t\t1\t" + mean + "\tstop level\t");
    EXPECT_EQ(TestResultLines({}, "", ".").front().substr(0, 17), "Test\tDate\tTime\tms");
}

TEST_F(TestResultsTextTest, CurvesLineUpAtTheStartWhateverTheirPreTrigger) {
    const std::vector<TestResult> results{MakeResult(1, {1, 2, 3}, 2), MakeResult(2, {7, 8, 9, 10}, 0)};
    const std::vector<std::string> lines = TestCurveLines(results);
    const auto v = [](double x) { return FormatValue(x); };
    const std::vector<std::string> expected{
        "ms\tTest 1\tTest 2", "-2\t" + v(1) + "\t", "-1\t" + v(2) + "\t", "0\t" + v(3) + "\t" + v(7),
        "1\t\t" + v(8),       "2\t\t" + v(9),       "3\t\t" + v(10),
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(TestCurveLines({}), std::vector<std::string>{"ms"});
}

TEST(TestResultsText, CurvesPathSitsBesideTheResults) {
    const struct {
        const char* results;
        const char* curves;
    } cases[] = {
        {"/tmp/run.txt", "/tmp/run-curves.txt"}, {"run.tsv", "run-curves.tsv"},
        {"/tmp/run", "/tmp/run-curves"},         {"/tmp/v1.2/run", "/tmp/v1.2/run-curves"},
        {"/tmp/.hidden", "/tmp/.hidden-curves"}, {"/a.b/c.d.txt", "/a.b/c.d-curves.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CurvesPathBeside(c.results), c.curves) << c.results;
}

TEST_F(TestResultsTextTest, SaveWritesResultsAndCurvesAndReportsAFolderThatIsNot) {
    const std::string folder = test::TestFolder();
    const std::vector<TestResult> results{MakeResult(1, {1, 2, 3}, 1)};
    ASSERT_TRUE(SaveTestSeries(folder + "/series.txt", results, "N", ","));
    EXPECT_EQ(test::ReadFileBytes(folder + "/series.txt").find("Test\tDate"), 0u);
    const std::string curves = test::ReadFileBytes(folder + "/series-curves.txt");
    EXPECT_EQ(curves.find("ms\tTest 1\r\n-1\t"), 0u) << curves;

    const SaveResult failed = SaveTestSeries(folder + "/missing/series.txt", results, "N", ",");
    EXPECT_FALSE(failed);
    EXPECT_NE(failed.error.find("series.txt"), std::string::npos) << failed.error;
}

} // namespace
} // namespace kantrel
