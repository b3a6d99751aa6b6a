/*
 * Checks a detector that watches a stream of readings, one per millisecond, and cuts single tests
 * out of it. A test starts at the first reading past a start level and ends by a break, a hold
 * past a stop level, a maximum time, a NaN or overload reading, or by hand. Test curves are
 * assembled from Hold, Ramp and Alternate pieces, then fed reading by reading through FeedCurve,
 * and each result is compared field by field, including its stored curve. Each detector must be
 * armed before it is fed. Finished tests are handed over through TakeFinished. Further tests cover
 * stopping, interrupting, re-arming, settings checks, verdicts and the measurement cycle that
 * feeds the detector through the global testDetector pointer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/date_time.h"
#include "measure/meas_data.h"
#include "measure/test_detector.h"
#include "support/measurement_fixture.h"

namespace kantrel {
namespace {

// Curves are built from pieces; index i of the curve is read at (i + 1) ms.
using Curve = std::vector<double>;

// A flat piece: ms readings all equal to value, one per millisecond.
Curve Hold(double value, int ms) {
    return Curve(static_cast<std::size_t>(ms), value);
}
// ms readings that end at `to`: from + (to - from) * k / ms for k = 1..ms.
Curve Ramp(double from, double to, int ms) {
    // The start value itself is left out, so a ramp can follow a Hold of the same value without
    // repeating it: Ramp(0, 200, 100) gives 2, 4, …, 200.
    Curve c;
    for (int k = 1; k <= ms; ++k)
        c.push_back(from + (to - from) * k / ms);
    return c;
}
// Starts with a at even positions, so Alternate(9, 11, 100) gives 9, 11, …, 9, 11 and ends on b
// whenever ms is even.
Curve Alternate(double a, double b, int ms) {
    Curve c;
    for (int k = 0; k < ms; ++k)
        c.push_back(k % 2 == 0 ? a : b);
    return c;
}
// Pieces are appended in the order given, so a piece's first index is the summed length of the
// pieces before it.
Curve Join(std::initializer_list<Curve> pieces) {
    Curve c;
    for (const Curve& p : pieces)
        c.insert(c.end(), p.begin(), p.end());
    return c;
}

// Index 0 is read at 1 ms, never at 0, so a start time of TimeAt(55) is 56 ms.
double TimeAt(std::size_t index) {
    return static_cast<double>(index + 1) * kOneMillisecond;
}

// All readings are fed before anything is taken, so a test still running after the last reading is
// not in the returned list.
std::vector<TestResult> FeedCurve(TestDetector& detector, const Curve& curve) {
    for (std::size_t i = 0; i < curve.size(); ++i)
        detector.Feed(curve[i], TimeAt(i));
    return detector.TakeFinished();
}

// Only these four fields are set; every other field keeps its TestSettings default, such as the
// hold of 20 readings at the stop level. A drop of 0 with an activation level of 0 turns break
// detection off.
TestSettings Pull(double start, std::int64_t preMs, double dropPercent, double arm) {
    TestSettings s;
    s.startLevel = start;
    s.preTriggerMs = preMs;
    s.breakDropPercent = dropPercent;
    s.breakArmLevel = arm;
    return s;
}

// The defaults overwrite all three fields, so With(s, stop) also resets the direction to Up and
// the maximum time to 60000 ms; a compression must pass Down or go through Compression.
TestSettings With(TestSettings s, std::optional<double> stop, std::int64_t maxMs = 60000,
                  TestDirection direction = TestDirection::Up) {
    s.stopLevel = stop;
    s.maxTestMs = maxMs;
    s.direction = direction;
    return s;
}

// The hold counts readings in a row past the stop level; 0 ends the test at the first such
// reading.
TestSettings Held(TestSettings s, std::int64_t stopHoldMs) {
    s.stopHoldMs = stopHoldMs;
    return s;
}

// In the cases, a reading whose size is beyond this level interrupts a test in either direction,
// while a reading exactly at it counts as a value.
TestSettings Overload(TestSettings s, double level) {
    s.overloadLevel = level;
    return s;
}

// These limits are judged on the peak as a signed value, also for compression.
TestSettings Judged(TestSettings s, Limits peakLimits) {
    s.peakLimits = peakLimits;
    return s;
}

// Fixes the maximum time at 60000 ms and the direction at Down, keeping the other fields of s.
TestSettings Compression(TestSettings s, std::optional<double> stop = std::nullopt) {
    return With(s, stop, 60000, TestDirection::Down);
}

// Fed as a reading, this stands for a reading that could not be converted.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One expected test. Each time is counted in readings from the start reading: timeToPeakMs runs to
// the first reading of the peak, and durationMs runs to the reading that ended the test. The
// expected drops agree with (peak − break) / peak × 100, for example (200 − 20) / 200 × 100 = 90.
struct Expected {
    // Index into the case's curve of the first reading past the start level.
    std::size_t startIndex;
    double peak;
    std::int64_t timeToPeakMs;
    // Empty when the test did not end by a break, even if the reading later fell.
    std::optional<double> breakValue;
    std::optional<double> drop;
    std::int64_t durationMs;
    TestEnd end;
    // How many readings before the start are kept. This is fewer than the pre-trigger when fewer
    // readings came since arming, since the last test or since an interruption.
    std::int64_t preTriggerPoints;
    // Empty when the settings have no limits and when the test was interrupted or stopped by hand.
    std::optional<Verdict> verdict = std::nullopt;
    bool overloaded = false; // ended by a reading beyond the overload level
};

// The tests are listed in the order they finish, and they are numbered from 1 in that order.
struct Case {
    const char* name;
    TestSettings settings;
    Curve curve;
    std::vector<Expected> tests;
};

// Trace of "clean break": Hold(0, 50) fills indices 0–49, and the ramp puts 2, 4, … at 50 on.
// Index 54 holds 10, which sits at the start level, so the start is index 55 with 12. The peak of
// 200 is at index 149, giving 149 − 55 = 94 ms. Index 150 holds 20, below half of 200, and breaks
// after 95 ms. The 20 pre-trigger readings are indices 35–54.
const Case kCases[] = {
    {"clean break",
     Pull(10, 20, 50, 100),
     Join({Hold(0, 50), Ramp(0, 200, 100), Hold(20, 1), Hold(0, 50)}),
     {{55, 200, 94, 20, 90, 95, TestEnd::Break, 20}}},
    {"slow tear ends after the hold at the stop level before it has dropped enough",
     With(Pull(10, 5, 90, 100), 30),
     Join({Hold(0, 10), Ramp(0, 200, 100), Ramp(200, 0, 1000), Hold(0, 10)}),
     {{15, 200, 94, std::nullopt, std::nullopt, 964, TestEnd::StopLevel, 5}}},
    // The hold at the stop level: 20 readings in a row past it by default.
    {"noise around the stop level shorter than the hold does not end the test",
     With(Pull(10, 0, 0, 0), 50),
     Join({Hold(0, 5), Ramp(0, 200, 20), Alternate(40, 60, 30), Hold(40, 19), Hold(60, 1), Ramp(60, 500, 10),
           Hold(0, 30)}),
     {{6, 500, 78, std::nullopt, std::nullopt, 98, TestEnd::StopLevel, 0}}},
    {"compression: noise around the stop level shorter than the hold does not end the test",
     With(Pull(-10, 0, 0, 0), -50, 60000, TestDirection::Down),
     Join({Hold(0, 5), Ramp(0, -200, 20), Alternate(-40, -60, 30), Hold(-40, 19), Hold(-60, 1),
           Ramp(-60, -500, 10), Hold(0, 30)}),
     {{6, -500, 78, std::nullopt, std::nullopt, 98, TestEnd::StopLevel, 0}}},
    {"a reading exactly at the stop level is not past it: the hold starts afresh",
     With(Pull(10, 0, 0, 0), 50),
     Join({Hold(0, 5), Ramp(0, 200, 20), Hold(30, 10), Hold(50, 1), Hold(30, 25)}),
     {{6, 200, 18, std::nullopt, std::nullopt, 49, TestEnd::StopLevel, 0}}},
    {"without a hold the first reading below the stop level ends the test, one at it does not",
     Held(With(Pull(10, 0, 0, 0), 50), 0),
     Join({Hold(0, 5), Ramp(0, 200, 20), Hold(50, 3), Hold(49, 5)}),
     {{6, 200, 18, std::nullopt, std::nullopt, 22, TestEnd::StopLevel, 0}}},
    {"a new peak straight after a dip below the stop level starts the hold afresh",
     With(Pull(10, 0, 0, 0), 50),
     Join({Hold(0, 5), Ramp(0, 200, 20), Hold(40, 15), Hold(300, 1), Hold(40, 30)}),
     {{6, 300, 34, std::nullopt, std::nullopt, 54, TestEnd::StopLevel, 0}}},
    {"a break during the hold ends the test at once",
     With(Pull(10, 0, 90, 100), 50),
     Join({Hold(0, 5), Ramp(0, 200, 20), Hold(40, 5), Hold(10, 1), Hold(0, 5)}),
     {{6, 200, 18, 10, 95, 24, TestEnd::Break, 0}}},
    {"the maximum time ends a test during the hold",
     With(Pull(10, 0, 0, 0), 50, 30),
     Join({Hold(0, 5), Ramp(0, 200, 20), Hold(40, 30)}),
     {{6, 200, 18, std::nullopt, std::nullopt, 30, TestEnd::MaxTime, 0}}},
    {"a stop level above the start level that the reading never passes: the time ends it",
     With(Pull(10, 5, 0, 0), 300, 1000),
     Join({Hold(0, 10), Ramp(0, 200, 100), Hold(0, 2000)}),
     {{15, 200, 94, std::nullopt, std::nullopt, 1000, TestEnd::MaxTime, 5}}},
    {"slow tear without stop level ends at the maximum test time",
     With(Pull(10, 5, 50, 100), std::nullopt, 1000),
     Join({Hold(0, 10), Ramp(0, 200, 100), Ramp(200, 150, 200), Hold(150, 2000)}),
     {{15, 200, 94, std::nullopt, std::nullopt, 1000, TestEnd::MaxTime, 5}}},
    {"noise around the start level starts one test",
     Pull(10, 0, 50, 100),
     Join({Alternate(9, 11, 100), Ramp(11, 211, 100), Hold(0, 50)}),
     {{1, 211, 198, 0, 100, 199, TestEnd::Break, 0}}},
    {"noise around the start level with a stop level below it",
     With(Pull(10, 0, 50, 100), 5),
     Join({Alternate(9, 11, 100), Ramp(11, 211, 100), Hold(0, 50)}),
     {{1, 211, 198, 0, 100, 199, TestEnd::Break, 0}}},
    {"pre-trigger longer than the time since arming",
     Pull(10, 100, 50, 100),
     Join({Hold(1, 30), Ramp(0, 200, 100), Hold(0, 5)}),
     {{35, 200, 94, 0, 100, 95, TestEnd::Break, 35}}},
    {"two tests back to back; the second keeps only readings after the first",
     Pull(10, 50, 50, 100),
     Join({Hold(0, 10), Ramp(0, 200, 100), Hold(0, 1), Hold(0, 20), Ramp(0, 100, 50), Hold(30, 1),
           Hold(0, 10)}),
     {{15, 200, 94, 0, 100, 95, TestEnd::Break, 15}, {136, 100, 44, 30, 70, 45, TestEnd::Break, 25}}},
    {"compression breaks",
     With(Pull(-10, 10, 50, -100), std::nullopt, 60000, TestDirection::Down),
     Join({Hold(0, 10), Ramp(0, -200, 100), Hold(-20, 1), Hold(0, 10)}),
     {{15, -200, 94, -20, 90, 95, TestEnd::Break, 10}}},
    {"compression without a hold released at the first reading above the stop level",
     Held(With(Pull(-10, 10, 0, 0), -5, 60000, TestDirection::Down), 0),
     Join({Hold(0, 10), Ramp(0, -50, 25), Hold(0, 5)}),
     {{15, -50, 19, std::nullopt, std::nullopt, 20, TestEnd::StopLevel, 10}}},
    {"armed above the start level: no test until the reading has been below it",
     Pull(10, 100, 50, 100),
     Join({Hold(50, 20), Hold(0, 5), Ramp(0, 200, 100), Hold(0, 5)}),
     {{30, 200, 94, 0, 100, 95, TestEnd::Break, 30}}},
    {"the peak never reaches the activation level: a drop is no break",
     With(Pull(10, 0, 50, 100), 5, 500),
     Join({Hold(0, 10), Ramp(0, 80, 40), Hold(30, 20), Hold(0, 25)}),
     {{15, 80, 34, std::nullopt, std::nullopt, 74, TestEnd::StopLevel, 0}}},

    // The boundaries.
    {"a reading exactly at the start level starts nothing; the first one past it starts the test",
     Pull(10, 5, 50, 100),
     Join({Hold(0, 5), Hold(10, 10), Ramp(10, 200, 95), Hold(0, 5)}),
     {{15, 200, 94, 0, 100, 95, TestEnd::Break, 5}}},
    {"compression: a reading exactly at the start level starts nothing",
     Compression(Pull(-10, 5, 50, -100)),
     Join({Hold(0, 5), Hold(-10, 10), Ramp(-10, -200, 95), Hold(0, 5)}),
     {{15, -200, 94, 0, 100, 95, TestEnd::Break, 5}}},
    {"compression: a reading exactly at the stop level is not past it",
     Held(Compression(Pull(-10, 0, 0, 0), -50), 3),
     Join({Hold(0, 5), Ramp(0, -200, 20), Hold(-50, 10), Hold(-40, 3), Hold(0, 5)}),
     {{6, -200, 18, std::nullopt, std::nullopt, 31, TestEnd::StopLevel, 0}}},
    {"a reading exactly at the drop threshold breaks, one just above it does not",
     Pull(10, 0, 25, 100),
     Join({Hold(0, 5), Ramp(0, 200, 20), Hold(150.001, 5), Hold(150, 1), Hold(0, 5)}),
     {{6, 200, 18, 150, 25, 24, TestEnd::Break, 0}}},
    // 200 * (1 - 0.9) is 19.999999999999996 in binary: compared as it is, 20 would not break.
    {"a drop of 90 % from 200 breaks at 20, not lost to binary rounding",
     Pull(10, 0, 90, 100),
     Join({Hold(0, 5), Hold(150, 1), Hold(200, 5), Hold(20.001, 5), Hold(20, 1), Hold(0, 5)}),
     {{5, 200, 1, 20, 90, 11, TestEnd::Break, 0}}},
    {"compression: a rise of 90 % from -200 breaks at -20",
     Compression(Pull(-10, 0, 90, -100)),
     Join({Hold(0, 5), Hold(-150, 1), Hold(-200, 5), Hold(-20.001, 5), Hold(-20, 1), Hold(0, 5)}),
     {{5, -200, 1, -20, 90, 11, TestEnd::Break, 0}}},
    {"a peak exactly at the activation level arms the break",
     Pull(10, 0, 50, 100),
     Join({Hold(0, 5), Ramp(0, 100, 10), Hold(50, 1), Hold(0, 5)}),
     {{6, 100, 8, 50, 50, 9, TestEnd::Break, 0}}},
    {"a flat peak: the time to peak counts to its first reading",
     Pull(10, 0, 50, 100),
     Join({Hold(0, 5), Ramp(0, 200, 20), Hold(200, 30), Hold(0, 5)}),
     {{6, 200, 18, 0, 100, 49, TestEnd::Break, 0}}},
    {"compression: a flat peak counts to its first reading",
     Compression(Pull(-10, 0, 50, -100)),
     Join({Hold(0, 5), Ramp(0, -200, 20), Hold(-200, 30), Hold(0, 5)}),
     {{6, -200, 18, 0, 100, 49, TestEnd::Break, 0}}},
    // A full pre-trigger, its ring wrapped many times, and the longest test: the room made
    // at arming holds exactly the pre-trigger and the 600001 readings of the test.
    {"the maximum time of 10 minutes after a full pre-trigger of 10 s",
     With(Pull(10, kMaxPreTriggerMs, 0, 0), std::nullopt, kMaxTestMsLimit),
     Join({Ramp(-5, 5, 3 * kMaxPreTriggerMs + 7), Hold(100, 300000), Hold(250, 1), Hold(100, 300010)}),
     {{3 * kMaxPreTriggerMs + 7, 250, 300000, std::nullopt, std::nullopt, kMaxTestMsLimit, TestEnd::MaxTime,
       kMaxPreTriggerMs}}},
    // Limits for compression are signed values: LOW lies below the low limit, a stronger push.
    {"compression judged by signed limits: -500 passes -600:-400, -700 is LOW, -300 HIGH",
     Judged(Compression(Pull(-10, 0, 50, -100)), Limits{-600, -400}),
     Join({Hold(0, 5), Ramp(0, -500, 50), Hold(0, 5), Ramp(0, -700, 70), Hold(0, 5), Ramp(0, -300, 30),
           Hold(0, 5)}),
     {{6, -500, 48, 0, 100, 49, TestEnd::Break, 0, Verdict::Pass},
      {61, -700, 68, 0, 100, 69, TestEnd::Break, 0, Verdict::Low},
      {136, -300, 28, 0, 100, 29, TestEnd::Break, 0, Verdict::High}}},

    // Readings that are not values.
    {"a NaN inside a test interrupts it at the last good reading, without a verdict",
     Judged(Pull(10, 5, 50, 100), Limits{50, 500}),
     Join({Hold(0, 10), Ramp(0, 200, 20), Hold(150, 5), Hold(kNaN, 1), Hold(150, 10), Hold(0, 10)}),
     {{11, 200, 18, std::nullopt, std::nullopt, 23, TestEnd::Interrupted, 5}}},
    {"a NaN where the break would be is no break",
     Pull(10, 0, 50, 100),
     Join({Hold(0, 5), Ramp(0, 200, 20), Hold(kNaN, 1), Hold(0, 10)}),
     {{6, 200, 18, std::nullopt, std::nullopt, 18, TestEnd::Interrupted, 0}}},
    {"a NaN during the hold at the stop level interrupts the test",
     With(Pull(10, 0, 0, 0), 50),
     Join({Hold(0, 5), Ramp(0, 200, 20), Hold(40, 5), Hold(kNaN, 1), Hold(40, 30)}),
     {{6, 200, 18, std::nullopt, std::nullopt, 23, TestEnd::Interrupted, 0}}},
    {"a reading beyond the overload level interrupts the test; one at it is a value",
     Overload(Pull(10, 0, 50, 100), 1000),
     Join({Hold(0, 5), Hold(20, 1), Hold(1000, 3), Hold(1000.5, 1), Hold(0, 5)}),
     {{5, 1000, 1, std::nullopt, std::nullopt, 3, TestEnd::Interrupted, 0, std::nullopt, true}}},
    {"an overload the other way interrupts a pull too",
     Overload(Pull(10, 0, 0, 0), 1000),
     Join({Hold(0, 5), Hold(500, 5), Hold(-1001, 1), Hold(0, 5)}),
     {{5, 500, 0, std::nullopt, std::nullopt, 4, TestEnd::Interrupted, 0, std::nullopt, true}}},
    {"compression: a push beyond the overload level interrupts the test",
     Overload(Compression(Pull(-10, 0, 50, -100)), 1000),
     Join({Hold(0, 5), Hold(-500, 3), Hold(-1200, 1), Hold(0, 5)}),
     {{5, -500, 0, std::nullopt, std::nullopt, 2, TestEnd::Interrupted, 0, std::nullopt, true}}},
    {"a NaN while waiting empties the pre-trigger and starts nothing",
     Held(With(Pull(10, 20, 0, 0), 5), 0),
     Join({Hold(0, 30), Hold(kNaN, 1), Hold(1, 5), Hold(20, 1), Hold(0, 3)}),
     {{36, 20, 0, std::nullopt, std::nullopt, 1, TestEnd::StopLevel, 5}}},
    {"an overloaded first reading past the start level starts no test until the reading was below it",
     Overload(Held(With(Pull(10, 5, 0, 0), 5), 0), 1000),
     Join({Hold(0, 10), Hold(2000, 1), Hold(100, 5), Hold(0, 10), Hold(100, 3), Hold(0, 2)}),
     {{26, 100, 0, std::nullopt, std::nullopt, 3, TestEnd::StopLevel, 5}}},
};

// Each case gets a fresh detector, so numbering and pre-trigger history never carry over between
// cases.
TEST(TestDetector, FindsTestsInCurves) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TestDetector detector;
        // ASSERT stops the case, so a table entry with rejected settings is never fed to an
        // unarmed detector. The text from CheckTestSettings shows why the entry was rejected.
        ASSERT_TRUE(detector.Arm(c.settings)) << CheckTestSettings(c.settings);
        const std::vector<TestResult> results = FeedCurve(detector, c.curve);
        // The count is checked first because the loop below indexes c.tests with the result index.
        ASSERT_EQ(results.size(), c.tests.size());
        for (std::size_t k = 0; k < results.size(); ++k) {
            SCOPED_TRACE(k);
            const TestResult& r = results[k];
            const Expected& e = c.tests[k];
            EXPECT_EQ(r.number, static_cast<int>(k + 1));
            // The start is compared as a time, so TimeAt turns the expected index into
            // milliseconds as FeedCurve did.
            EXPECT_DOUBLE_EQ(r.start, TimeAt(e.startIndex));
            EXPECT_DOUBLE_EQ(r.peak, e.peak);
            EXPECT_EQ(r.timeToPeakMs, e.timeToPeakMs);
            // Presence must agree both ways; the values are compared only when both sides have
            // one.
            EXPECT_EQ(r.breakValue.has_value(), e.breakValue.has_value());
            if (r.breakValue && e.breakValue) {
                EXPECT_DOUBLE_EQ(*r.breakValue, *e.breakValue);
            }
            EXPECT_EQ(r.drop.has_value(), e.drop.has_value());
            if (r.drop && e.drop) {
                // The drop is a derived percentage, so binary rounding in the quotient is
                // tolerated here. A break value or peak is compared as it was read.
                EXPECT_NEAR(*r.drop, *e.drop, 1e-9);
            }
            EXPECT_EQ(r.durationMs, e.durationMs);
            EXPECT_EQ(r.end, e.end);
            EXPECT_EQ(r.preTriggerPoints, e.preTriggerPoints);
            // The mean must be finite even for a test interrupted by a NaN, which shows the NaN
            // reading is not counted in it.
            EXPECT_TRUE(std::isfinite(r.mean)) << r.mean;
            // The curve holds the pre-trigger and every reading of the test, at 1 ms.
            ASSERT_EQ(r.curve.size(), static_cast<std::size_t>(e.preTriggerPoints + e.durationMs + 1));
            // The stored curve begins pre-trigger readings before the start and includes both the
            // start and the end readings. For "clean break" that is 20 + 95 + 1 = 116 points,
            // indices 35–150.
            const std::size_t first = e.startIndex - static_cast<std::size_t>(e.preTriggerPoints);
            // The stored curve holds floats, so each expected reading is narrowed to float before
            // the comparison.
            for (std::size_t i = 0; i < r.curve.size(); ++i)
                ASSERT_FLOAT_EQ(r.curve[i], static_cast<float>(c.curve[first + i])) << "curve point " << i;
            EXPECT_EQ(r.verdict, e.verdict);
            EXPECT_EQ(r.overloaded, e.overloaded);
        }
        // A test that ends by itself leaves the detector armed and waiting for the next test of
        // the series.
        EXPECT_FALSE(detector.IsRunning());
        EXPECT_TRUE(detector.IsArmed());
    }
}

// The pre-trigger of 50 is far shorter than the 99 readings before the start, so its store has
// wrapped. The check shows that the kept readings are the latest ones, oldest first.
TEST(TestDetector, FullPreTriggerKeepsTheLatestReadingsInOrder) {
    TestDetector detector;
    ASSERT_TRUE(detector.Arm(Pull(99.5, 50, 50, 150)));
    // Indices 0–98 hold 1..99 and indices 99–299 hold 100..300. The peak of 300 reaches the
    // activation level of 150, so the Hold(0) after it breaks.
    const Curve curve = Join({Ramp(0, 99, 99), Ramp(99, 300, 201), Hold(0, 3)});
    const std::vector<TestResult> results = FeedCurve(detector, curve);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].preTriggerPoints, 50);
    // The start is the first reading above 99.5 (index 99); the 50 readings before it.
    for (std::size_t i = 0; i < 50; ++i)
        EXPECT_FLOAT_EQ(results[0].curve[i], static_cast<float>(curve[49 + i]));
}

// The readings of the hold at the stop level belong to the test.
TEST(TestDetector, MeanCoversTheReadingsFromStartToEnd) {
    // Trace: indices 5–14 hold 100, and index 5 starts the test. Indices 15, 16 and 17 are the
    // three readings below 20 that the hold needs, so the test ends at index 17 after 12 ms. The
    // mean is 10 × 100 + 3 × 0 over 13 readings.
    TestDetector detector;
    ASSERT_TRUE(detector.Arm(Held(With(Pull(50, 0, 0, 0), 20), 3)));
    const std::vector<TestResult> results =
        FeedCurve(detector, Join({Hold(0, 5), Hold(100, 10), Hold(0, 5)}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].durationMs, 12);
    EXPECT_DOUBLE_EQ(results[0].mean, 1000.0 / 13.0);
}

// A test stopped by hand is kept, but it measured only part of the pull: within the limits
// so far is no pass.
TEST(TestDetector, StopByHandKeepsTheRunningTestUnjudgedAndDisarms) {
    // The limits of 10 and 500 would pass a peak of 60, which makes the missing verdict below a
    // result of the by-hand end alone.
    TestDetector detector;
    ASSERT_TRUE(detector.Arm(Judged(Pull(10, 0, 50, 100), Limits{10, 500})));
    // The ramp gives 2, 4, … at indices 5–34. The value 12 at index 10 starts the test, and the
    // last reading, 60 at index 34, leaves it running after 24 ms.
    FeedCurve(detector, Join({Hold(0, 5), Ramp(0, 60, 30)}));
    ASSERT_TRUE(detector.IsRunning());
    EXPECT_EQ(detector.RunningCurve().size(), 25u); // readings 12..60
    // Stop ends the running test, keeps it as finished and disarms, so RunningCurve is empty
    // afterwards.
    detector.Stop();
    EXPECT_FALSE(detector.IsArmed());
    EXPECT_TRUE(detector.RunningCurve().empty());
    const std::vector<TestResult> results = detector.TakeFinished();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, TestEnd::ByHand);
    EXPECT_FALSE(results[0].verdict);
    EXPECT_FALSE(EndedByItself(results[0].end));
    EXPECT_DOUBLE_EQ(results[0].peak, 60);
    EXPECT_EQ(results[0].durationMs, 24);
    EXPECT_TRUE(detector.TakeFinished().empty()); // taken once
    // Disarmed: a new rise is no test.
    EXPECT_TRUE(FeedCurve(detector, Join({Hold(0, 5), Ramp(0, 200, 20), Hold(0, 5)})).empty());
}

// The owner says the readings stopped (a lost connection, a failed run): the running test
// ends as interrupted, unjudged, and the series goes on once the readings come back.
TEST(TestDetector, InterruptEndsTheRunningTestUnjudgedAndStaysArmed) {
    // The first Interrupt comes before Arm and must leave the detector unarmed.
    TestDetector detector;
    detector.Interrupt(); // not armed: nothing to do
    EXPECT_FALSE(detector.IsArmed());
    ASSERT_TRUE(detector.Arm(Judged(Pull(10, 5, 50, 100), Limits{10, 500})));
    // The start is 12 at index 15, after the 5 pre-trigger readings. The test has run 24 ms by the
    // last value, 60, at index 39.
    FeedCurve(detector, Join({Hold(0, 10), Ramp(0, 60, 30)}));
    ASSERT_TRUE(detector.IsRunning());
    // Unlike Stop, Interrupt keeps the detector armed, so the series and its numbering go on.
    detector.Interrupt();
    EXPECT_TRUE(detector.IsArmed());
    EXPECT_FALSE(detector.IsRunning());
    EXPECT_TRUE(detector.RunningCurve().empty());
    std::vector<TestResult> results = detector.TakeFinished();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, TestEnd::Interrupted);
    EXPECT_EQ(TestEndText(results[0].end), "interrupted");
    EXPECT_FALSE(results[0].verdict);
    EXPECT_FALSE(results[0].breakValue);
    EXPECT_DOUBLE_EQ(results[0].peak, 60);
    EXPECT_EQ(results[0].durationMs, 24);
    // Five pre-trigger readings plus the 25 readings 12, 14, …, 60 of the test.
    EXPECT_EQ(results[0].curve.size(), 5u + 25u);

    // Back with the load still on: no test halfway up; after a release, test 2 with a
    // pre-trigger of the readings since the interruption only.
    results = FeedCurve(detector, Join({Hold(300, 10), Hold(0, 3)}));
    // The ten readings of 300 are past the start level but start nothing. After an interruption,
    // the reading must first have been at or below the start level.
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(detector.IsRunning());
    detector.Interrupt(); // waiting: the 3 readings before it are dropped
    // Only the three readings fed after this Interrupt can serve as pre-trigger, though five are
    // asked for. The ramp gives 10, 20, …: the 10 is at the start level, so the 20 starts test 2.
    results = FeedCurve(detector, Join({Hold(0, 2), Ramp(0, 200, 20), Hold(0, 3)}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].number, 2);
    EXPECT_EQ(results[0].preTriggerPoints, 3); // 0, 0 and 10, the reading at the start level
    EXPECT_EQ(results[0].end, TestEnd::Break);
    // A peak of 200 lies within 10..500.
    EXPECT_EQ(results[0].verdict, Verdict::Pass);
}

// The first feed finishes one test, which FeedCurve takes, and starts a second on Ramp(0, 50, 10).
// Re-arming while that test runs drops it without a result and restarts the numbering, so the next
// test is number 1 again.
TEST(TestDetector, ArmingAgainStartsANewSeries) {
    TestDetector detector;
    const TestSettings settings = Pull(10, 0, 50, 100);
    ASSERT_TRUE(detector.Arm(settings));
    FeedCurve(detector, Join({Hold(0, 5), Ramp(0, 200, 20), Hold(0, 5), Ramp(0, 50, 10)}));
    ASSERT_TRUE(detector.Arm(settings));
    EXPECT_FALSE(detector.IsRunning());
    const std::vector<TestResult> results =
        FeedCurve(detector, Join({Hold(0, 5), Ramp(0, 200, 20), Hold(0, 5)}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].number, 1);
}

// Each case is checked twice: CheckTestSettings must return an empty text exactly for the valid
// settings, and Arm on a fresh detector must succeed and arm only for them.
TEST(TestDetector, RejectedSettingsLeaveTheDetectorAsItWas) {
    struct SettingsCase {
        const char* name;
        TestSettings settings;
        bool valid;
    };
    // Crossed limits have a low limit above the high limit. Every other field is that of a plain
    // valid pull, so the crossing alone decides the outcome.
    TestSettings crossedLimits = Pull(10, 0, 50, 100);
    crossedLimits.peakLimits = Limits{200, 100};
    TestSettings crossedBreakLimits = Pull(10, 0, 50, 100);
    crossedBreakLimits.breakLimits = Limits{5, 1};
    // Among the rules the cases show: the drop must be at least 0 and below 100, the activation
    // level must carry the sign of the direction when breaks are detected, and the stop level may
    // lie past the start level but must be finite. The hold may run from 0 up to the maximum time.
    // A compression's limits are signed values, and the cases shown reject a limit placed exactly
    // at the start level.
    const SettingsCase cases[] = {
        {"a plain pull", Pull(10, 100, 50, 100), true},
        {"no break detection needs no activation level", Pull(10, 100, 0, 0), true},
        {"negative pre-trigger", Pull(10, -1, 50, 100), false},
        {"pre-trigger beyond the bound", Pull(10, kMaxPreTriggerMs + 1, 50, 100), false},
        {"maximum time 0", With(Pull(10, 0, 50, 100), std::nullopt, 0), false},
        {"maximum time beyond the bound", With(Pull(10, 0, 50, 100), std::nullopt, kMaxTestMsLimit + 1),
         false},
        {"drop of 100 %", Pull(10, 0, 100, 100), false},
        {"negative drop", Pull(10, 0, -5, 100), false},
        {"activation level 0 with break detection", Pull(10, 0, 50, 0), false},
        {"pull with a negative activation level", Pull(10, 0, 50, -100), false},
        {"compression with a positive activation level",
         With(Pull(-10, 0, 50, 100), std::nullopt, 60000, TestDirection::Down), false},
        {"stop level above the start level", With(Pull(10, 0, 50, 100), 15), true},
        {"stop level not a number", With(Pull(10, 0, 50, 100), std::numeric_limits<double>::infinity()),
         false},
        {"no hold at the stop level", Held(With(Pull(10, 0, 50, 100), 5, 1000), 0), true},
        {"hold as long as the maximum time", Held(With(Pull(10, 0, 50, 100), 5, 1000), 1000), true},
        {"hold beyond the maximum time", Held(With(Pull(10, 0, 50, 100), 5, 1000), 1001), false},
        {"negative hold", Held(With(Pull(10, 0, 50, 100), 5, 1000), -1), false},
        {"start level not a number", Pull(std::numeric_limits<double>::quiet_NaN(), 0, 50, 100), false},
        {"peak limits crossed", crossedLimits, false},
        {"break limits crossed", crossedBreakLimits, false},
        {"compression with signed peak limits",
         Judged(Compression(Pull(-10, 0, 50, -100)), Limits{-600, -400}), true},
        {"compression with peak limits taken for magnitudes",
         Judged(Compression(Pull(-10, 0, 50, -100)), Limits{400, 600}), false},
        {"compression with a low limit exactly at the start level",
         Judged(Compression(Pull(-10, 0, 50, -100)), Limits{-10, std::nullopt}), false},
        {"compression with only a high limit above the start level",
         Judged(Compression(Pull(-10, 0, 50, -100)), Limits{std::nullopt, 5}), true},
        {"pull with a high limit at the start level", Judged(Pull(10, 0, 50, 100), Limits{std::nullopt, 10}),
         false},
        {"overload level above 0", Overload(Pull(10, 0, 50, 100), 1000), true},
        {"overload level 0", Overload(Pull(10, 0, 50, 100), 0), false},
        {"overload level not a number", Overload(Pull(10, 0, 50, 100), kNaN), false},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The check text is streamed on failure, so a wrongly rejected case shows its reason.
        EXPECT_EQ(CheckTestSettings(c.settings).empty(), c.valid) << CheckTestSettings(c.settings);
        TestDetector detector;
        EXPECT_EQ(detector.Arm(c.settings), c.valid);
        EXPECT_EQ(detector.IsArmed(), c.valid);
    }
}

// JudgeTest takes the settings, the judged figure and the break value. From the cases: the low
// limit is inclusive, and the peak is judged before the break, so a peak of 120 with a break of 2
// is High. Break limits with no break give Invalid. Peak limits with no figure give no verdict,
// while break limits alone still judge the break.
TEST(TestDetector, VerdictJudgesThePeakAndTheBreak) {
    struct VerdictCase {
        const char* name;
        Limits peak, brk;
        std::optional<double> judged; // the figure the limits are on; none: the test has none
        std::optional<double> breakValue;
        std::optional<Verdict> verdict;
    };
    const VerdictCase cases[] = {
        {"no limits", {}, {}, 100, 10, std::nullopt},
        {"peak inside", {90, 110}, {}, 100, 10, Verdict::Pass},
        {"peak on the low limit passes", {100, 110}, {}, 100, std::nullopt, Verdict::Pass},
        {"peak below", {90, 110}, {}, 80, 10, Verdict::Low},
        {"peak above", {std::nullopt, 110}, {}, 120, 10, Verdict::High},
        {"break inside", {90, 110}, {5, 15}, 100, 10, Verdict::Pass},
        {"break below", {90, 110}, {5, 15}, 100, 2, Verdict::Low},
        {"break above, break limits only", {}, {5, 15}, 100, 20, Verdict::High},
        {"break limits but no break", {90, 110}, {5, 15}, 100, std::nullopt, Verdict::Invalid},
        {"peak fails first", {90, 110}, {5, 15}, 120, 2, Verdict::High},
        // Compression: signed limits, LOW below the low limit.
        {"push inside signed limits", {-600, -400}, {}, -500, std::nullopt, Verdict::Pass},
        {"push on the low limit passes", {-600, -400}, {}, -600, std::nullopt, Verdict::Pass},
        {"push stronger than the low limit", {-600, -400}, {}, -700, std::nullopt, Verdict::Low},
        {"push weaker than the high limit", {-600, -400}, {}, -300, std::nullopt, Verdict::High},
        {"limits on a figure the test has none of: no verdict", {90, 110}, {5, 15}, std::nullopt, 10,
         std::nullopt},
        {"break limits only, no figure: the break is judged", {}, {5, 15}, std::nullopt, 20, Verdict::High},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestSettings s;
        s.peakLimits = c.peak;
        s.breakLimits = c.brk;
        EXPECT_EQ(JudgeTest(s, c.judged, c.breakValue), c.verdict);
    }
}

// The second rise is Ramp(0, 120, 20), so its peak of 120 falls below the low limit of 150. Half
// of 120 is 60, and the Hold(0) after it breaks.
TEST(TestDetector, ResultCarriesTheVerdictOfItsLimits) {
    TestSettings s = Pull(10, 0, 50, 100);
    s.peakLimits = Limits{150, 250};
    TestDetector detector;
    ASSERT_TRUE(detector.Arm(s));
    const auto results =
        FeedCurve(detector, Join({Hold(0, 5), Ramp(0, 200, 20), Hold(0, 5), Ramp(0, 120, 20), Hold(0, 5)}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].verdict, Verdict::Pass);
    EXPECT_EQ(results[1].verdict, Verdict::Low);
}

// The processing cycle feeds every 1 ms reading minus the zero, also when the averaging
// time is far longer than the test.
TEST(TestDetector, ProcessingCycleFeedsEveryReadingAfterTheZero) {
    // Trace: the zero of 5 turns the samples into 0 and 100. The first 100 is at index 20, so the
    // start is clockStart plus 21 ms. With no hold, the next 0 at index 23 ends the test after 3
    // ms. A curve that begins at 0.0 shows that the zero was subtracted.
    test::PortsScope scope;
    test::UseIdentityParameters();
    TMeasData store(100);
    store.zeroValue = 5;
    TestDetector detector;
    ASSERT_TRUE(detector.Arm(Held(With(Pull(50, 10, 0, 0), 20), 0)));
    // The processing cycle reaches the detector only through this global. It is cleared before the
    // local detector goes out of scope.
    testDetector = &detector;
    test::PushSamples(store, 20, 5);
    test::PushSamples(store, 3, 105);
    test::PushSamples(store, 20, 5);
    store.ProcessSamples();
    testDetector = nullptr;
    const std::vector<TestResult> results = detector.TakeFinished();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_DOUBLE_EQ(results[0].peak, 100);
    EXPECT_EQ(results[0].durationMs, 3);
    EXPECT_EQ(results[0].end, TestEnd::StopLevel);
    EXPECT_EQ(results[0].preTriggerPoints, 10);
    EXPECT_FLOAT_EQ(results[0].curve.front(), 0.0f);
    EXPECT_DOUBLE_EQ(results[0].start, store.clockStart + 21 * kOneMillisecond);
}

// A reading the calibration table cannot convert is fed as a NaN: the running test ends
// interrupted at the reading before it instead of going on with a gap in its curve.
TEST(TestDetector, ProcessingCycleInterruptsATestAtAFailedConversion) {
    // The first ProcessSamples converts the four readings of 100 while the table still works. The
    // start is the first of them, index 5.
    test::PortsScope scope;
    test::UseIdentityParameters();
    TMeasData store(100);
    TestDetector detector;
    ASSERT_TRUE(detector.Arm(With(Pull(50, 0, 0, 0), 20)));
    testDetector = &detector;
    test::PushSamples(store, 5, 0);
    test::PushSamples(store, 4, 100);
    store.ProcessSamples();
    // From here on the three further samples cannot be converted. The first of them arrives as a
    // NaN and interrupts the test at index 8, after 3 ms, with a curve of the four good readings
    // and their mean of 100.
    deviceParameters.calInput[1] = deviceParameters.calInput[0]; // a segment of no width
    test::PushSamples(store, 3, 100);
    store.ProcessSamples();
    testDetector = nullptr;
    const std::vector<TestResult> results = detector.TakeFinished();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, TestEnd::Interrupted);
    EXPECT_EQ(results[0].durationMs, 3);
    EXPECT_DOUBLE_EQ(results[0].mean, 100);
    EXPECT_EQ(results[0].curve.size(), 4u);
}

// With a nominal value of 1000 and no levels set in the setup, the start level comes out at 50 and
// the activation level at 100. The overload level takes the nominal value. A nominal value of 0
// gives no overload level.
TEST(TestDetector, SettingsFromTheWindowFollowTheNominalValueWhereNotSet) {
    TestSetup setup;
    TestSettings s = TestSettingsFromSetup(setup, 1000);
    EXPECT_EQ(s.direction, TestDirection::Up);
    EXPECT_DOUBLE_EQ(s.startLevel, 50);
    EXPECT_DOUBLE_EQ(s.breakArmLevel, 100);
    EXPECT_EQ(s.preTriggerMs, 100);
    EXPECT_FALSE(s.stopLevel);
    EXPECT_EQ(s.stopHoldMs, 20);
    EXPECT_FALSE(s.peakLimits.Any());
    EXPECT_FALSE(s.breakLimits.Any());
    EXPECT_EQ(s.overloadLevel, 1000.0); // the overload mark's level
    EXPECT_TRUE(CheckTestSettings(s).empty());
    EXPECT_FALSE(TestSettingsFromSetup(setup, 0).overloadLevel); // nominal value unknown

    // A TestDirection of 1 gives a compression, and the derived levels change sign.
    setup.TestDirection = 1;
    s = TestSettingsFromSetup(setup, 1000);
    EXPECT_DOUBLE_EQ(s.startLevel, -50);
    EXPECT_DOUBLE_EQ(s.breakArmLevel, -100);
    EXPECT_TRUE(CheckTestSettings(s).empty());

    // Explicitly set values are taken as they stand instead of being derived. Break limits of −400
    // and −100 are correctly ordered for a compression.
    setup.TestStartLevel = -20;
    setup.TestBreakArm = -300;
    setup.TestStopLevel = -5;
    setup.TestStopHoldMs = 0;
    setup.TestLimitLow = -900;
    setup.TestBreakLimitLow = -400;
    setup.TestBreakLimitHigh = -100;
    s = TestSettingsFromSetup(setup, 1000);
    EXPECT_DOUBLE_EQ(s.startLevel, -20);
    EXPECT_DOUBLE_EQ(s.breakArmLevel, -300);
    EXPECT_EQ(s.stopLevel, -5.0);
    EXPECT_EQ(s.stopHoldMs, 0);
    EXPECT_EQ(s.peakLimits.low, -900.0);
    EXPECT_EQ(s.breakLimits.low, -400.0);
    EXPECT_EQ(s.breakLimits.high, -100.0);
    EXPECT_TRUE(CheckTestSettings(s).empty());

    // Break limits the wrong way round cannot be armed.
    setup.TestBreakLimitLow = -50;
    // A low break limit of −50 now lies above the high one of −100, so the check returns a
    // non-empty text.
    EXPECT_NE(CheckTestSettings(TestSettingsFromSetup(setup, 1000)), "");
}

} // namespace
} // namespace kantrel
