/*
 * Checks how a series of test results turns into text: the TAB table of Copy and Save with its
 * optional part, evaluation, per-width and judgement columns, the JSON line of a test and of a
 * published test, the figures per width, and Save with the folder of curves beside the results.
 * MakeResult builds every result from the same date, peak, time to peak and mean, so expected
 * texts differ only in what a case changes. Each fixture test calls test::UseIdentityParameters
 * first and holds a test::PortsScope, and the curves saved are read back with LoadDataFile.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/date_time.h"
#include "core/value_text.h"
#include "files/data_file_reader.h"
#include "files/test_results_text.h"
#include "measure/format_value.h"
#include "support/fake_ports.h"
#include "support/measurement_fixture.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

// The duration is the readings after the pre-trigger ones, less one: a curve {0, 1, 2} with one
// pre-trigger point gives 3 - 1 - 1 = 1 ms, the "1" of the duration cells and "durationMs":1
// below.
TestResult MakeResult(int number, std::vector<float> curve, std::int64_t pre) {
    TestResult r;
    r.number = number;
    // The last field, 42, is the milliseconds: the table writes it as the "042" cell and the JSON
    // as ".042".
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
    // The header and one line per result.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "Test\tDate\tTime\tms\tPeak [N]\tTime to peak (ms)\tBreak [N]\tDrop (%)\tDuration (ms)\t"
              "Mean [N]\tEnd\tVerdict");
    const std::string peak = FormatValue(200), mean = FormatValue(105.25);
    // The drop of 90 shows with the separator given, "90,0", while the figures of force go through
    // FormatValue; the End and Verdict cells read "break" and "HIGH".
    EXPECT_EQ(lines[1], "1\t13.12.2026\t10:05:07\t042\t" + peak + "\t94\t" + FormatValue(20) + "\t90,0\t1\t" +
                            mean + "\tbreak\tHIGH");
    // No break and no limits: the cells are there, empty.
    EXPECT_EQ(lines[2], "2\t13.12.2026\t10:05:07\t042\t" + peak + "\t94\t\t\t1\t" + mean + "\tstop level\t");
    // An empty series still gives its header; its first 17 characters are the cells Test, Date,
    // Time and ms with their TABs.
    EXPECT_EQ(TestResultLines({}, "", ".").front().substr(0, 17), "Test\tDate\tTime\tms");
}

// The part under test gets a column after the number, in the window's Copy and Save, only
// when a test of the series names one; a part cannot split the line.
TEST_F(TestResultsTextTest, PartColumnOnlyWhenATestOfTheSeriesNamesItsPart) {
    const std::string folder = test::TestFolder();
    TestResult named = MakeResult(1, {0, 1, 2}, 1);
    // TAB, CR and LF each become a space in the cell, so the part reads "A-17 lot 4" followed by
    // two spaces and the line keeps its cells.
    named.part = "A-17\tlot 4\r\n";
    const TestResult unnamed = MakeResult(2, {0, 1, 2}, 1);
    const std::string header = "Test\tPart\tDate\tTime\tms\tPeak [N]";
    struct Case {
        const char* name;
        std::vector<TestResult> series;
        std::vector<std::string> starts; // of the header and each line
    } cases[] = {
        {"one test names a part",
         {named, unnamed},
         {header, "1\tA-17 lot 4  \t13.12.2026", "2\t\t13.12.2026"}},
        {"no test names a part", {unnamed}, {"Test\tDate\tTime", "2\t13.12.2026"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // AnyPartNamed chooses the Part column for the whole series, so the unnamed test gets an
        // empty cell in it.
        const std::vector<std::string> lines = TestResultLines(c.series, "N", ",", AnyPartNamed(c.series));
        ASSERT_EQ(lines.size(), c.starts.size());
        for (std::size_t k = 0; k < lines.size(); ++k) {
            EXPECT_TRUE(lines[k].starts_with(c.starts[k])) << lines[k];
            // Every line has the header's cells; the verdict stays last.
            EXPECT_EQ(std::count(lines[k].begin(), lines[k].end(), '\t'), AnyPartNamed(c.series) ? 12 : 11);
        }
        // Save makes the same choice: the saved file starts with this case's header.
        ASSERT_TRUE(SaveTestSeries(folder + "/series.txt", c.series, "N", ","));
        EXPECT_EQ(test::ReadFileBytes(folder + "/series.txt").find(c.starts[0]), 0u);
    }
    // Header and single lines made apart agree only with the same choice: the default is none.
    EXPECT_EQ(TestResultLines({&named, 1}, "N", ",").back().find("A-17"), std::string::npos);
}

TEST_F(TestResultsTextTest, JsonObjectHasPlainNumbersNullsForWhatIsMissingAndTheVerdictOnlyWhenAsked) {
    TestResult broken = MakeResult(7, {0, 1, 2}, 1);
    broken.breakValue = 20;
    broken.drop = 90;
    broken.end = TestEnd::Break;
    broken.verdict = Verdict::High;
    const TestResult released = MakeResult(8, {0, 1, 2}, 1);
    TestResult named = released;
    named.part = "A-17 \"left\"";
    TestResult evaluated = released;
    // In the order the expected JSON shows: average, minimum, maximum, peaks count, peaks median,
    // peaks mean, peak per width, average per width, and an empty reason.
    evaluated.evaluation = {101.5, 98, 105, 3, 104.25, 104, 20, 10.15, ""};
    TestResult peakless = evaluated;
    peakless.evaluation.peaksCount = 0;
    // Without peaks and without a width, the median and mean are null and the per-width keys are
    // left out altogether, as the last case shows.
    peakless.evaluation.peaksMedian = peakless.evaluation.peaksMean = std::nullopt;
    peakless.evaluation.peakPerWidth = std::nullopt;
    peakless.evaluation.averagePerWidth = std::nullopt;
    // The context's 3600 seconds give the +01:00 offset; the start keeps its milliseconds.
    const std::string start = "\"start\":\"2026-12-13T10:05:07.042+01:00\"";
    // A test without the evaluation's figures (its window too short).
    const std::string none = ",\"average\":null,\"minimum\":null,\"maximum\":null,\"peaks_count\":null,"
                             "\"peaks_median\":null,\"peaks_mean\":null";
    struct Case {
        const char* name;
        const TestResult& result;
        // Filled as unit, decimal separator, whether there are limits (only then is "verdict"
        // written, null for a test without one) and the offset in seconds.
        TestJsonContext context;
        std::string json;
    } cases[] = {
        {"broken, judged",
         broken,
         {"N", ",", true, 3600},
         "{\"type\":\"test\",\"number\":7," + start +
             ",\"peak\":200.0,\"timeToPeakMs\":94,\"break\":20.0,"
             "\"drop\":90.0,\"durationMs\":1,\"mean\":105.3,\"verdict\":\"HIGH\",\"end\":\"break\",\"unit\":"
             "\"N\"" +
             none + "}"},
        {"released, limits but no verdict",
         released,
         {"N", ",", true, 3600},
         "{\"type\":\"test\",\"number\":8," + start +
             ",\"peak\":200.0,\"timeToPeakMs\":94,\"break\":null,"
             "\"drop\":null,\"durationMs\":1,\"mean\":105.3,\"verdict\":null,\"end\":\"stop "
             "level\",\"unit\":\"N\"" +
             none + "}"},
        {"no limits, a unit to escape",
         broken,
         {"k\"N", ",", false, 3600},
         "{\"type\":\"test\",\"number\":7," + start +
             ",\"peak\":200.0,\"timeToPeakMs\":94,\"break\":20.0,"
             "\"drop\":90.0,\"durationMs\":1,\"mean\":105.3,\"end\":\"break\",\"unit\":\"k\\\"N\"" +
             none + "}"},
        {"a part named: after the other fields",
         named,
         {"N", ",", false, 3600},
         "{\"type\":\"test\",\"number\":8," + start +
             ",\"peak\":200.0,\"timeToPeakMs\":94,\"break\":null,"
             "\"drop\":null,\"durationMs\":1,\"mean\":105.3,\"end\":\"stop level\",\"unit\":\"N\","
             "\"part\":\"A-17 \\\"left\\\"\"" +
             none + "}"},
        {"evaluated with a width: the figures, then the two per width",
         evaluated,
         {"N", ",", false, 3600},
         "{\"type\":\"test\",\"number\":8," + start +
             ",\"peak\":200.0,\"timeToPeakMs\":94,\"break\":null,"
             "\"drop\":null,\"durationMs\":1,\"mean\":105.3,\"end\":\"stop level\",\"unit\":\"N\","
             "\"average\":101.5,\"minimum\":98.0,\"maximum\":105.0,\"peaks_count\":3,\"peaks_median\":104.3,"
             "\"peaks_mean\":104.0,\"peak_per_width\":20.0000,\"average_per_width\":10.1500,"
             "\"per_width_unit\":\"N/mm\"}"},
        {"evaluated without a peak and without a width",
         peakless,
         {"N", ",", false, 3600},
         "{\"type\":\"test\",\"number\":8," + start +
             ",\"peak\":200.0,\"timeToPeakMs\":94,\"break\":null,"
             "\"drop\":null,\"durationMs\":1,\"mean\":105.3,\"end\":\"stop level\",\"unit\":\"N\","
             "\"average\":101.5,\"minimum\":98.0,\"maximum\":105.0,\"peaks_count\":0,\"peaks_median\":null,"
             "\"peaks_mean\":null}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Numbers are written with a point whatever the separator: 105.25 as 105.3 and 200 as
        // 200.0, one decimal like the force, while the figures per width get four.
        EXPECT_EQ(TestResultJson(c.result, c.context), c.json);
    }
}

// A published test names the station and the operator, the limits and the figure they
// judged, and whether it passed: true only for a PASS, nothing for a test without a verdict
// (no limits, or cut short).
TEST_F(TestResultsTextTest, APublishedTestCarriesItsTraceItsLimitsAndWhetherItPassed) {
    TestResult passed = MakeResult(1, {0, 1, 2}, 1);
    passed.verdict = Verdict::Pass;
    TestResult high = passed;
    high.verdict = Verdict::High;
    TestResult invalid = passed;
    invalid.verdict = Verdict::Invalid;
    TestResult cut = passed;
    cut.verdict.reset();
    cut.end = TestEnd::ByHand;
    // Written as given, 400 and 900.5, without the decimals of a force.
    const Limits peak{400.0, 900.5};
    struct Case {
        const char* name;
        const TestResult& result;
        // Station, operator, the figure the limits judge, the limits and the break limits; an
        // empty station is written as null.
        TestTrace trace;
        std::string fields;
    } cases[] = {
        {"passed",
         passed,
         {"bench-3", "anna", LimitsOn::Peak, peak, {}},
         R"(,"station":"bench-3","operator":"anna","limits_on":"peak","limit_low":400,"limit_high":900.5,)"
         R"("break_limit_low":null,"break_limit_high":null,"pass":true})"},
        {"too high, judged on the average",
         high,
         {"bench-3", "anna", LimitsOn::Average, peak, {}},
         R"(,"station":"bench-3","operator":"anna","limits_on":"average","limit_low":400,"limit_high":900.5,)"
         R"("break_limit_low":null,"break_limit_high":null,"pass":false})"},
        {"break limits only, never broke",
         invalid,
         {"bench-3", "anna", LimitsOn::Peak, {}, {std::nullopt, 50.0}},
         R"(,"station":"bench-3","operator":"anna","limits_on":"peak","limit_low":null,"limit_high":null,)"
         R"("break_limit_low":null,"break_limit_high":50,"pass":false})"},
        {"cut short: no verdict, no pass",
         cut,
         {"bench-3", "anna", LimitsOn::Peak, peak, {}},
         R"(,"station":"bench-3","operator":"anna","limits_on":"peak","limit_low":400,"limit_high":900.5,)"
         R"("break_limit_low":null,"break_limit_high":null,"pass":null})"},
        {"no limits, no station named",
         cut,
         {"", "anna", LimitsOn::Average, {}, {}},
         R"(,"station":null,"operator":"anna","limits_on":null,"limit_low":null,"limit_high":null,)"
         R"("break_limit_low":null,"break_limit_high":null,"pass":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One context for every case, with a point as separator and limits set.
        const TestJsonContext context{"N", ".", true, 3600};
        const std::string json = PublishedTestJson(c.result, context, c.trace);
        std::string plain = TestResultJson(c.result, context);
        // Drops the closing brace, since the published fields follow every field of the plain
        // object.
        plain.pop_back();
        // pass is true only for PASS, false for HIGH and for INVALID, and null once the verdict is
        // reset; limits_on is null when no limit of either kind is set.
        EXPECT_EQ(json, plain + c.fields);
        // The tests file keeps the published line: the window reads its tests back from it.
        const std::optional<ParsedTestJson> parsed = ParseTestResultJson(json);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->result.number, c.result.number);
        // The verdict, or its absence, survives the round trip.
        EXPECT_EQ(parsed->result.verdict, c.result.verdict);
    }
}

// The evaluation's columns come after the fixed ones and before the verdict, which stays
// last; a figure the test has none of is an empty cell.
TEST_F(TestResultsTextTest, EvaluationColumnsComeBeforeTheVerdict) {
    TestResult evaluated = MakeResult(1, {0, 1, 2}, 1);
    evaluated.evaluation = {101.5, 98, 105, 3, 104.25, 104, 20, 10.15, ""};
    evaluated.verdict = Verdict::Pass;
    TestResult tooShort = MakeResult(2, {0, 1, 2}, 1);
    // Only a peak per width: the six figures are empty cells, and the per-width cell holds 20,0000
    // when the per-width columns are chosen.
    tooShort.evaluation.peakPerWidth = 20;
    tooShort.evaluation.reason = "The evaluation window holds 3 readings, fewer than 10.";
    const std::string fixed = "Test\tDate\tTime\tms\tPeak [N]\tTime to peak (ms)\tBreak [N]\tDrop (%)\t"
                              "Duration (ms)\tMean [N]\tEnd\t";
    const std::string figures =
        "Average [N]\tMinimum [N]\tMaximum [N]\tPeaks\tPeaks median [N]\tPeaks mean [N]\t";
    const std::string evaluatedStart = "1\t13.12.2026\t10:05:07\t042\t" + FormatValue(200);
    struct Case {
        const char* name;
        // The second flag adds the six evaluation figures and the third the two per-width ones;
        // the empty value keeps the table without either.
        TestColumns columns;
        std::string header;
        std::vector<std::string> lineEnds; // of each test's line
    } cases[] = {
        {"evaluation",
         {false, true, false},
         fixed + figures + "Verdict",
         {"stop level\t" + FormatValue(101.5) + "\t" + FormatValue(98) + "\t" + FormatValue(105) + "\t3\t" +
              FormatValue(104.25) + "\t" + FormatValue(104) + "\tPASS",
          "stop level\t\t\t\t\t\t\t"}},
        {"evaluation per width",
         {false, true, true},
         fixed + figures + "Peak/width [N/mm]\tAverage/width [N/mm]\tVerdict",
         {"\t" + FormatValue(104) + "\t20,0000\t10,1500\tPASS", "stop level\t\t\t\t\t\t\t20,0000\t\t"}},
        {"without the evaluation: the table as it was",
         {},
         fixed + "Verdict",
         {"stop level\tPASS", "stop level\t"}},
    };
    const std::vector<TestResult> series{evaluated, tooShort};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = TestResultLines(series, "N", ",", c.columns);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], c.header);
        // Every line must have as many TABs as the header, so an empty figure still takes its
        // cell.
        const auto tabs = std::count(lines[0].begin(), lines[0].end(), '\t');
        for (std::size_t k = 0; k < c.lineEnds.size(); ++k) {
            EXPECT_TRUE(lines[k + 1].ends_with(c.lineEnds[k])) << lines[k + 1];
            EXPECT_EQ(std::count(lines[k + 1].begin(), lines[k + 1].end(), '\t'), tabs);
        }
        // The evaluation columns leave the leading cells unchanged.
        EXPECT_TRUE(lines[1].starts_with(evaluatedStart)) << lines[1];
    }
    // A series chooses the evaluation always, the figures per width when a test has them.
    const TestColumns withWidth = TestColumnsOf(series);
    // No Part column here, since neither test names a part.
    EXPECT_TRUE(withWidth.evaluation && withWidth.perWidth && !withWidth.part);
    const TestResult plain = MakeResult(3, {0, 1, 2}, 1);
    // A test without a peak per width gets no per-width columns.
    EXPECT_FALSE(TestColumnsOf({&plain, 1}).perWidth);
    // The window's Save writes the columns its series chooses.
    const std::string folder = test::TestFolder();
    ASSERT_TRUE(SaveTestSeries(folder + "/series.txt", series, "N", ","));
    EXPECT_EQ(test::ReadFileBytes(folder + "/series.txt").find(fixed + figures + "Peak/width"), 0u);
}

// A figure per width keeps three decimals more than its force shows: with a width of 25 mm
// the averages 118.75 N and 121.25 N are not both 4.8 N/mm.
TEST_F(TestResultsTextTest, FiguresPerWidthKeepThreeDecimalsMoreThanTheirForce) {
    struct Case {
        const char* name;
        std::optional<double> perWidth, force;
        const char* separator;
        const char* text;
    };
    const Case cases[] = {
        {"118.75 N over 25 mm", 118.75 / 25, 118.75, ".", "4.7500"},
        {"121.25 N over 25 mm", 121.25 / 25, 121.25, ".", "4.8500"},
        {"with the regional separator", 121.25 / 25, 121.25, ",", "4,8500"},
        {"a negative push", -500.0 / 3, -500.0, ".", "-166.6667"},
        {"without its force: by the figure itself", 4.85, std::nullopt, ".", "4.8500"},
        {"none", std::nullopt, 120.0, ".", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ValueDecimals of the force, or of the figure when there is no force, must be 1, so each
        // expected text has 1 + 3 = 4 decimals.
        ASSERT_EQ(ValueDecimals(c.force.value_or(*c.perWidth)), 1) << "the case needs a force shown to 0.1";
        // The force only sets the decimals: -500 / 3 = -166.666... rounds to -166.6667, and an
        // absent figure gives the text passed for it, here "null".
        EXPECT_EQ(PerWidthText(c.perWidth, c.force, c.separator, "null"), c.text);
    }
}

// Only the last extension of the file name gives way to "-curves": dots in folder names stay,
// "c.d.txt" keeps "c.d", a name without an extension stays whole, and ".hidden", which starts with
// its dot, has no extension.
TEST(TestResultsText, CurvesFolderSitsBesideTheResults) {
    const struct {
        const char* results;
        const char* curves;
    } cases[] = {
        {"/tmp/run.txt", "/tmp/run-curves"},     {"run.tsv", "run-curves"},
        {"/tmp/run", "/tmp/run-curves"},         {"/tmp/v1.2/run", "/tmp/v1.2/run-curves"},
        {"/tmp/.hidden", "/tmp/.hidden-curves"}, {"/a.b/c.d.txt", "/a.b/c.d-curves"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CurvesFolderBeside(c.results), c.curves) << c.results;
}

// The curves saved beside the results are data files: LOAD reads back every 1 ms reading,
// the pre-trigger first, dated from the start back by the pre-trigger.
TEST_F(TestResultsTextTest, SaveWritesTheResultsAndEachCurveAsADataFileLoadReads) {
    const std::string folder = test::TestFolder();
    // The first curve has two pre-trigger points, so its four readings fall at -2, -1, 0 and 1 ms
    // from the start; the second curve has none.
    const std::vector<TestResult> results{MakeResult(1, {1.5F, 2, 3, 250.25F}, 2), MakeResult(2, {7, 8}, 0)};
    ASSERT_TRUE(SaveTestSeries(folder + "/series.txt", results, "N", ","));
    EXPECT_EQ(test::ReadFileBytes(folder + "/series.txt").find("Test\tDate"), 0u);

    for (const TestResult& result : results) {
        SCOPED_TRACE(result.number);
        const DataFileContent loaded =
            LoadDataFile(folder + "/series-curves/test-000" + std::to_string(result.number) + ".txt", {});
        ASSERT_EQ(loaded.stop, DataFileStop::EndOfFile) << loaded.errorText;
        ASSERT_EQ(loaded.storedRows, static_cast<int>(result.curve.size()));
        EXPECT_NE(loaded.ValueAxisTitle().find('N'), std::string::npos);
        for (std::size_t i = 0; i < result.curve.size(); ++i) {
            const LoadedRow& row = loaded.rows[i];
            // Rows are numbered from 1, and the value is the fourth sub-item.
            EXPECT_EQ(row.number, static_cast<int>(i) + 1);
            // As the window shows the value: at the instrument's resolution.
            const std::string shown = FormatValue(static_cast<double>(result.curve[i]));
            EXPECT_EQ(ParseValueText(row.subItems[3], ","), ParseValueText(shown, ","));
            // Written rounded as the window shows it, so the value may differ from the float
            // reading by up to the 0.051 allowed.
            EXPECT_NEAR(*ParseValueText(row.subItems[3], ","), result.curve[i], 0.051);
            ASSERT_TRUE(row.timestamp.has_value());
            // Timestamps count in days, so the difference times 86400000 is in milliseconds.
            const double offsetMs = (*row.timestamp - result.start) * 86400000.0;
            EXPECT_NEAR(offsetMs, static_cast<double>(static_cast<std::int64_t>(i) - result.preTriggerPoints),
                        0.01);
        }
    }
}

TEST_F(TestResultsTextTest, SaveReportsWhatCouldNotBeWritten) {
    const std::string folder = test::TestFolder();
    const std::vector<TestResult> results{MakeResult(1, {1, 2, 3}, 1)};
    struct Case {
        const char* name;
        std::string resultsPath;
        std::string named; // the error names it
    } cases[] = {
        {"results in a missing folder", folder + "/missing/series.txt", "series.txt"},
        // A file stands where the curves' folder goes: the results are there, the curves not.
        {"file in the curves' place", folder + "/taken.txt", "taken-curves"},
    };
    // A file of the user's stands where the curves' folder of taken.txt would go, and it must stay
    // as it is.
    test::WriteFileBytes(folder + "/taken-curves", "mine");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SaveResult failed = SaveTestSeries(c.resultsPath, results, "N", ",");
        // A failed save tests false, and its error names the file or folder it could not write.
        EXPECT_FALSE(failed);
        EXPECT_NE(failed.error.find(c.named), std::string::npos) << failed.error;
    }
    EXPECT_EQ(test::ReadFileBytes(folder + "/taken-curves"), "mine");
}

// A tests file keeps what each test was judged and evaluated with: the limits, the figure
// they judge, the window and the width, so that it reads without the settings of its day.
// The new keys and columns come after all earlier ones (an older reader finds everything
// where it was), and a line of an older version reads back as a test whose judgement is
// not known.
TEST_F(TestResultsTextTest, TestsFileKeepsWhatEachTestWasJudgedWithAfterEverythingElse) {
    TestResult judged = MakeResult(1, {0, 1, 2}, 1);
    judged.verdict = Verdict::Pass;
    // The judgement in the order the keys below show: the figure the limits judge, the limits, the
    // break limits, the evaluation window's start and end, and the width in millimetres.
    judged.judgedBy = TestJudgement{LimitsOn::Average,         {380.0, std::nullopt}, {std::nullopt, 12.5},
                                    EvaluationBound{20, true}, std::nullopt,          25.0};
    TestResult noFigure = MakeResult(2, {0, 1, 2}, 1);
    // Judged on the peaks median but without a verdict, since this test has no evaluation figures;
    // without a width, its width_mm is null and its last cell is empty.
    noFigure.judgedBy =
        TestJudgement{LimitsOn::PeaksMedian,       {400.0, 600.0}, {}, EvaluationBound{300, false},
                      EvaluationBound{12.5, true}, std::nullopt};
    // Without judgedBy, as a line of an older version reads back.
    const TestResult older = MakeResult(3, {0, 1, 2}, 1);
    struct Case {
        const TestResult* test;
        const char* keys;  // the line's end
        const char* cells; // the TAB line's end
    } cases[] = {
        {&judged,
         ",\"limits_on\":\"average\",\"limit_low\":380,\"limit_high\":null,\"break_limit_low\":null,"
         "\"break_limit_high\":12.5,\"evaluation_start\":\"20%\",\"evaluation_end\":null,\"width_mm\":25}",
         "PASS\taverage\t380\t\t\t12,5\t20%\t\t25"},
        {&noFigure,
         ",\"limits_on\":\"peaks_median\",\"limit_low\":400,\"limit_high\":600,\"break_limit_low\":null,"
         "\"break_limit_high\":null,\"evaluation_start\":\"300\",\"evaluation_end\":\"12.5%\",\"width_mm\":"
         "null}",
         "\tpeaks_median\t400\t600\t\t\t300\t12,5%\t"},
        {&older, "}", "\t\t\t\t\t\t\t\t"},
    };
    const std::vector<TestResult> series{judged, noFigure, older};
    // SavedTestColumnsOf adds the eight judgement columns after Verdict because a test of the
    // series knows its judgement.
    const std::vector<std::string> lines = TestResultLines(series, "N", ",", SavedTestColumnsOf(series));
    EXPECT_TRUE(lines[0].ends_with(
        "\tVerdict\tLimits apply to\tLow limit [N]\tHigh limit [N]\tLow limit of the break [N]\t"
        "High limit of the break [N]\tEvaluation start\tEvaluation end\tSample width (mm)"))
        << lines[0];
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.test->number);
        const std::string plain = TestResultJson(*c.test, {"N", ",", true, 3600});
        // The fifth flag of the context adds the judgement keys after the plain object's last
        // field, so the line starts with that object less its closing brace; for the older test
        // nothing is added.
        const std::string line = TestResultJson(*c.test, {"N", ",", true, 3600, true});
        EXPECT_TRUE(line.starts_with(plain.substr(0, plain.size() - 1))) << line;
        EXPECT_TRUE(line.ends_with(c.keys)) << line;
        EXPECT_TRUE(lines[k + 1].ends_with(c.cells)) << lines[k + 1];
        // Read back: the same judgement, or none for the older line.
        const std::optional<ParsedTestJson> parsed = ParseTestResultJson(line);
        ASSERT_TRUE(parsed);
        // An older line parses with no judgement at all rather than an empty one.
        ASSERT_EQ(parsed->result.judgedBy.has_value(), c.test->judgedBy.has_value());
        if (!c.test->judgedBy)
            continue;
        const TestJudgement& read = *parsed->result.judgedBy;
        const TestJudgement& written = *c.test->judgedBy;
        EXPECT_EQ(read.limitsOn, written.limitsOn);
        EXPECT_EQ(read.limits.low, written.limits.low);
        EXPECT_EQ(read.limits.high, written.limits.high);
        EXPECT_EQ(read.breakLimits.low, written.breakLimits.low);
        EXPECT_EQ(read.breakLimits.high, written.breakLimits.high);
        EXPECT_EQ(read.windowStart, written.windowStart);
        EXPECT_EQ(read.windowEnd, written.windowEnd);
        EXPECT_EQ(read.widthMm, written.widthMm);
    }
    // The test judged without its figure is one that lacks its verdict; the older one is not known to be.
    EXPECT_FALSE(LacksVerdict(judged));
    EXPECT_TRUE(LacksVerdict(noFigure));
    EXPECT_FALSE(LacksVerdict(older));
    // A window without tests that know their judgement writes the columns it always wrote.
    const std::vector<TestResult> olderOnly{older};
    EXPECT_TRUE(
        TestResultLines(olderOnly, "N", ",", SavedTestColumnsOf(olderOnly))[0].ends_with("\tVerdict"));
}

} // namespace
} // namespace kantrel
