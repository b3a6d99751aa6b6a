#include <gtest/gtest.h>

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

Curve Hold(double value, int ms) {
    return Curve(static_cast<std::size_t>(ms), value);
}
// ms readings that end at `to`: from + (to - from) * k / ms for k = 1..ms.
Curve Ramp(double from, double to, int ms) {
    Curve c;
    for (int k = 1; k <= ms; ++k)
        c.push_back(from + (to - from) * k / ms);
    return c;
}
Curve Alternate(double a, double b, int ms) {
    Curve c;
    for (int k = 0; k < ms; ++k)
        c.push_back(k % 2 == 0 ? a : b);
    return c;
}
Curve Join(std::initializer_list<Curve> pieces) {
    Curve c;
    for (const Curve& p : pieces)
        c.insert(c.end(), p.begin(), p.end());
    return c;
}

double TimeAt(std::size_t index) {
    return static_cast<double>(index + 1) * kOneMillisecond;
}

std::vector<TestResult> FeedCurve(TestDetector& detector, const Curve& curve) {
    for (std::size_t i = 0; i < curve.size(); ++i)
        detector.Feed(curve[i], TimeAt(i));
    return detector.TakeFinished();
}

TestSettings Pull(double start, std::int64_t preMs, double dropPercent, double arm) {
    TestSettings s;
    s.startLevel = start;
    s.preTriggerMs = preMs;
    s.breakDropPercent = dropPercent;
    s.breakArmLevel = arm;
    return s;
}

TestSettings With(TestSettings s, std::optional<double> stop, std::int64_t maxMs = 60000,
                  TestDirection direction = TestDirection::Up) {
    s.stopLevel = stop;
    s.maxTestMs = maxMs;
    s.direction = direction;
    return s;
}

TestSettings Held(TestSettings s, std::int64_t stopHoldMs) {
    s.stopHoldMs = stopHoldMs;
    return s;
}

struct Expected {
    std::size_t startIndex;
    double peak;
    std::int64_t timeToPeakMs;
    std::optional<double> breakValue;
    std::optional<double> drop;
    std::int64_t durationMs;
    TestEnd end;
    std::int64_t preTriggerPoints;
};

struct Case {
    const char* name;
    TestSettings settings;
    Curve curve;
    std::vector<Expected> tests;
};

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
};

TEST(TestDetector, FindsTestsInCurves) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TestDetector detector;
        ASSERT_TRUE(detector.Arm(c.settings)) << CheckTestSettings(c.settings);
        const std::vector<TestResult> results = FeedCurve(detector, c.curve);
        ASSERT_EQ(results.size(), c.tests.size());
        for (std::size_t k = 0; k < results.size(); ++k) {
            SCOPED_TRACE(k);
            const TestResult& r = results[k];
            const Expected& e = c.tests[k];
            EXPECT_EQ(r.number, static_cast<int>(k + 1));
            EXPECT_DOUBLE_EQ(r.start, TimeAt(e.startIndex));
            EXPECT_DOUBLE_EQ(r.peak, e.peak);
            EXPECT_EQ(r.timeToPeakMs, e.timeToPeakMs);
            EXPECT_EQ(r.breakValue.has_value(), e.breakValue.has_value());
            if (r.breakValue && e.breakValue) {
                EXPECT_DOUBLE_EQ(*r.breakValue, *e.breakValue);
            }
            EXPECT_EQ(r.drop.has_value(), e.drop.has_value());
            if (r.drop && e.drop) {
                EXPECT_NEAR(*r.drop, *e.drop, 1e-9);
            }
            EXPECT_EQ(r.durationMs, e.durationMs);
            EXPECT_EQ(r.end, e.end);
            EXPECT_EQ(r.preTriggerPoints, e.preTriggerPoints);
            // The curve holds the pre-trigger and every reading of the test, at 1 ms.
            ASSERT_EQ(r.curve.size(), static_cast<std::size_t>(e.preTriggerPoints + e.durationMs + 1));
            const std::size_t first = e.startIndex - static_cast<std::size_t>(e.preTriggerPoints);
            for (std::size_t i = 0; i < r.curve.size(); ++i)
                ASSERT_FLOAT_EQ(r.curve[i], static_cast<float>(c.curve[first + i])) << "curve point " << i;
            EXPECT_FALSE(r.verdict.has_value()); // no limits given
        }
        EXPECT_FALSE(detector.IsRunning());
        EXPECT_TRUE(detector.IsArmed());
    }
}

TEST(TestDetector, FullPreTriggerKeepsTheLatestReadingsInOrder) {
    TestDetector detector;
    ASSERT_TRUE(detector.Arm(Pull(99.5, 50, 50, 150)));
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
    TestDetector detector;
    ASSERT_TRUE(detector.Arm(Held(With(Pull(50, 0, 0, 0), 20), 3)));
    const std::vector<TestResult> results =
        FeedCurve(detector, Join({Hold(0, 5), Hold(100, 10), Hold(0, 5)}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].durationMs, 12);
    EXPECT_DOUBLE_EQ(results[0].mean, 1000.0 / 13.0);
}

TEST(TestDetector, StopByHandKeepsTheRunningTestAndDisarms) {
    TestDetector detector;
    ASSERT_TRUE(detector.Arm(Pull(10, 0, 50, 100)));
    FeedCurve(detector, Join({Hold(0, 5), Ramp(0, 60, 30)}));
    ASSERT_TRUE(detector.IsRunning());
    EXPECT_EQ(detector.RunningCurve().size(), 25u); // readings 12..60
    detector.Stop();
    EXPECT_FALSE(detector.IsArmed());
    EXPECT_TRUE(detector.RunningCurve().empty());
    const std::vector<TestResult> results = detector.TakeFinished();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, TestEnd::ByHand);
    EXPECT_DOUBLE_EQ(results[0].peak, 60);
    EXPECT_EQ(results[0].durationMs, 24);
    EXPECT_TRUE(detector.TakeFinished().empty()); // taken once
    // Disarmed: a new rise is no test.
    EXPECT_TRUE(FeedCurve(detector, Join({Hold(0, 5), Ramp(0, 200, 20), Hold(0, 5)})).empty());
}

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

TEST(TestDetector, RejectedSettingsLeaveTheDetectorAsItWas) {
    struct SettingsCase {
        const char* name;
        TestSettings settings;
        bool valid;
    };
    TestSettings crossedLimits = Pull(10, 0, 50, 100);
    crossedLimits.peakLimits = Limits{200, 100};
    TestSettings crossedBreakLimits = Pull(10, 0, 50, 100);
    crossedBreakLimits.breakLimits = Limits{5, 1};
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
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckTestSettings(c.settings).empty(), c.valid) << CheckTestSettings(c.settings);
        TestDetector detector;
        EXPECT_EQ(detector.Arm(c.settings), c.valid);
        EXPECT_EQ(detector.IsArmed(), c.valid);
    }
}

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
    test::PortsScope scope;
    test::UseIdentityParameters();
    TMeasData store(100);
    store.zeroValue = 5;
    TestDetector detector;
    ASSERT_TRUE(detector.Arm(Held(With(Pull(50, 10, 0, 0), 20), 0)));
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
    EXPECT_TRUE(CheckTestSettings(s).empty());

    setup.TestDirection = 1;
    s = TestSettingsFromSetup(setup, 1000);
    EXPECT_DOUBLE_EQ(s.startLevel, -50);
    EXPECT_DOUBLE_EQ(s.breakArmLevel, -100);
    EXPECT_TRUE(CheckTestSettings(s).empty());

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
    EXPECT_NE(CheckTestSettings(TestSettingsFromSetup(setup, 1000)), "");
}

} // namespace
} // namespace kantrel
