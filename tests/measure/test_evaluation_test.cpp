/*
 * Checks the evaluation of a finished test against curves whose figures can be worked out by hand.
 * Small builders compose readings 1 ms apart from holds, ramps, sawtooth teeth and patterned
 * noise, with the pre-trigger readings in front, so test ms 0 is index pre. Table cases run these
 * curves through EvaluateTest and FindPeaks, and compare every figure or reason. Other tables
 * check bound parsing, the settings checks and the LimitsOn texts. A TestDetector is fed a pull
 * sample by sample, and the verdict of its one finished test is read. Series statistics must leave
 * out tests that lack a figure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

#include "core/date_time.h"
#include "measure/test_detector.h"
#include "measure/test_evaluation.h"

namespace kantrel {
namespace {

using Curve = std::vector<float>;

// One reading per ms, so a hold of ms readings spans ms of test time.
Curve Hold(float value, int ms) {
    return Curve(static_cast<std::size_t>(ms), value);
}
// ms readings that end at `to`.
Curve Ramp(float from, float to, int ms) {
    // The first reading is already one step past `from` and the last is exactly `to`: Ramp(0, 100,
    // 20) gives 5, 10, ..., 100. Pieces joined end to start therefore never repeat their shared
    // value.
    Curve c;
    for (int k = 1; k <= ms; ++k)
        c.push_back(from + (to - from) * static_cast<float>(k) / static_cast<float>(ms));
    return c;
}
// Teeth from `base` up to each top in 5 readings and back in 5.
Curve Teeth(float base, std::initializer_list<float> tops) {
    Curve c;
    for (const float top : tops) {
        // Each tooth is 10 readings with its top on the 5th: Teeth(80, {90}) gives 82, 84, 86, 88,
        // 90, 88, 86, 84, 82, 80. Every tooth ends back on `base`.
        const Curve up = Ramp(base, top, 5), down = Ramp(top, base, 5);
        c.insert(c.end(), up.begin(), up.end());
        c.insert(c.end(), down.begin(), down.end());
    }
    return c;
}
// A plateau with noise of +-amplitude around `level`.
Curve Noisy(float level, float amplitude, int ms) {
    Curve c;
    // The pattern repeats every 6 readings and spans -1..+1, so readings reach both level -
    // amplitude and level + amplitude. With level 100 and amplitude 2 they cycle 100, 102, 99,
    // 100.5, 98, 101.
    const float pattern[] = {0.0f, 1.0f, -0.5f, 0.25f, -1.0f, 0.5f};
    for (int k = 0; k < ms; ++k)
        c.push_back(level + amplitude * pattern[k % 6]);
    return c;
}
Curve Join(std::initializer_list<Curve> pieces) {
    Curve c;
    for (const Curve& p : pieces)
        c.insert(c.end(), p.begin(), p.end());
    return c;
}
// Negating turns a pull into a compression whose extreme readings are the lowest, for the cases
// with TestDirection::Down or sign -1.
Curve Mirrored(Curve c) {
    for (float& v : c)
        v = -v;
    return c;
}

// The flag of an EvaluationBound is false for milliseconds and true for a percentage of the test's
// duration.
EvaluationBound Ms(double ms) {
    return {ms, false};
}
EvaluationBound Percent(double percent) {
    return {percent, true};
}

// A missing bound leaves that side of the window at the test's own start or end, as the whole-test
// cases expect.
TestEvaluationSettings Window(std::optional<EvaluationBound> start, std::optional<EvaluationBound> end,
                              std::optional<double> widthMm = std::nullopt) {
    TestEvaluationSettings s;
    s.windowStart = start;
    s.windowEnd = end;
    s.widthMm = widthMm;
    return s;
}

// The mean of the readings of the test from `fromMs` to `toMs`, both included.
double MeanOf(const Curve& curve, std::int64_t pre, std::int64_t fromMs, std::int64_t toMs) {
    // Index pre + ms is the reading at test time ms, and last is one past toMs so both ends count.
    // With pre 5, the range 20..69 averages indices 25..74, which is 50 readings.
    const auto first = curve.begin() + pre + fromMs, last = curve.begin() + pre + toMs + 1;
    return std::accumulate(first, last, 0.0) / static_cast<double>(last - first);
}

// 5 readings before the start; a rise of 20 ms to 100, teeth from 80 to their tops for
// 50 ms (20..69), a fall of 10 ms to 0: 80 readings of the test, durationMs 79.
const Curve kSawtooth =
    Join({Hold(0, 5), Ramp(0, 100, 20), Teeth(80, {90, 100, 96, 92, 98}), Ramp(80, 0, 10)});
// 5 readings before; a rise of 20 ms to 100, a plateau at 100 +-2 for 100 ms (20..119), a
// fall of 10 ms: durationMs 129, peak 102.
const Curve kNoisyPlateau = Join({Hold(0, 5), Ramp(0, 100, 20), Noisy(100, 2, 100), Ramp(100, 0, 10)});

// One row: the input curve with its test peak, direction and settings, then every expected figure.
// std::nullopt means the evaluation must not have that figure at all.
struct EvaluationCase {
    const char* name;
    Curve curve;
    double peak;
    TestDirection direction;
    TestEvaluationSettings settings;
    // Expected
    std::optional<double> average; // with the window's mean of readings checked apart
    std::optional<double> minimum, maximum;
    std::optional<int> peaksCount;
    std::optional<double> peaksMedian, peaksMean;
    std::optional<double> peakPerWidth, averagePerWidth;
    const char* reasonStart; // "" when there is no reason
};

TEST(TestEvaluation, FiguresOverTheWindowOfKnownCurves) {
    constexpr std::int64_t pre = 5;
    const double sawtoothMean = MeanOf(kSawtooth, pre, 20, 69);
    // The plateau window 20..119 holds only noise between 98 and 102, which fixes its minimum and
    // maximum. Its swing of 4 makes no peak in the expected figures.
    const double plateauMean = MeanOf(kNoisyPlateau, pre, 20, 119);
    // Sawtooth tops 90, 100, 96, 92, 98 give median 96 and mean 476 / 5 = 95.2. 25 % and 87.3 % of
    // 79 ms are 19.75 and 68.97 ms, expected to land on 20 and 69. Ending at ms 64, on the last
    // top, leaves 4 peaks (median 94, mean 94.5). Starting at ms 25 leaves 100, 96, 92, 98 (median
    // 97, mean 96.5). The whole test adds the 100 ending the rise, since the first tooth starts at
    // 82 (median 97, mean 96). Per width, 100 / 20 = 5 follows the test's peak, not the window.
    const EvaluationCase cases[] = {
        {"sawtooth plateau: every tooth a peak", kSawtooth, 100, TestDirection::Up, Window(Ms(20), Ms(69)),
         sawtoothMean, 80, 100, 5, 96, 95.2, std::nullopt, std::nullopt, ""},
        {"sawtooth in percent of 79 ms: 25 % is 20 ms, 87.3 % is 69 ms", kSawtooth, 100, TestDirection::Up,
         Window(Percent(25), Percent(87.3)), sawtoothMean, 80, 100, 5, 96, 95.2, std::nullopt, std::nullopt,
         ""},
        {"sawtooth ending on the top of its last tooth: that top is no peak", kSawtooth, 100,
         TestDirection::Up, Window(Ms(20), Ms(64)), MeanOf(kSawtooth, pre, 20, 64), 80, 100, 4, 94, 94.5,
         std::nullopt, std::nullopt, ""},
        {"sawtooth from the top of a tooth on its way down: no peak there", kSawtooth, 100, TestDirection::Up,
         Window(Ms(25), Ms(69)), MeanOf(kSawtooth, pre, 25, 69), 80, 100, 4, 97, 96.5, std::nullopt,
         std::nullopt, ""},
        {"the whole sawtooth test: the rise ends on 100, a peak before the first tooth", kSawtooth, 100,
         TestDirection::Up, Window(std::nullopt, std::nullopt), MeanOf(kSawtooth, pre, 0, 79), 0, 100, 6, 97,
         96, std::nullopt, std::nullopt, ""},
        {"noise below the drop on the plateau makes no peak", kNoisyPlateau, 102, TestDirection::Up,
         Window(Ms(20), Ms(119)), plateauMean, 98, 102, 0, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, "No peak in the evaluation window."},
        {"the whole noisy test: one peak, the highest reading, when the load falls", kNoisyPlateau, 102,
         TestDirection::Up, Window(std::nullopt, std::nullopt), MeanOf(kNoisyPlateau, pre, 0, 129), 0, 102, 1,
         102, 102, std::nullopt, std::nullopt, ""},
        {"an end past the test stops at its end", kNoisyPlateau, 102, TestDirection::Up,
         Window(Ms(100), Ms(5000)), MeanOf(kNoisyPlateau, pre, 100, 129), 0, 102, 1, 102, 102, std::nullopt,
         std::nullopt, ""},
        {"a window of 9 readings is too short", kNoisyPlateau, 102, TestDirection::Up, Window(Ms(30), Ms(38)),
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, "The evaluation window holds 9 readings, fewer than 10."},
        {"a window that begins after the test has no readings", kNoisyPlateau, 102, TestDirection::Up,
         Window(Ms(200), std::nullopt), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, "The evaluation window holds 0 readings"},
        {"compression: the peaks are the lowest readings", Mirrored(kSawtooth), -100, TestDirection::Down,
         Window(Ms(20), Ms(69)), -sawtoothMean, -100, -80, 5, -96, -95.2, std::nullopt, std::nullopt, ""},
        {"per width of 20 mm: the test's peak and the average", kSawtooth, 100, TestDirection::Up,
         Window(Ms(20), Ms(69), 20), sawtoothMean, 80, 100, 5, 96, 95.2, 5, sawtoothMean / 20, ""},
        {"per width without the window's figures: the peak only", kSawtooth, 100, TestDirection::Up,
         Window(Ms(20), Ms(25), 20), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, 5, std::nullopt, "The evaluation window holds 6 readings"},
    };
    for (const EvaluationCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TestEvaluation e = EvaluateTest(c.curve, pre, c.peak, c.direction, c.settings);
        // ASSERT_EQ inside the lambda returns only from the lambda. A figure present where none is
        // expected, or the reverse, is reported without dereferencing an empty optional, and the
        // remaining figures are still checked.
        const auto near = [](std::optional<double> actual, std::optional<double> expected, const char* what) {
            SCOPED_TRACE(what);
            ASSERT_EQ(actual.has_value(), expected.has_value());
            if (expected) {
                EXPECT_NEAR(*actual, *expected, 1e-4);
            }
        };
        near(e.average, c.average, "average");
        near(e.minimum, c.minimum, "minimum");
        near(e.maximum, c.maximum, "maximum");
        EXPECT_EQ(e.peaksCount, c.peaksCount);
        near(e.peaksMedian, c.peaksMedian, "peaks median");
        near(e.peaksMean, c.peaksMean, "peaks mean");
        near(e.peakPerWidth, c.peakPerWidth, "peak per width");
        near(e.averagePerWidth, c.averagePerWidth, "average per width");
        // starts_with an empty text is always true, so the next line separately requires the
        // reason to be empty exactly when no reason is expected.
        EXPECT_TRUE(e.reason.starts_with(c.reasonStart)) << e.reason;
        EXPECT_EQ(e.reason.empty(), std::string_view(c.reasonStart).empty()) << e.reason;
    }
}

// With a minimum fall of 5, a peak counts only once the readings fall at least 5 below it, and an
// exact fall of 5 counts. After a peak, a new one starts only after a rise of at least 5. For
// example, 10 then 6 falls 4, and the rise to 12 never falls. After 10 fell to 0, the rise to 4 is
// too small, so the later fall to -6 adds nothing. The bumps 16 to 18 and 14 to 15 also rise less
// than 5.
TEST(TestEvaluation, PeaksNeedAFallAndARiseOfTheDrop) {
    struct Case {
        const char* name;
        Curve readings;
        double sign, minFall;
        std::vector<double> peaks;
    } cases[] = {
        {"a flat top counts once", Join({Ramp(0, 10, 5), Hold(10, 4), Ramp(10, 0, 5)}), 1, 5, {10}},
        {"a fall smaller than the drop is no peak",
         Join({Ramp(0, 10, 5), Ramp(10, 6, 2), Ramp(6, 12, 3)}),
         1,
         5,
         {}},
        {"a fall exactly the drop is one", Join({Ramp(0, 10, 5), Ramp(10, 5, 5)}), 1, 5, {10}},
        {"after a fall, a rise smaller than the drop starts no new peak",
         Join({Ramp(0, 10, 5), Ramp(10, 0, 5), Ramp(0, 4, 2), Ramp(4, -6, 5)}),
         1,
         5,
         {10}},
        {"a falling slope with small bumps: one peak at the top",
         Join({Ramp(0, 20, 4), Ramp(20, 16, 2), Ramp(16, 18, 1), Ramp(18, 14, 2), Ramp(14, 15, 1),
               Ramp(15, 0, 5)}),
         1,
         5,
         {20}},
        {"readings that are not numbers are left out",
         Join({Ramp(0, 10, 5), Hold(NAN, 2), Ramp(10, 0, 5)}),
         1,
         5,
         {10}},
        {"mirrored: the lowest readings",
         Join({Ramp(0, -10, 5), Ramp(-10, 0, 5), Ramp(0, -8, 5), Hold(0, 1)}),
         -1,
         5,
         {-10, -8}},
    };
    // In the NaN case, two NaN readings sit between the top of 10 and the falling 8. They must
    // neither count as readings nor cut the fall short.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sign -1 makes the lowest readings the peaks: -10 is left by a rise of 10, and -8 by the
        // last jump to 0, a rise of 8.
        EXPECT_EQ(FindPeaks(c.readings, c.sign, c.minFall), c.peaks);
    }
}

// Accepted bounds are whole milliseconds from 0 to 600000, or percentages from 0 to 100. A comma
// or point may mark decimals, and spaces may stand around the text and before %. Other text, NaN
// and infinity spellings included, is refused with a message quoting it.
TEST(TestEvaluation, BoundsParseFromTheirTextAndBack) {
    struct Case {
        const char* text;
        std::optional<EvaluationBound> bound;
        const char* errorStart; // "" when it parses
    } cases[] = {
        {"300", Ms(300), ""},
        {" 0 ", Ms(0), ""},
        {"20%", Percent(20), ""},
        {"12.5 %", Percent(12.5), ""},
        {"12,5%", Percent(12.5), ""},
        {"100%", Percent(100), ""},
        {"600000", Ms(600000), ""},
        {"", std::nullopt, "The bound of the evaluation window is empty."},
        {"-5", std::nullopt, "\"-5\": the evaluation window cannot begin before the test."},
        {"-1%", std::nullopt, "\"-1%\": the evaluation window"},
        {"100.5%", std::nullopt, "\"100.5%\": a percentage of the test lies between 0 and 100 %."},
        {"12.5", std::nullopt, "\"12.5\": the readings lie 1 ms apart"},
        {"600001", std::nullopt, "\"600001\": no test lasts longer than 600000 ms."},
        {"20 ms", std::nullopt, "\"20 ms\" is neither milliseconds nor a percentage."},
        {"%", std::nullopt, "\"%\" is neither"},
        {"20%%", std::nullopt, "\"20%%\" is neither"},
        {"nan%", std::nullopt, "\"nan%\" is neither"},
        {"inf", std::nullopt, "\"inf\" is neither"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const EvaluationBoundParse parsed = ParseEvaluationBound(c.text);
        EXPECT_EQ(parsed.bound, c.bound);
        EXPECT_TRUE(parsed.error.starts_with(c.errorStart)) << parsed.error;
        EXPECT_EQ(parsed.error.empty(), std::string_view(c.errorStart).empty());
        if (parsed.bound) {
            // Every accepted bound must survive a round trip through its text. EvaluationBoundText
            // therefore has to write what ParseEvaluationBound reads; 12,5% comes back written as
            // 12.5%.
            EXPECT_EQ(ParseEvaluationBound(EvaluationBoundText(*parsed.bound)).bound, parsed.bound);
        }
    }
    EXPECT_EQ(EvaluationBoundText(Ms(300)), "300");
    EXPECT_EQ(EvaluationBoundText(Percent(12.5)), "12.5%");
}

// CheckEvaluationSettings gives an empty text for valid settings, and CheckTestSettings must agree
// for a TestSettings carrying them. Within one kind, a start after the end is refused. A percent
// start with an ms end passes, left to the test whose duration relates them. A width of 0 and peak
// drops of 0 and 101 are refused.
TEST(TestEvaluation, SettingsChecksAndLimitsOnNames) {
    struct Case {
        const char* name;
        TestEvaluationSettings settings;
        bool valid;
    } cases[] = {
        {"the defaults", {}, true},
        {"a window in ms", Window(Ms(300), Ms(900)), true},
        {"a window that ends before it starts", Window(Percent(80), Percent(20)), false},
        {"bounds of two kinds are checked by the test", Window(Percent(80), Ms(20)), true},
        {"a bound in ms that is no whole ms", Window(Ms(2.5), std::nullopt), false},
        {"a percentage over 100", Window(std::nullopt, Percent(101)), false},
        {"a width of 0", Window(std::nullopt, std::nullopt, 0), false},
        {"a width of 12.5 mm", Window(std::nullopt, std::nullopt, 12.5), true},
        {"a peak drop of 0",
         [] {
             TestEvaluationSettings s;
             s.peakDropPercent = 0;
             return s;
         }(),
         false},
        {"a peak drop over 100",
         [] {
             TestEvaluationSettings s;
             s.peakDropPercent = 101;
             return s;
         }(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckEvaluationSettings(c.settings).empty(), c.valid)
            << CheckEvaluationSettings(c.settings);
        // Apart from its evaluation this TestSettings keeps its defaults, which the expected
        // results take to pass CheckTestSettings.
        TestSettings test;
        test.evaluation = c.settings;
        EXPECT_EQ(CheckTestSettings(test).empty(), c.valid);
    }
    // The texts of Peak, Average and PeaksMedian parse back to the same value. Parsing accepts
    // only the exact lower-case text, so neither a short form nor other capitals parse.
    for (const LimitsOn on : {LimitsOn::Peak, LimitsOn::Average, LimitsOn::PeaksMedian})
        EXPECT_EQ(ParseLimitsOn(LimitsOnText(on)), on);
    EXPECT_EQ(LimitsOnText(LimitsOn::PeaksMedian), "peaks_median");
    EXPECT_EQ(ParseLimitsOn("median"), std::nullopt);
    EXPECT_EQ(ParseLimitsOn("Peak"), std::nullopt);
}

// The detector evaluates a test once when it finishes and judges the figure the limits
// are on; a figure the test has none of gives it no verdict.
TEST(TestEvaluation, DetectorJudgesTheFigureTheLimitsAreOn) {
    // Readings fed from index 0 at (i + 1) ms; the test starts at the first above 10.
    const Curve pull = Join({Hold(0, 10), Ramp(0, 100, 20), Teeth(80, {90, 100, 96, 92, 98}), Hold(0, 30)});
    struct Case {
        const char* name;
        LimitsOn on;
        Limits limits;
        std::optional<EvaluationBound> windowStart, windowEnd;
        // std::nullopt means the test must finish without any verdict.
        std::optional<Verdict> verdict;
    } cases[] = {
        {"on the peak, inside", LimitsOn::Peak, {95, 105}, Ms(18), std::nullopt, Verdict::Pass},
        {"on the average, which lies well below the peak",
         LimitsOn::Average,
         {95, 105},
         Ms(18),
         std::nullopt,
         Verdict::Low},
        {"on the peaks median, inside", LimitsOn::PeaksMedian, {95, 97}, Ms(18), std::nullopt, Verdict::Pass},
        {"on the peaks median, above", LimitsOn::PeaksMedian, {90, 95}, Ms(18), std::nullopt, Verdict::High},
        {"on the average of a window too short: no verdict",
         LimitsOn::Average,
         {0, 200},
         Ms(18),
         Ms(22),
         std::nullopt},
        {"on the peaks median of the rise, without a peak: no verdict",
         LimitsOn::PeaksMedian,
         {0, 200},
         std::nullopt,
         Ms(16),
         std::nullopt},
        {"on the average of the rise: judged",
         LimitsOn::Average,
         {0, 200},
         std::nullopt,
         Ms(16),
         Verdict::Pass},
        {"on the peak of a window too short: judged all the same",
         LimitsOn::Peak,
         {0, 200},
         Ms(18),
         Ms(22),
         Verdict::Pass},
    };
    // With startLevel 10, the first reading above it is index 12 (value 15, fed at 13 ms). From
    // there, Ms(18) lands on index 30 where the teeth begin, and Ms(16) ends inside the rise,
    // which never falls and so has no peak. The window 18..22 holds 5 readings, too few for an
    // average, while the peak needs no window.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSettings s;
        s.startLevel = 10;
        s.preTriggerMs = 5;
        s.stopLevel = 5;
        // The 30 trailing zeros lie below stopLevel 5, so the test can finish within the feed.
        s.stopHoldMs = 1;
        s.peakLimits = c.limits;
        s.limitsOn = c.on;
        s.evaluation.windowStart = c.windowStart;
        s.evaluation.windowEnd = c.windowEnd;
        TestDetector detector;
        ASSERT_TRUE(detector.Arm(s));
        for (std::size_t i = 0; i < pull.size(); ++i)
            detector.Feed(pull[i], static_cast<double>(i + 1) * kOneMillisecond);
        const std::vector<TestResult> results = detector.TakeFinished();
        // Exactly one test must result; otherwise ASSERT ends the test before results[0] is read.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].verdict, c.verdict);
        // A test without a verdict says why.
        if (!c.verdict) {
            EXPECT_FALSE(results[0].evaluation.reason.empty());
        }
    }
}

TEST(TestEvaluation, StatisticsOfAFigureOverASeriesLeaveOutTheTestsWithoutIt) {
    // Peaks 20..23 have mean 21.5. The medians 10, none, 14, 12 give n 3, mean 12, minimum 10 and
    // maximum 14. Against limits 11..13, 10 is low, 14 high and 12 a pass, while the test without
    // a median counts as missing, not as a value.
    std::vector<TestResult> series(4);
    const std::optional<double> medians[] = {10, std::nullopt, 14, 12};
    for (std::size_t k = 0; k < series.size(); ++k) {
        series[k].peak = 20.0 + static_cast<double>(k);
        series[k].evaluation.peaksMedian = medians[k];
    }
    const TestFieldStatistics peaks = SeriesStatistics(series, TestField::Peak);
    EXPECT_EQ(peaks.statistics.n, 4u);
    EXPECT_DOUBLE_EQ(peaks.statistics.mean, 21.5);
    EXPECT_EQ(peaks.missing, 0u);
    const TestFieldStatistics median =
        SeriesStatistics(series, FieldOfLimits(LimitsOn::PeaksMedian), {11, 13});
    EXPECT_EQ(median.statistics.n, 3u);
    EXPECT_DOUBLE_EQ(median.statistics.mean, 12);
    EXPECT_DOUBLE_EQ(median.statistics.min, 10);
    EXPECT_DOUBLE_EQ(median.statistics.max, 14);
    EXPECT_EQ(median.statistics.low, 1u);
    EXPECT_EQ(median.statistics.high, 1u);
    EXPECT_EQ(median.statistics.pass, 1u);
    EXPECT_EQ(median.missing, 1u);
}

} // namespace
} // namespace kantrel
